// The guarded handling conversion on real 32-bit code: a thiscall conversion
// planted at the game's address, called on the handling data manager, that
// writes past the block into the guard, and one that faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "world/handling/handling_convert.h"
#include "support/log_capture.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::gta;
using qv::test::SimGameImage;

constexpr uint32_t kConvert = 0x6F5080;
constexpr uint32_t kEspSlot = 0x500000;

uint32_t g_manager = 0;
uint32_t g_overrun = 0;

// thiscall passes the manager in ECX and the block on the stack. The float at offset 4 is doubled,
// so 100 coming back as 200 proves the result reached the caller's block. The memset then writes
// g_overrun bytes from offset 224, the end of the block: with 17 it touches offsets 224 to 240.
void __attribute__((thiscall)) OverrunningConvert(uint32_t manager, uint32_t block) {
  g_manager = manager;
  uint8_t* b = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(block));
  float mass;
  std::memcpy(&mass, b + 4, 4);
  mass *= 2.f;
  std::memcpy(b + 4, &mass, 4);
  std::memset(b + 224, 0x11, g_overrun);
}

uint32_t EspAtEntry() { return *reinterpret_cast<volatile uint32_t*>(kEspSlot); }

TEST(HandlingX86, ConversionOnTheManagerOverrunsIntoTheGuardOrFaults) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  qv::test::LogCapture log;
  SimGameImage::PlantEspRecorder(kConvert, kEspSlot, reinterpret_cast<const void*>(&OverrunningConvert));
  HandlingConverter converter;
  g_overrun = 17;
  uint32_t first = 0;
  for (int i = 0; i < 50; ++i) {
    HandlingBlock block;
    block.SetF(0x04, 100.f);
    block.SetU8(0x76, 4);
    ASSERT_TRUE(converter.ConvertInGuard(block));
    ASSERT_EQ(block.F(0x04), 200.f);
    if (i == 0) first = EspAtEntry();
    // A thiscall callee pops its own stack argument. If the caller popped it as well, ESP would
    // drift from one call to the next, which a single call could not show.
    ASSERT_EQ(EspAtEntry(), first) << "call " << i;
  }
  EXPECT_EQ(g_manager, 0xC2B9C8u);
  EXPECT_EQ(converter.LastReach(), 17u);
  // Fifty equal overruns leave one log line, not fifty.
  EXPECT_EQ(log.Count("writes 17 byte(s) past the block"), 1u);

  g_overrun = 4096;
  HandlingBlock whole;
  whole.SetF(0x04, 100.f);
  EXPECT_FALSE(converter.ConvertInGuard(whole));
  EXPECT_EQ(whole.F(0x04), 100.f) << "refused: the block is untouched";

  // The read of address 0 faults before ret 4 is reached, so the block must keep its 100.
  SimGameImage::Write(kConvert, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00});  // mov eax, [0] ; ret 4
  HandlingBlock faulting;
  faulting.SetF(0x04, 100.f);
  EXPECT_FALSE(converter.ConvertInGuard(faulting));
  EXPECT_EQ(faulting.F(0x04), 100.f);
  EXPECT_EQ(log.Count("GTA: SEH fault in HandlingManager::ConvertInGuard"), 1u);
  SimGameImage::Clear();
}

}  // namespace
