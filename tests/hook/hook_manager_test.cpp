// HookManager's bookkeeping and log lines over a scripted hooking kit.
#include "core/hooks/hook_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "support/fake_os.h"

namespace qv::core {
namespace {

using platform::MH_CreateHook;
using platform::MH_ERROR_ALREADY_CREATED;
using platform::MH_ERROR_ALREADY_INITIALIZED;
using platform::MH_ERROR_CODE_CHANGED;
using platform::MH_ERROR_DISABLED;
using platform::MH_ERROR_MEMORY_ALLOC;
using platform::MH_ERROR_MEMORY_PROTECT;
using platform::MH_ERROR_NOT_CREATED;
using platform::MH_EnableHook;
using platform::MH_Initialize;
using platform::MH_OK;
using platform::MH_RemoveHook;
using platform::MH_STATUS;

// The scripted kit: statuses to answer with and the calls it saw.
struct FakeKit {
  std::mutex lock;
  MH_STATUS initStatus = MH_OK;
  MH_STATUS createStatus = MH_OK;
  MH_STATUS enableStatus = MH_OK;
  MH_STATUS disableStatus = MH_OK;
  MH_STATUS removeStatus = MH_OK;
  int initCalls = 0;
  std::vector<std::string> calls;  // "disable 1", "remove 1", ... by target number

  void Note(const char* op, void* target) {
    // The last test installs hooks from three threads, so the push needs the lock.
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::string(op) + " " + std::to_string(reinterpret_cast<uintptr_t>(target)));
  }
};
// The lambdas in kFake capture nothing; this pointer is how they reach the kit of the running
// test.
FakeKit* g_kit;

// Trampoline of target N is 1000 + N, so records can be told apart.
void* Target(uintptr_t n) { return reinterpret_cast<void*>(n); }
void* TrampolineOf(uintptr_t n) { return reinterpret_cast<void*>(1000 + n); }

// The entries are positional: init, create, enable, disable, remove. Swapping two of the last
// three would still compile, as they have the same signature.
const HookManager::Backend kFake = {
    [] {
      ++g_kit->initCalls;
      return g_kit->initStatus;
    },
    [](void* target, void*, void** original) {
      g_kit->Note("create", target);
      // The trampoline is written only on success, so after a failed create the kit has put
      // nothing in the pointer it was given.
      if (g_kit->createStatus == MH_OK) *original = TrampolineOf(reinterpret_cast<uintptr_t>(target));
      return g_kit->createStatus;
    },
    [](void* target) {
      g_kit->Note("enable", target);
      return g_kit->enableStatus;
    },
    [](void* target) {
      g_kit->Note("disable", target);
      return g_kit->disableStatus;
    },
    [](void* target) {
      g_kit->Note("remove", target);
      return g_kit->removeStatus;
    },
};

class HookManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_kit = &kit;
    Log::Instance().Open(logPath);
  }
  // The manager member is destroyed after TearDown, when g_kit is already null, so its destructor
  // must not call into the kit.
  void TearDown() override { g_kit = nullptr; }

  std::string LogText() const { return test::ReadWholeFile(logPath); }
  // The newline ties the match to the end of the line: "hook installed" must not be satisfied by
  // "hook installed - Idle".
  bool Logged(const std::string& line) const { return LogText().find(line + "\n") != std::string::npos; }
  std::vector<void*> Trampolines() const {
    std::vector<void*> out;
    for (const HookRecord& r : manager.Records()) out.push_back(r.trampoline);
    return out;
  }

  // dir comes first because logPath is made from it, and members are initialised in the order they
  // are declared.
  test::TempFolder dir;
  std::string logPath = dir.File("qv-plugin.log");
  FakeKit kit;
  HookManager manager{kFake};
};

TEST_F(HookManagerTest, HookRecordsTargetAndTrampolineInInstallationOrder) {
  void* t1 = nullptr;
  void* t2 = nullptr;
  ASSERT_TRUE(manager.Hook(Target(1), nullptr, &t1));
  ASSERT_TRUE(manager.Hook(Target(2), nullptr, &t2));
  EXPECT_EQ(t1, TrampolineOf(1));
  EXPECT_EQ(t2, TrampolineOf(2));
  ASSERT_EQ(manager.Records().size(), 2u);
  EXPECT_EQ(manager.Records()[0].target, Target(1));
  EXPECT_EQ(Trampolines(), (std::vector<void*>{TrampolineOf(1), TrampolineOf(2)}));
  EXPECT_TRUE(Logged("[INF] HookManager: hook installed"));
  EXPECT_FALSE(manager.IsInitialised()) << "Hook starts the backend but does not need Init";
}

TEST_F(HookManagerTest, FailedEnableLeavesTrampolineNullNoRecordAndNoHalfHook) {
  kit.enableStatus = MH_ERROR_MEMORY_PROTECT;
  // Starts non-null on purpose. The kit's create also stores 1007 in the pointer it is given, so a
  // null at the end shows that no trampoline reaches the caller when enable fails.
  void* tramp = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(manager.Hook(Target(7), nullptr, &tramp));
  EXPECT_EQ(tramp, nullptr);
  EXPECT_TRUE(manager.Records().empty());
  // Create had succeeded, so the target is removed again. There is no disable, because the detour
  // never went in.
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"create 7", "enable 7", "remove 7"}));
  EXPECT_TRUE(Logged("[ERR] HookManager::Hook: MH_EnableHook failed (status 10)"));
  EXPECT_FALSE(Logged("[INF] HookManager: hook installed"));
}

TEST_F(HookManagerTest, FailedCreateOrBackendLeavesTheRecordsAlone) {
  void* first = nullptr;
  ASSERT_TRUE(manager.Hook(Target(1), nullptr, &first));
  kit.createStatus = MH_ERROR_ALREADY_CREATED;
  void* second = nullptr;
  EXPECT_FALSE(manager.Hook(Target(1), nullptr, &second));
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(Logged("[ERR] HookManager::Hook: MH_CreateHook failed (status 3)"));
  // The hook installed above does not spare the next call the start-up: Hook asks the kit to
  // initialise again and stops at its error.
  kit.initStatus = MH_ERROR_MEMORY_ALLOC;
  EXPECT_FALSE(manager.Hook(Target(2), nullptr, &second));
  EXPECT_TRUE(Logged("[ERR] HookManager::Hook: MH_Initialize failed"));
  EXPECT_EQ(Trampolines(), (std::vector<void*>{TrampolineOf(1)}));
}

// A named site: the result says what failed and with which status, the
// record and every line carry the name.
TEST_F(HookManagerTest, NamedSiteResultRecordAndLines) {
  void* tramp = nullptr;
  const HookSite site{"Idle", 5, nullptr, &tramp};
  HookResult r = manager.Install(site);
  ASSERT_TRUE(r.ok());
  EXPECT_STREQ(r.name, "Idle");
  EXPECT_EQ(tramp, TrampolineOf(5));
  ASSERT_EQ(manager.Records().size(), 1u);
  EXPECT_STREQ(manager.Records()[0].name, "Idle");
  EXPECT_TRUE(Logged("[INF] HookManager: hook installed - Idle"));

  kit.createStatus = MH_ERROR_ALREADY_CREATED;
  r = manager.Install(site);
  EXPECT_EQ(r.error, HookError::kCreateFailed);
  EXPECT_EQ(r.status, MH_ERROR_ALREADY_CREATED);
  EXPECT_TRUE(Logged("[ERR] HookManager::Hook: MH_CreateHook failed (status 3) - Idle"));

  kit.createStatus = MH_OK;
  kit.enableStatus = MH_ERROR_MEMORY_PROTECT;
  void* other = reinterpret_cast<void*>(0x1);
  r = manager.Install({"ExitProcess", 6, nullptr, &other});
  EXPECT_EQ(r.error, HookError::kEnableFailed);
  EXPECT_EQ(r.status, MH_ERROR_MEMORY_PROTECT);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(Logged("[ERR] HookManager::Hook: MH_EnableHook failed (status 10) - ExitProcess"));

  // The failing enable from above is still scripted, yet the error is kBackendDown: start-up is
  // tried first and ends the install before create.
  kit.initStatus = MH_ERROR_MEMORY_ALLOC;
  r = manager.Install(site);
  EXPECT_EQ(r.error, HookError::kBackendDown);
  EXPECT_TRUE(Logged("[ERR] HookManager::Hook: MH_Initialize failed - Idle"));
  EXPECT_EQ(manager.Records().size(), 1u) << "no failure leaves a record";
}

TEST_F(HookManagerTest, UnhookRemovesOnlyTheOwnerOfTheTrampoline) {
  // Slot 0 stays unused so that t[n] belongs to target n.
  void* t[4] = {};
  for (uintptr_t n = 1; n <= 3; ++n) ASSERT_TRUE(manager.Hook(Target(n), nullptr, &t[n]));
  kit.calls.clear();
  // A trampoline without a record counts as success, since there is no hook of ours to take out;
  // null is treated the same.
  EXPECT_TRUE(manager.Unhook(reinterpret_cast<void*>(0x999)));
  EXPECT_TRUE(manager.Unhook(nullptr));
  EXPECT_TRUE(kit.calls.empty()) << "an unknown trampoline touches nothing";
  EXPECT_EQ(manager.Records().size(), 3u);

  EXPECT_TRUE(manager.Unhook(t[2]));
  // Disable comes before remove, so the function no longer jumps to the detour when the kit gives
  // up the trampoline.
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"disable 2", "remove 2"}));
  EXPECT_EQ(Trampolines(), (std::vector<void*>{TrampolineOf(1), TrampolineOf(3)}));
}

TEST_F(HookManagerTest, UnhookThatCannotRemoveKeepsTheRecordForShutdown) {
  void* t = nullptr;
  ASSERT_TRUE(manager.Hook(Target(1), nullptr, &t));
  kit.removeStatus = MH_ERROR_MEMORY_PROTECT;
  // The disable went through and only the remove failed. The record is kept because it holds the
  // target and trampoline needed to try again.
  EXPECT_FALSE(manager.Unhook(t));
  EXPECT_EQ(manager.Records().size(), 1u);
  EXPECT_TRUE(Logged("[ERR] HookManager::Unhook: MH_RemoveHook failed (status 10)"));
}

// A disable the kit refuses leaves the detour in the game: nothing is removed,
// the record stays, the caller is told, and one line says why.
TEST_F(HookManagerTest, UnhookWhoseDisableFailsReportsTheDetourStillIn) {
  struct Case {
    const char* name;
    MH_STATUS disable;
    const char* line;
  };
  const Case cases[] = {
      {"refused", MH_ERROR_MEMORY_PROTECT,
       "[ERR] HookManager::Unhook: MH_DisableHook failed (status 10) - the detour stays in - Idle"},
      {"hooked_on_top", MH_ERROR_CODE_CHANGED,
       "[ERR] HookManager::Unhook: another module hooked this function on top of ours - the detour stays in - Idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own manager but shares the kit, which keeps no list of hooked targets, so
    // number 5 can be created twice.
    HookManager m{kFake};
    void* t = nullptr;
    ASSERT_TRUE(m.Install({"Idle", 5, nullptr, &t}).ok());
    kit.calls.clear();
    kit.disableStatus = c.disable;
    EXPECT_FALSE(m.Unhook(t));
    // Removing after a refused disable could free a trampoline that callers still run through, so
    // the sequence stops at the first step.
    EXPECT_EQ(kit.calls, (std::vector<std::string>{"disable 5"}));
    ASSERT_EQ(m.Records().size(), 1u);
    EXPECT_EQ(m.Records()[0].trampoline, TrampolineOf(5));
    EXPECT_TRUE(Logged(c.line));

    // Once the kit lets go, the same call takes it out.
    kit.disableStatus = MH_ERROR_DISABLED;
    EXPECT_TRUE(m.Unhook(t));
    EXPECT_TRUE(m.Records().empty());
    kit.disableStatus = MH_OK;
  }
}

TEST_F(HookManagerTest, UnhookOfAHookTheKitNoLongerKnowsDropsTheRecordQuietly) {
  // "Not created": the kit has nothing left to remove, so the record goes
  // (keeping it would retry forever) and no failure is claimed.
  void* t[3] = {};
  for (uintptr_t n = 1; n <= 2; ++n) ASSERT_TRUE(manager.Hook(Target(n), nullptr, &t[n]));
  kit.removeStatus = MH_ERROR_NOT_CREATED;
  EXPECT_TRUE(manager.Unhook(t[1]));
  EXPECT_EQ(Trampolines(), (std::vector<void*>{TrampolineOf(2)}));
  EXPECT_FALSE(Logged("[ERR] HookManager::Unhook: MH_RemoveHook failed (status 4)"));
}

TEST_F(HookManagerTest, RemoveAllTakesEveryHookOutInOrderAndEmptiesTheList) {
  ASSERT_TRUE(manager.Init());
  void* t = nullptr;
  // All three hooks write to the same t. RemoveAll works from the records, not from the callers'
  // pointers, so losing the first two does not matter.
  for (uintptr_t n = 1; n <= 3; ++n) ASSERT_TRUE(manager.Hook(Target(n), nullptr, &t));
  kit.calls.clear();
  manager.RemoveAll();
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"disable 1", "remove 1", "disable 2", "remove 2", "disable 3",
                                                  "remove 3"}));
  EXPECT_TRUE(manager.Records().empty());
  // The list and the initialised state are reset together; a manager that still claimed to be
  // ready would skip the start-up in Init.
  EXPECT_FALSE(manager.IsInitialised());
}

TEST_F(HookManagerTest, InitStartsTheBackendOnceAndReportsEitherWay) {
  kit.initStatus = MH_ERROR_MEMORY_ALLOC;
  EXPECT_FALSE(manager.Init());
  EXPECT_TRUE(Logged("[ERR] HookManager: MH_Initialize failed - no game hooks can be installed"));
  kit.initStatus = MH_ERROR_ALREADY_INITIALIZED;  // started earlier by an attach-time Hook
  EXPECT_TRUE(manager.Init());
  EXPECT_TRUE(manager.Init());
  // Three calls to Init, two to the kit: the failure is retried, the already running backend is
  // accepted, and the third call returns without asking.
  EXPECT_EQ(kit.initCalls, 2);
  EXPECT_TRUE(manager.IsInitialised());
  EXPECT_TRUE(Logged("[INF] HookManager: ready (MinHook)"));
}

TEST_F(HookManagerTest, HooksFromThreeThreadsAreAllRecorded) {
  constexpr uintptr_t kPerThread = 300;
  std::vector<std::thread> threads;
  for (uintptr_t t = 0; t < 3; ++t) {
    threads.emplace_back([this, t] {
      for (uintptr_t i = 0; i < kPerThread; ++i) {
        void* tramp = nullptr;
        // Thread t covers targets 1 + 300t to 300 + 300t, so 1..300, 301..600 and 601..900 never
        // meet. The result is not checked here, as a failed hook would show in the count of 900.
        manager.Hook(Target(1 + t * kPerThread + i), nullptr, &tramp);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<HookRecord> records = manager.Records();
  ASSERT_EQ(records.size(), 3 * kPerThread);
  for (const HookRecord& r : records) {
    // Records may come in any order across threads, but each pair must belong together: target 301
    // with trampoline 1301. A mix-up between two installs would fail here.
    EXPECT_EQ(r.trampoline, TrampolineOf(reinterpret_cast<uintptr_t>(r.target)));
  }
}

}  // namespace
}  // namespace qv::core
