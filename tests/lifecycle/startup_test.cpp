#include "core/startup_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/idle_entry.h"
#include "core/plugin.h"
#include "log_capture.h"
#include "support/sim_memory.h"

namespace qv::core {
namespace {

// Records every outside call of the real start-up rows; each can be made to fail.
struct Fake {
  static inline std::vector<std::string> calls;
  static inline bool gate = true, version = true, samp = true, hookMgr = true, hook = true, rpc = true;
  static inline std::string box;

  static std::string DataDir() {
    calls.push_back("dataDir");
    return "C:\\data\\qv-plugin";
  }
  static void OpenLog(const std::string& p) { calls.push_back("openLog " + p); }
  static void LoadConfig(const std::string& p) { calls.push_back("loadConfig " + p); }
  static bool Gate() {
    calls.push_back("gate");
    return gate;
  }
  static void OwnModule() { calls.push_back("ownModule"); }
  static bool Version() {
    calls.push_back("version");
    return version;
  }
  static void Box(const char* text, const char* caption) {
    calls.push_back("messageBox");
    box = std::string(caption) + "|" + text;
  }
  static void Sleep(uint32_t ms) { calls.push_back("sleep " + std::to_string(ms)); }
  static bool Samp() {
    calls.push_back("samp");
    return samp;
  }
  static bool HookMgr() {
    calls.push_back("hookManager");
    return hookMgr;
  }
  static bool Hook(uint32_t target, void*, void** tramp) {
    calls.push_back("hook " + std::to_string(target));
    if (!hook) return false;
    *tramp = reinterpret_cast<void*>(0x1000);
    return true;
  }
  static void ExitHook() { calls.push_back("exitHook"); }
  static bool Rpc() {
    calls.push_back("rpc");
    return rpc;
  }
};

const StartupDeps kFakeDeps{&Fake::DataDir, &Fake::OpenLog, &Fake::LoadConfig, &Fake::Gate,    &Fake::OwnModule,
                            &Fake::Version, &Fake::Box,     &Fake::Sleep,      &Fake::Samp,    &Fake::HookMgr,
                            &Fake::Hook,    &Fake::ExitHook, &Fake::Rpc};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::calls.clear();
    Fake::gate = Fake::version = Fake::samp = Fake::hookMgr = Fake::hook = Fake::rpc = true;
    Fake::box.clear();
    mem_.Map(0x53E000, 0x1000, test::SimMemory::kReadCode);
    mem_.Poke(kIdleAddress, {0x83, 0xEC, 0x08, 0xE8, 0x11, 0x22, 0x33, 0x44});
    IdleEntry& idle = GetIdleEntry();
    idle.hooked = false;
    idle.stockSaved = false;
    idle.trampoline = nullptr;
  }
  int Run() {
    StartupRun run{plugin_, kFakeDeps, {}};
    return RunStartup(StartupSteps(), run);
  }
  Plugin plugin_;
  test::SimMemory mem_;
  test::ScopedMemBinding bind_{mem_};
  test::LogCapture log_;
};

const std::vector<std::string> kFullOrder = {
    "dataDir",     "openLog C:\\data\\qv-plugin\\qv-plugin.log", "loadConfig C:\\data\\qv-plugin\\qv-plugin.ini",
    "gate",        "ownModule",   "version",  "sleep 1500", "samp", "hookManager", "hook 5499168", "exitHook", "rpc"};

TEST_F(StartupTest, FullRunCallsEverythingInOrderAndEndsReady) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Fake::calls, kFullOrder);
  EXPECT_TRUE(plugin_.ready.load());
  const auto m = log_.Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(), "[INF]RE Vozadu v1.0.0 initializing");
  EXPECT_EQ(m.back(), "[INF]RE Vozadu ready");
  EXPECT_EQ(log_.Count("[INF]Plugin: per-frame hook installed on Idle (0x0053E920)"), 1u);
  const IdleEntry& idle = GetIdleEntry();
  EXPECT_TRUE(idle.stockSaved.load());
  EXPECT_EQ(idle.stockBytes[3], 0xE8);
  EXPECT_TRUE(idle.hooked.load());
  EXPECT_EQ(idle.trampoline, reinterpret_cast<void*>(0x1000));
}

struct StopCase {
  const char* name;
  bool* fail;
  int stopRow;
  const char* lastCall;
  const char* lastLine;
};

class StartupStops : public StartupTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StartupStops, StopEndsStartUpNotReady) {
  const StopCase& c = GetParam();
  *c.fail = false;
  EXPECT_EQ(Run(), c.stopRow);
  EXPECT_FALSE(plugin_.ready.load());
  ASSERT_FALSE(Fake::calls.empty());
  EXPECT_EQ(Fake::calls.back(), c.lastCall);
  const auto m = log_.Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StartupStops,
    ::testing::Values(
        StopCase{"gate", &Fake::gate, 5, "gate", "[INF]RE Vozadu v1.0.0 initializing"},
        StopCase{"version", &Fake::version, 10, "messageBox", "[ERR]Plugin: unsupported GTA:SA version - aborting"},
        StopCase{"samp", &Fake::samp, 19, "samp", "[ERR]Plugin: could not resolve samp.dll - aborting"},
        StopCase{"hookManager", &Fake::hookMgr, 21, "hookManager", "[ERR]Plugin: HookManager init failed"},
        StopCase{"rpc", &Fake::rpc, 25, "rpc", "[ERR]Plugin: RpcManager init failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, VersionRefusalShowsTheMessageBoxAndHooksNothing) {
  Fake::version = false;
  Run();
  EXPECT_EQ(Fake::box,
            "RE Vozadu - Unsupported GTA Version|RE Vozadu requires GTA:SA version 1.0 US.\nEU and v1.1 versions are "
            "not supported.");
  for (const auto& c : Fake::calls) EXPECT_EQ(c.rfind("hook", 0), std::string::npos) << c;
}

TEST_F(StartupTest, FailedIdleHookWarnsAndCarriesOn) {
  Fake::hook = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(log_.Count("[WRN]Plugin: Idle hook failed - nothing that runs per frame will run"), 1u);
  EXPECT_FALSE(GetIdleEntry().hooked.load());
  EXPECT_TRUE(plugin_.ready.load());
}

TEST(StartupTables, RowOrderAndLabels) {
  std::vector<int> numbers;
  for (const auto& s : StartupSteps()) numbers.push_back(s.number);
  // The Direct3D retry and its status line (6, 8) follow the version check.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 7, 9, 10, 6, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                       23, 24, 25}));
  std::vector<std::string> managers;
  for (const auto& m : ManagerInitTable()) managers.push_back(m.component);
  EXPECT_EQ(managers, (std::vector<std::string>{
                          "ActorManager", "PeerSyncManager", "HudManager", "LagCompClient", "StateBagManager",
                          "CombatFeed", "ObjectStreamer", "HandlingManager", "NotificationManager", "CutsceneManager",
                          "ClothesManager", "WorldTextureManager", "WorldScreenManager", "RadioManager",
                          "CaptureManager", "HitSound", "NuiManager", "Loadscreen", "AssetManager"}));
}

struct DirCase {
  const char* local;
  uint32_t localLen;
  const char* temp;
  uint32_t tempLen;
  std::string expected;
};
class DataDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDir, Fallbacks) {
  const DirCase& c = GetParam();
  EXPECT_EQ(DataDirFrom(c.local, c.localLen, c.temp, c.tempLen), c.expected);
}

const std::string kLong259(259, 'a');
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(DirCase{"C:\\Users\\p\\AppData\\Local", 24, "C:\\Temp\\", 8, "C:\\Users\\p\\AppData\\Local\\qv-plugin"},
                      DirCase{"", 0, "C:\\Temp\\", 8, "C:\\Temp\\qv-plugin"},
                      DirCase{"x", 260, "C:\\Temp/", 8, "C:\\Temp/qv-plugin"},  // 260 or longer: not used
                      DirCase{"", 0, "", 0, ".\\qv-plugin"},
                      DirCase{"", 0, "t", 300, ".\\qv-plugin"},
                      DirCase{kLong259.c_str(), 259, "C:\\Temp\\", 8, kLong259 + "\\qv-plugin"}));

}  // namespace
}  // namespace qv::core
