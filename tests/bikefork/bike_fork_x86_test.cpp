// The bike-fork detour on real 32-bit code: the game's thiscall setup is
// planted at its address behind a register recorder; called as the game calls
// it, the detour reaches it through the trampoline with the same ECX and EDX,
// the matrix at identity during the call, and esp where it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/hooks/hook_manager.h"
#include "fixes/bike_fork/bike_fork_fix.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using qv::fixes::BikeForkFix;
using qv::test::SimGameImage;

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

constexpr uint32_t kSetup = 0x6B89B0;
constexpr uint32_t kModelInfos = 0xA9B0C8;
constexpr int16_t kModel = 522;

// The simulated bike and its collision chain, outside the image.
alignas(16) uint32_t g_bike[0x7B0 / 4];
alignas(16) uint32_t g_object[8], g_frame[0x60 / 4], g_info[0x40 / 4], g_col[0x30 / 4], g_data[8], g_lines[32];

uint32_t g_ecxSlot, g_edxSlot;
struct Seen {
  uint32_t ecx = 0, edx = 0, m0 = 0, m12 = 0, calls = 0;
} g_seen;

void __attribute__((thiscall)) GameSetup(uint32_t) {
  g_seen.ecx = g_ecxSlot;
  g_seen.edx = g_edxSlot;
  std::memcpy(&g_seen.m0, reinterpret_cast<const uint8_t*>(g_frame) + 0x10, 4);
  std::memcpy(&g_seen.m12, reinterpret_cast<const uint8_t*>(g_frame) + 0x10 + 48, 4);
  ++g_seen.calls;
}

// `mov [ecxSlot], ecx ; mov [edxSlot], edx ; jmp GameSetup` at the routine's address.
void PlantRegisterRecorder() {
  const uint32_t e = Addr(&g_ecxSlot), d = Addr(&g_edxSlot);
  SimGameImage::Write(kSetup, {0x89, 0x0D, uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16), uint8_t(e >> 24), 0x89,
                               0x15, uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)});
  SimGameImage::PlantJump(kSetup + 12, reinterpret_cast<const void*>(&GameSetup));
}

qv::core::HookResult HookThroughManager(const qv::core::HookSite& site) {
  return qv::core::HookManager::Instance().Install(site);
}

TEST(BikeForkX86, TheDetourKeepsEdxAndBalancesTheStack) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  PlantRegisterRecorder();
  const std::vector<uint8_t> stock = SimGameImage::Read(kSetup, 17);

  // Model 522 with four suspension lines; the bike placed away from the origin.
  const uint32_t info = Addr(g_info);
  SimGameImage::Write(kModelInfos + 4 * kModel, reinterpret_cast<const uint8_t*>(&info), 4);
  g_info[0x14 / 4] = Addr(g_col);
  g_col[0x2C / 4] = Addr(g_data);
  g_data[0x10 / 4] = Addr(g_lines);
  g_bike[0] = 0x00871234;
  std::memcpy(reinterpret_cast<uint8_t*>(g_bike) + 0x22, &kModel, 2);
  g_bike[0x18 / 4] = Addr(g_object);
  g_object[1] = Addr(g_frame);
  const float x = 120.0f, one = 1.0f;
  std::memcpy(reinterpret_cast<uint8_t*>(g_frame) + 0x10 + 48, &x, 4);

  BikeForkFix::Instance().ResetForTest();
  ASSERT_TRUE(BikeForkFix::Instance().Install(&HookThroughManager));
  EXPECT_EQ(*SimGameImage::At(kSetup), 0xE9);

  const qv::test::RawCallResult r = qv::test::CallRaw({kSetup, Addr(g_bike), 0x0ED0ED0u, 0, {}});
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_EQ(g_seen.calls, 1u);
  EXPECT_EQ(g_seen.ecx, Addr(g_bike));
  EXPECT_EQ(g_seen.edx, 0x0ED0ED0u) << "EDX reaches the game as the caller left it";
  uint32_t oneBits, xBits, after;
  std::memcpy(&oneBits, &one, 4);
  std::memcpy(&xBits, &x, 4);
  EXPECT_EQ(g_seen.m0, oneBits) << "identity during the call";
  EXPECT_EQ(g_seen.m12, 0u) << "at the origin during the call";
  std::memcpy(&after, reinterpret_cast<const uint8_t*>(g_frame) + 0x10 + 48, 4);
  EXPECT_EQ(after, xBits) << "the position comes back";

  qv::core::HookManager::Instance().RemoveAll();
  BikeForkFix::Instance().ResetForTest();
  EXPECT_EQ(SimGameImage::Read(kSetup, 17), stock);
  SimGameImage::Clear();
}

}  // namespace
