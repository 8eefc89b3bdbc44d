/*
 * Drives RunShutdown, FlushSettings and ExitTeardown with fake callbacks and checks what runs, in
 * what order and how often. The shutdown tests pass a step table, callbacks and a guard to
 * RunShutdown; the callbacks append markers to gOrder, which is compared with the expected
 * sequence. The exit tests do the same through counters and a list in Exit, with a fake OS
 * supplying the thread id and clock. These records and the browser state are process-wide, so the
 * fixtures reset them before each test.
 */
#include "plugin/shutdown_steps.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/exit_teardown.h"
#include "plugin/plugin_state.h"
#include "support/fake_os.h"
#include "support/log_capture.h"

namespace qv::core {
namespace {

std::vector<std::string> gOrder;
// Set by RemoveHooks and read by Component, which turns a wrong order into a different marker in
// gOrder.
bool gHooksGone = false;

bool gFlushThrows = false;

void RemoveHooks() {
  gOrder.push_back("hooks");
  gHooksGone = true;
}
void StopPresence() { gOrder.push_back("presence"); }
void Flush() {
  gOrder.push_back("flush");
  if (gFlushThrows) throw std::runtime_error("disk gone");
}
const ShutdownDeps kDeps{&RemoveHooks, &StopPresence, &Flush};

// A component that only tears down correctly once no detour can reach it.
bool Component(ShutdownRun&) {
  gOrder.push_back(gHooksGone ? "component" : "component-with-hooks-live");
  return true;
}
// Returns true like a healthy step; the fault is simulated by TestGuard, which recognises the
// "faulting" marker left here.
bool Faulting(ShutdownRun&) {
  gOrder.push_back("faulting");
  return true;
}
// Declared ahead because kFakeSteps holds its address while its body needs kFakeSteps.
bool Reenter(ShutdownRun& r);

// Reports a fault when the newest marker is "faulting". An empty gOrder counts as success, since
// the banner row runs before any marker exists. A step placed after Faulting must push its own
// marker, or it would be taken for a fault too.
bool TestGuard(StageFn fn, void* arg) {
  fn(arg);
  return gOrder.empty() || gOrder.back() != "faulting";
}

const OrderRow<ShutdownRun> kFakeSteps[] = {
    {1, "banner", ShutdownSteps()[0].run},
    {2, "hooks removed", ShutdownSteps()[1].run},
    {3, "A", &Component},
    {4, "bad", &Faulting},
    {5, "B", &Component},
    {6, "again", &Reenter},
};
// Starts a second shutdown from inside the first and records its result, so "reenter:0" means the
// nested call was refused. Had it run any steps, their markers would come before this one.
bool Reenter(ShutdownRun& r) {
  gOrder.push_back("reenter:" + std::to_string(RunShutdown(r.state, kFakeSteps, r.deps, &TestGuard)));
  return true;
}

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gOrder.clear();
    gHooksGone = false;
    gFlushThrows = false;
  }
  test::LogCapture log_;
};

// Runs the real table under the real guard. "flush" is absent from the expected list because the
// settings are written by FlushSettings, not by a row.
TEST_F(ShutdownTest, ProductionRowsStopPresenceAfterTheHooks) {
  PluginState plugin;
  plugin.ready = true;
  EXPECT_TRUE(RunShutdown(plugin, ShutdownSteps(), kDeps, &GuardStage));
  EXPECT_EQ(gOrder, (std::vector<std::string>{"hooks", "presence"}));
  EXPECT_FALSE(plugin.ready.load());
}

// The marker is pushed before the throw, so the list proves the callback was reached and the log
// line proves the exception was caught.
TEST_F(ShutdownTest, SettingsFlushIsGuardedLikeARow) {
  gFlushThrows = true;
  FlushSettings(kDeps, &GuardStage);
  EXPECT_EQ(gOrder, (std::vector<std::string>{"flush"}));
  EXPECT_EQ(log_.Count("[ERR]Plugin: shutdown step 'settings' faulted - skipped"), 1u);
}

TEST_F(ShutdownTest, HooksFirstEveryRowGuardedOnceOnly) {
  PluginState plugin;
  plugin.ready = true;
  EXPECT_TRUE(RunShutdown(plugin, kFakeSteps, kDeps, &TestGuard));
  EXPECT_EQ(gOrder, (std::vector<std::string>{"hooks", "component", "faulting", "component", "reenter:0"}));
  EXPECT_FALSE(plugin.ready.load());
  EXPECT_EQ(log_.Count("[INF]RE Vozadu shutting down"), 1u);
  EXPECT_EQ(log_.Count("[ERR]Plugin: shutdown step 'bad' faulted - skipped"), 1u);

  // Cleared so that an empty list afterwards proves the second call ran no step.
  gOrder.clear();
  EXPECT_FALSE(RunShutdown(plugin, kFakeSteps, kDeps, &TestGuard));
  EXPECT_TRUE(gOrder.empty());
}

// A start-up that stopped at its last row (SA:MP's layer could not start)
// left the game holding every other detour: the exit still takes them out.
TEST_F(ShutdownTest, AStartUpStoppedAfterTheExitHookStillTearsDown) {
  // Here ready stays false and installed alone is set, which must be enough for a full teardown.
  PluginState plugin;
  plugin.installed = true;
  EXPECT_TRUE(RunShutdown(plugin, kFakeSteps, kDeps, &TestGuard));
  EXPECT_EQ(gOrder, (std::vector<std::string>{"hooks", "component", "faulting", "component", "reenter:0"}));
  EXPECT_FALSE(plugin.installed.load());
  EXPECT_FALSE(plugin.ready.load());
  gOrder.clear();
  EXPECT_FALSE(RunShutdown(plugin, kFakeSteps, kDeps, &TestGuard));
  EXPECT_TRUE(gOrder.empty());
}

TEST_F(ShutdownTest, NotReadyDoesNothing) {
  PluginState plugin;
  EXPECT_FALSE(RunShutdown(plugin, kFakeSteps, kDeps, &TestGuard));
  EXPECT_TRUE(gOrder.empty());
  EXPECT_EQ(log_.Count("shutting down"), 0u);
}

// Pins the numbers as 1, 2, 3 and so on without gaps, so inserting a row means renumbering those
// after it and extending this list.
TEST(ShutdownTable, OrderAndLabels) {
  std::vector<std::string> labels;
  int n = 1;
  for (const auto& s : ShutdownSteps()) {
    EXPECT_EQ(s.number, n++);
    labels.push_back(s.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "banner", "hooks removed", "CivPedHook", "ActorManager", "PeerSyncManager", "HudManager",
                        "LagCompClient", "StateBagManager", "CombatFeed", "ObjectStreamer", "HandlingManager",
                        "CaptureManager", "NotificationManager", "CutsceneManager", "ClothesManager",
                        "WorldScreenManager", "WorldTextureManager", "ModelPreview", "RadioManager", "HitSound",
                        "NuiManager", "DiscordRpc", "RpcManager", "AssetManager", "LoadscreenArt", "Overlay",
                        "Direct3D hooks", "ready cleared", "NetworkCheckpoint"}));
}

// The exit detour's teardown.
struct Exit {
  // Members are static because the teardown takes plain function pointers, which cannot carry an
  // object. This pointer is set by the fixture so that Shutdown can advance the fake clock.
  static inline test::FakeOs* os = nullptr;
  static inline int pumps = 0, shutdowns = 0;
  static inline std::vector<std::string> order;
  static void Nop() {}
  static void Pump() { ++pumps; }
  static void Shutdown() {
    ++shutdowns;
    os->tick += 7;  // the teardown takes 7 ms
    order.push_back("shutdown");
  }
  static void Flush() { order.push_back("flush"); }
};
const ExitTeardownDeps kExitDeps{&Exit::Nop, &Exit::Nop, &Exit::Pump, &Exit::Shutdown, &Exit::Flush};

class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The teardown remembers across calls that it has run, so without this reset a later test
    // would only see the forwarding path.
    ResetExitTeardownForTest();
    Exit::pumps = Exit::shutdowns = 0;
    Exit::order.clear();
    Exit::os = &os_;
    os_.threadId = 1;
    os_.tick = 5000;
    GetBrowserRuntimeState().ownerThread = 0;
    GetBrowserRuntimeState().runtimeUp = false;
  }
  void TearDown() override { SetUp(); }
  test::FakeOs os_;
  platform::ScopedOsBinding bind_{os_};
  test::LogCapture log_;
};

// The pump count equals one full round, not two, so the second call pumped nothing. The logged 7
// ms is the fake clock moving from 5000 to 5007 inside Shutdown.
TEST_F(ExitTest, FirstCallTearsDownSecondForwardsAtOnce) {
  GetBrowserRuntimeState().ownerThread = 1;
  GetBrowserRuntimeState().runtimeUp = true;
  ExitTeardown(kExitDeps);
  ExitTeardown(kExitDeps);
  EXPECT_EQ(Exit::pumps, kExitBrowserPumps);
  EXPECT_EQ(Exit::shutdowns, 1);
  // Pending settings reach the file after the components, once.
  EXPECT_EQ(Exit::order, (std::vector<std::string>{"shutdown", "flush"}));
  EXPECT_EQ(log_.Count("CefBackend: browsers closed"), 1u);
  EXPECT_EQ(log_.Count("[INF]Plugin: orderly teardown done in 7 ms - handing back to ExitProcess"), 1u);
}

// The owner thread is 0 here while the caller is thread 1, so an owner of 0 does not count as a
// foreign thread.
TEST_F(ExitTest, RuntimeNeverStartedSkipsPumpsOnly) {
  ExitTeardown(kExitDeps);
  EXPECT_EQ(Exit::pumps, 0);
  EXPECT_EQ(Exit::shutdowns, 1);
  EXPECT_EQ(log_.Count("CefBackend"), 0u);
}

TEST_F(ExitTest, ForeignThreadLeavesTeardownToTheSystem) {
  GetBrowserRuntimeState().ownerThread = 2;
  ExitTeardown(kExitDeps);
  EXPECT_EQ(Exit::shutdowns, 0);
  EXPECT_EQ(log_.Count("[WRN]Plugin: ExitProcess on a thread that does not own CEF"), 1u);
  // The process ends right after: a pending settings write is not lost.
  EXPECT_EQ(Exit::order, (std::vector<std::string>{"flush"}));
}

}  // namespace
}  // namespace qv::core
