// The ped-body and clothes fixes on real 32-bit code at the game's addresses:
// the 32-byte slot read run inside a planted frame, and the creation detour
// on a planted thiscall prologue holding the verified bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/hooks/hook_manager.h"
#include "fixes/ped_body/clothes_fixes.h"
#include "fixes/ped_body/ped_body_env.h"
#include "fixes/ped_body/ped_nobody_fix.h"
#include "support/raw_call_x86.h"
#include "support/recording_sink.h"
#include "support/sim_game_image.h"

namespace qv::test {
namespace {

namespace p = fixes::pedbody;

uint32_t Addr(const void* v) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v)); }

class PedFixX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    saved_ = p::Env();
    p::Env() = p::DefaultPedBodyEnv();
    p::Env().log = &log;
    p::ResetPedNoBodyForTest();
    p::ResetClothesFixesForTest();
  }
  void TearDown() override {
    core::HookManager::Instance().RemoveAll();
    p::ResetPedNoBodyForTest();
    p::ResetClothesFixesForTest();
    p::Env() = saved_;
  }
  RecordingSink log;
  p::PedBodyEnv saved_{};
};

// A frame around the slot read as the builder has it: `push esi` just before
// the site (so the slot, the caller's fifth stack word, is at [esp+0x18]),
// and at the end `mov eax, esi ; pop esi ; ret`.
uint32_t PlantSlotFrame() {
  SimGameImage::Write(0x5A60E9, {0x56});
  SimGameImage::Write(0x5A610A, {0x89, 0xF0, 0x5E, 0xC3});
  return 0x5A60E9;
}

TEST_F(PedFixX86, TheRewrittenSlotReadLeavesNullForANegativeOrFreeSlotAndTheDictionaryOtherwise) {
  const std::vector<uint8_t> stock = {0xA1, 0x0C, 0x80, 0xC8, 0x00, 0x8B, 0x50, 0x04, 0x8B, 0x4C, 0x24,
                                      0x18, 0x80, 0x3C, 0x11, 0x00, 0x79, 0x04, 0x33, 0xC0, 0xEB, 0x08,
                                      0x8B, 0x10, 0x8D, 0x0C, 0x49, 0x8D, 0x04, 0x8A, 0x8B, 0x30};
  SimGameImage::Write(0x5A60EA, stock.data(), stock.size());
  ASSERT_TRUE(p::InstallTxdSlotFix());
  const uint32_t entry = PlantSlotFrame();
  // The pool: entries of 12 bytes, one flag byte per slot (top bit: free).
  static uint32_t entries[3 * 8] = {};
  static int8_t flags[8] = {};
  static uint32_t pool[2] = {};
  pool[0] = Addr(entries);
  pool[1] = Addr(flags);
  flags[2] = 0x05;
  flags[3] = static_cast<int8_t>(0x85);
  entries[2 * 3] = 0x00C0DD00;
  entries[3 * 3] = 0x00C0BAD0;  // a stale entry behind a free slot
  const uint32_t poolAddress = Addr(pool);
  SimGameImage::Write(0xC8800C, reinterpret_cast<const uint8_t*>(&poolAddress), 4);

  struct Case {
    int32_t slot;
    uint32_t esi;
  };
  for (const Case& c : {Case{-1, 0}, Case{-100000, 0}, Case{3, 0}, Case{2, 0x00C0DD00}}) {
    SCOPED_TRACE(c.slot);
    const RawCallResult r = CallRaw({entry, 0, 0, 5, {1, 2, 3, 4, static_cast<uint32_t>(c.slot)}});
    EXPECT_EQ(r.eax, c.esi);
    EXPECT_EQ(r.espDelta, -20) << "the frame's own pushes are balanced";
  }
  ASSERT_TRUE(p::UninstallTxdSlotFix());
  EXPECT_EQ(SimGameImage::Read(0x5A60EA, 32), stock);
}

// What the planted creation saw.
uint32_t g_ecx, g_edx, g_calls;
uint32_t g_ecxSlot, g_edxSlot;
void __attribute__((fastcall)) GameCreation(uint32_t, uint32_t) {
  g_ecx = g_ecxSlot;
  g_edx = g_edxSlot;
  ++g_calls;
}

TEST_F(PedFixX86, TheCreationDetourKeepsEcxAndEdxAndBalancesTheStack) {
  const std::vector<uint8_t> prologue = {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x1C, 0x84,
                                         0xC0, 0x0F, 0x89, 0x8E, 0x01, 0x00, 0x00};
  SimGameImage::Write(0x533D30, prologue.data(), prologue.size());
  // After the prologue: pop esi, record ECX and EDX, hand over to the game's body.
  const uint32_t e = Addr(&g_ecxSlot), d = Addr(&g_edxSlot);
  SimGameImage::Write(0x533D3E, {0x5E, 0x89, 0x0D, uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16), uint8_t(e >> 24),
                                 0x89, 0x15, uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)});
  SimGameImage::PlantJump(0x533D3E + 13, reinterpret_cast<const void*>(&GameCreation));
  ASSERT_TRUE(p::InstallPedNoBodyFix());

  // A vehicle (type 2) whose flag word's low byte has the top bit set, so the prologue falls through.
  static uint8_t entity[0x100];
  entity[0x1C] = 0x80;
  entity[0x36] = 0x02;
  g_calls = 0;
  const RawCallResult r = CallRaw({0x533D30, Addr(entity), 0x0ED0ED0, 0, {}});
  EXPECT_EQ(g_calls, 1u);
  EXPECT_EQ(g_ecx, Addr(entity));
  EXPECT_EQ(g_edx, 0x0ED0ED0u);
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_TRUE(log.lines.empty());
  ASSERT_TRUE(p::UninstallPedNoBodyFix());
  EXPECT_EQ(SimGameImage::Read(0x533D30, prologue.size()), prologue);
}

// What the planted lookup saw.
std::vector<uint32_t> g_lookupArgs;
uint32_t __attribute__((cdecl)) GameLookup(int32_t slot, uint32_t key, uint32_t passed, uint32_t next) {
  g_lookupArgs = {static_cast<uint32_t>(slot), key, passed, next};
  return 0x7D1C;
}

TEST_F(PedFixX86, TheDiagnosticDetourPassesItsFourCdeclArgumentsThroughAndLeavesTheStackToTheCaller) {
  const std::vector<uint8_t> piece = {0x83, 0xEC, 0x10, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x20};
  SimGameImage::Write(0x5A6040, piece.data(), piece.size());
  // push edi ; mov edi,[esp+0xC] ; cmp edi,-1 -- then pop edi and hand over to the game's body.
  const std::vector<uint8_t> lookup = {0x57, 0x8B, 0x7C, 0x24, 0x0C, 0x83, 0xFF, 0xFF};
  SimGameImage::Write(0x5A5F70, lookup.data(), lookup.size());
  SimGameImage::Write(0x5A5F78, {0x5F});
  SimGameImage::PlantJump(0x5A5F79, reinterpret_cast<const void*>(&GameLookup));
  ASSERT_TRUE(p::InstallClothesGiveUpFix());
  ASSERT_NE(p::PedTrampoline(p::PedDetour::kClothesTxdLookup), 0u);

  g_lookupArgs.clear();
  const RawCallResult r = CallRaw({0x5A5F70, 0, 0, 4, {static_cast<uint32_t>(-1), 0x1234, 0x00C0FFEE, 0}});
  EXPECT_EQ(r.eax, 0x7D1Cu);
  EXPECT_EQ(g_lookupArgs, (std::vector<uint32_t>{0xFFFFFFFFu, 0x1234, 0x00C0FFEE, 0}));
  EXPECT_EQ(r.espDelta, -16) << "cdecl: the caller drops the four arguments";
  ASSERT_TRUE(p::UninstallClothesGiveUpFix());
  EXPECT_EQ(SimGameImage::Read(0x5A5F70, lookup.size()), lookup);
}

}  // namespace
}  // namespace qv::test
