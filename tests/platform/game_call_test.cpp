// Game-call bindings with recording fakes bound by address.
#include "platform/game_call.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_game_calls.h"

namespace {

using qv::platform::CallConv;
using qv::platform::GameRoutine;
using qv::test::FakeGameRoutine;

// Declares typed bindings to game routines at fixed addresses and checks how calls through them
// behave with and without a fake. A FakeGameRoutine built from a binding answers that binding's
// calls and records their arguments for as long as it lives. The tests therefore create the fake
// first, script it, and then call the binding itself.
constexpr GameRoutine<CallConv::kThiscall, int(uint32_t, int, float)> kSetHealth{0x4B2E10, "SetHealth"};
constexpr GameRoutine<CallConv::kCdecl, void(uint32_t)> kRemove{0x4B2F00, "Remove"};
constexpr GameRoutine<CallConv::kStdcall, uint32_t(int)> kFind{0x4B3000, "Find"};

TEST(GameCall, AFakeRecordsArgumentsAndReturnsScriptedValues) {
  FakeGameRoutine setHealth(kSetHealth);
  setHealth.ReturnsInOrder({1, 2});
  // The queued values go first and this one answers once they run out, so three calls give 1, 2
  // and 9.
  setHealth.Returns(9);
  EXPECT_EQ(kSetHealth(0x01100000, 3, 50.f), 1);
  EXPECT_EQ(kSetHealth(0x01100004, 4, 60.f), 2);
  EXPECT_EQ(kSetHealth(0x01100008, 5, 70.f), 9);
  ASSERT_EQ(setHealth.CallCount(), 3u);
  EXPECT_EQ(setHealth.Calls()[1], std::make_tuple(0x01100004u, 4, 60.f));

  FakeGameRoutine remove(kRemove);
  kRemove(0x1234);
  kRemove(0x5678);
  EXPECT_EQ(remove.Calls(), (std::vector<std::tuple<uint32_t>>{{0x1234}, {0x5678}}));
}

TEST(GameCall, BehaviourAndGuardedCalls) {
  FakeGameRoutine find(kFind);
  find.Does([](int id) -> uint32_t {
    if (id < 0) throw std::out_of_range("id");
    return 0x1000u + static_cast<uint32_t>(id);
  });
  uint32_t out = 0;
  EXPECT_TRUE(kFind.CallGuarded(&out, 5));
  EXPECT_EQ(out, 0x1005u);
  // A value other than the last result shows that a failed call leaves out untouched.
  out = 7;
  EXPECT_FALSE(kFind.CallGuarded(&out, -1)) << "the exception is stopped at the call";
  EXPECT_EQ(out, 7u);
  // The call that threw is counted as well.
  EXPECT_EQ(find.CallCount(), 2u);
}

#if !defined(__i386__)
TEST(GameCall, WithoutAFakeA64BitBuildCallsNothingAndCountsIt) {
  // Compared as a difference, since earlier calls may already have raised the count.
  uint64_t before = qv::platform::UnboundGameCalls();
  {
    FakeGameRoutine find(kFind);
    find.Returns(3);
    EXPECT_EQ(kFind(1), 3u);
  }
  EXPECT_EQ(qv::platform::UnboundGameCalls(), before);
  EXPECT_EQ(kFind(1), 0u) << "the fake is unbound once it goes";
  EXPECT_EQ(qv::platform::UnboundGameCalls(), before + 1);
}
#endif

}  // namespace
