// The cursor hooks' portable half: when a move is held back, and the hand
// hook behind another module's jump on simulated memory.
#include <gtest/gtest.h>

#include "overlay/cursor_hooks.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace qv::overlay {
namespace {

// Each case but the last starts from a copy of front, which is allowed, so a single changed field
// decides the result.
TEST(CursorMove, HeldBackWhileUiOwnsMouseOrGameIsNotInFront) {
  CursorMoveContext front{false, 0x100, 7, 7, 0x100};
  EXPECT_FALSE(BlockCursorMove(front));
  CursorMoveContext c = front;
  c.uiOwnsMouse = true;
  EXPECT_TRUE(BlockCursorMove(c));
  c = front;
  c.foreground = 0;
  EXPECT_TRUE(BlockCursorMove(c));
  c = front;
  c.foregroundProcess = 8;
  EXPECT_TRUE(BlockCursorMove(c));
  c = front;
  c.foreground = 0x200;  // another window of ours in front of the game's
  EXPECT_TRUE(BlockCursorMove(c));
  // This builds on the case above: the foreground window is still 0x200, and with no game window
  // to compare it to, the matching process is enough.
  c.gameWindow = 0;  // no game window at all: ours in front is fine
  EXPECT_FALSE(BlockCursorMove(c));
}

// The export starts as another module's E9 jump, whose 32-bit operand counts from the end of the
// five-byte instruction. Here that is 0x6F000000 - 0x77001005, a negative distance, and Target()
// adds it back with unsigned wrap. mem is declared before bind so that it outlives the binding to
// it.
class HandHookTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kExport = 0x77001000;
  static constexpr uint32_t kTheirs = 0x6F000000;
  static constexpr uint32_t kOurs = 0x10002000;
  void SetUp() override {
    mem.Map(0x77001000, 0x1000, test::SimMemory::kReadCode);
    const int32_t d = static_cast<int32_t>(kTheirs - kExport - 5);
    mem.Poke(kExport, {0xE9});
    mem.PokeValue(kExport + 1, d);
  }
  uint32_t Target() const { return kExport + 5 + static_cast<uint32_t>(mem.PeekValue<int32_t>(kExport + 1)); }
  test::SimMemory mem;
  test::ScopedMemBinding bind{mem};
  test::LogCapture log;
};

// Installing keeps the old target in chain and points the jump at kOurs; removing puts the chained
// target back.
TEST_F(HandHookTest, ChainsBehindTheOtherJumpAndRestoresIt) {
  HandHook hook;
  ASSERT_TRUE(InstallHandHook(kExport, kOurs, &hook));
  EXPECT_EQ(hook.chain, kTheirs);
  EXPECT_EQ(Target(), kOurs);
  EXPECT_TRUE(RemoveHandHook(&hook, kOurs));
  EXPECT_EQ(Target(), kTheirs);
  EXPECT_FALSE(hook.installed);
}

// Without a jump there is no earlier target to chain to, so the bytes must stay as they were. A
// zero address is refused too.
TEST_F(HandHookTest, RefusesAnExportWithoutAJump) {
  mem.Poke(kExport, {0x8B, 0xFF, 0x55, 0x8B, 0xEC});
  HandHook hook;
  EXPECT_FALSE(InstallHandHook(kExport, kOurs, &hook));
  EXPECT_EQ(mem.Peek(kExport, 5), (std::vector<uint8_t>{0x8B, 0xFF, 0x55, 0x8B, 0xEC}));
  EXPECT_FALSE(InstallHandHook(0, kOurs, &hook));
}

// Removal first checks that the jump still leads to kOurs. Writing the old target back here would
// cut out the hook that came later, so it returns false and logs once instead.
TEST_F(HandHookTest, LeavesALaterHookInPlace) {
  HandHook hook;
  ASSERT_TRUE(InstallHandHook(kExport, kOurs, &hook));
  const int32_t later = static_cast<int32_t>(0x50000000u - kExport - 5);
  mem.PokeValue(kExport + 1, later);  // somebody hooked after us
  EXPECT_FALSE(RemoveHandHook(&hook, kOurs));
  EXPECT_EQ(Target(), 0x50000000u);
  EXPECT_EQ(log.Count("Overlay: user32!SetCursorPos no longer holds our jump"), 1u);
}

// The very first protection change fails, so neither the operand nor the hook record may change.
TEST_F(HandHookTest, ProtectionFailureWritesNothing) {
  mem.FailNthProtectionChange(1);
  HandHook hook;
  EXPECT_FALSE(InstallHandHook(kExport, kOurs, &hook));
  EXPECT_EQ(Target(), kTheirs);
  EXPECT_FALSE(hook.installed);
}

}  // namespace
}  // namespace qv::overlay
