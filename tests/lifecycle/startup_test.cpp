/*
 * Runs the real start-up rows against fake outside calls and checks their order, their log lines
 * and the resulting PluginState. Fake records calls in one list and lets a test make one fail or
 * throw; kFakeDeps hands its functions to the rows through StartupTest::Run. The parameterised
 * tests cover the rows that stop start-up and the component calls whose faults are skipped. Later
 * tests pin the row and manager tables and check how the data folder is chosen. Fake's state is
 * static, so SetUp has to restore it before each test.
 */
#include "plugin/startup_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/rw/door_offset_guard.h"
#include "fixes/bike_fork/bike_fork_fix.h"
#include "core/guards/attach_guards.h"
#include "core/frame/idle_entry.h"
#include "core/lifecycle/data_paths.h"
#include "samp/sdk_log.h"
#include "plugin/plugin.h"
#include "plugin/plugin_state.h"
#include "core/pool/vehicle_pool_enlarger.h"
#include "support/fake_os.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace qv::core {
namespace {

// Records every outside call of the real start-up rows; each can be made to fail.
struct Fake {
  static inline std::vector<std::string> calls;
  // Each flag is what the fake of that name returns. StopCase stores pointers to some of them, so
  // they must remain static objects.
  static inline bool gate = true, version = true, samp = true, hookMgr = true, hook = true, rpc = true;
  static inline bool probe = true, watchdog = true, updateCheck = true;
  static inline std::string box;
  static inline std::string throwIn;  // the call that throws, as named in `calls`

  static void Record(const std::string& call) {
    calls.push_back(call);
    if (!throwIn.empty() && call.rfind(throwIn, 0) == 0) throw std::runtime_error("component failure");
  }

  static std::string DataDir() {
    calls.push_back("dataDir");
    return "C:\\data\\qv-plugin";
  }
  static void OpenLog(const std::string& p) { calls.push_back("openLog " + p); }
  static void LoadConfig(const std::string& p) { calls.push_back("loadConfig " + p); }
  static bool Gate() {
    Record("gate");
    return gate;
  }
  static void OwnModule() { calls.push_back("ownModule"); }
  // The entry is plain "crashProbe" only when the path given is the log's own; any other path is
  // added to the entry and breaks the comparison with kFullOrder.
  static bool Probe(const std::string& logPath) {
    Record(logPath == Log::Instance().Path() ? "crashProbe" : "crashProbe at " + logPath);
    return probe;
  }
  static bool Watchdog() {
    Record("watchdog");
    return watchdog;
  }
  static void ApplyPending() { Record("applyPending"); }
  // Leaves no entry in the list, as it is a query, so kFullOrder does not show when it is asked.
  static bool UpdateCheckOn() { return updateCheck; }
  static std::string UpdateUrl() { return "https://updates.example/version.json"; }
  static void StartCheck(const std::string& url) { Record("updateCheck " + url); }
  static void CrtHandler() { Record("crtHandler"); }
  static void CrashReporter(const std::string& dir) { Record("crashReporter " + dir); }
  static void Presence() { Record("presence"); }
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
  // Writes the target in decimal, so the Idle hook at 0x0053E920 appears as "hook 5499168". On
  // failure it returns before touching the trampoline. The value 0x1000 is a marker that the tests
  // compare and never call.
  static HookResult Hook(const HookSite& site) {
    calls.push_back("hook " + std::to_string(site.target));
    if (!hook) return {HookError::kCreateFailed, site.name, 0};
    *site.trampoline = reinterpret_cast<void*>(0x1000);
    return {HookError::kNone, site.name, 0};
  }
  static void ExitHook() { calls.push_back("exitHook"); }
  static bool Rpc() {
    calls.push_back("rpc");
    return rpc;
  }
};

// The rows reach the outside through this table, so a new dependency needs a fake here as well as
// a field in StartupDeps.
const StartupDeps kFakeDeps{
    .getDataDir = &Fake::DataDir,
    .openLog = &Fake::OpenLog,
    .loadConfig = &Fake::LoadConfig,
    .serverGate = &Fake::Gate,
    .recordOwnModule = &Fake::OwnModule,
    .installCrashProbe = &Fake::Probe,
    .startWatchdog = &Fake::Watchdog,
    .gameVersionCheck = &Fake::Version,
    .messageBox = &Fake::Box,
    .sleepMs = &Fake::Sleep,
    .applyPendingUpdate = &Fake::ApplyPending,
    .updateCheckEnabled = &Fake::UpdateCheckOn,
    .updateUrl = &Fake::UpdateUrl,
    .startUpdateCheck = &Fake::StartCheck,
    .installCrtHandler = &Fake::CrtHandler,
    .installCrashReporter = &Fake::CrashReporter,
    .initPresence = &Fake::Presence,
    .resolveSampDll = &Fake::Samp,
    .hookManagerInit = &Fake::HookMgr,
    .hook = &Fake::Hook,
    .installExitProcessHook = &Fake::ExitHook,
    .rpcManagerInit = &Fake::Rpc,
};

class StartupTest : public ::testing::Test {
 protected:
  // Resets process-wide state that an earlier test may have changed: Fake's flags and list, the
  // Idle entry and the two fix guards. Without it the outcome would depend on test order.
  void SetUp() override {
    Fake::calls.clear();
    Fake::gate = Fake::version = Fake::samp = Fake::hookMgr = Fake::hook = Fake::rpc = true;
    Fake::probe = Fake::watchdog = Fake::updateCheck = true;
    Fake::box.clear();
    Fake::throwIn.clear();
    // The mapped page runs from 0x53E000 to 0x53EFFF and so contains the Idle address 0x53E920,
    // whose bytes start-up saves before hooking.
    mem_.Map(0x53E000, 0x1000, test::SimMemory::kReadCode);
    // These act as the stock bytes; the full-run test checks that the saved copy holds 0xE8 at
    // index 3.
    mem_.Poke(kIdleAddress, {0x83, 0xEC, 0x08, 0xE8, 0x11, 0x22, 0x33, 0x44});
    IdleEntry& idle = GetIdleEntry();
    idle.hooked = false;
    idle.stockSaved = false;
    idle.trampoline = nullptr;
    qv::assets::rw::ResetDoorOffsetGuardForTest();
    qv::fixes::BikeForkFix::Instance().ResetForTest();
  }
  // Returns 0 when the rows run to the end, or the number of the row that stopped start-up. The
  // run structure is new each time, but plugin_ is the fixture's, so tests can inspect it
  // afterwards.
  int Run() {
    StartupRun run{plugin_, kFakeDeps, {}};
    return RunRows(StartupSteps(), run);
  }
  PluginState plugin_;
  test::SimMemory mem_;
  // Declared after mem_, so the binding is released before the simulated memory it refers to is
  // destroyed.
  test::ScopedMemBinding bind_{mem_};
  test::LogCapture log_;
};

// The expected calls of a successful run. Two hooks are placed before "hookManager", so a check
// for hooking must consider the early rows too.
const std::vector<std::string> kFullOrder = {
    "dataDir",
    "openLog C:\\data\\qv-plugin\\qv-plugin.log",
    "loadConfig C:\\data\\qv-plugin\\qv-plugin.ini",
    "gate",
    "ownModule",
    "crashProbe",
    "watchdog",
    "version",
    "hook 7047600",
    "hook 7224592",
    "sleep 1500",
    "applyPending",
    "updateCheck https://updates.example/version.json",
    "crtHandler",
    "crashReporter C:\\data\\qv-plugin",
    "presence",
    "samp",
    "hookManager",
    "hook 5499168",
    "exitHook",
    "rpc"};

TEST_F(StartupTest, FullRunCallsEverythingInOrderAndEndsReady) {
  // Switched on beforehand so that finding it off after the run proves start-up turned it off.
  kx::sdk::SetLogEnabled(true);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(kx::sdk::SdkLog::Instance().Enabled()) << "the SA:MP layer's own log stays off";
  EXPECT_EQ(Fake::calls, kFullOrder);
  EXPECT_TRUE(plugin_.ready.load());
  // A copy of the lines is taken once, and the ASSERT below guards front() and back(), which are
  // undefined on an empty vector.
  const auto m = log_.Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front(), "[INF]RE Vozadu v1.0.0 initializing");
  EXPECT_EQ(m.back(), "[INF]RE Vozadu ready");
  EXPECT_EQ(log_.Count("[INF]Plugin: per-frame hook installed on Idle (0x0053E920)"), 1u);
  EXPECT_EQ(log_.Count("[INF]Plugin: crash-probe (VEH) installed"), 1u);
  EXPECT_EQ(log_.Count("[INF]Plugin: hang watchdog thread started"), 1u);
  const IdleEntry& idle = GetIdleEntry();
  EXPECT_TRUE(idle.stockSaved.load());
  EXPECT_EQ(idle.stockBytes[3], 0xE8);
  EXPECT_TRUE(idle.hooked.load());
  EXPECT_EQ(idle.trampoline, reinterpret_cast<void*>(0x1000));
}

// One way for start-up to stop: the flag to clear, the row number Run must return, and the last
// call and log line expected.
struct StopCase {
  const char* name;
  bool* fail;
  int stopRow;
  const char* lastCall;
  const char* lastLine;
  bool teardownOwed;  // the stop comes after the exit hook: the game holds the detours
};

class StartupStops : public StartupTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StartupStops, StopEndsStartUpNotReady) {
  const StopCase& c = GetParam();
  *c.fail = false;
  EXPECT_EQ(Run(), c.stopRow);
  EXPECT_FALSE(plugin_.ready.load());
  // Being installed without being ready is the state in which shutdown still has to remove the
  // detours; of these cases only "rpc" ends in it.
  EXPECT_EQ(plugin_.installed.load(), c.teardownOwed);
  ASSERT_FALSE(Fake::calls.empty());
  EXPECT_EQ(Fake::calls.back(), c.lastCall);
  const auto m = log_.Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), c.lastLine);
}

// The stop row is the row's number, not its place in the table: the version check is number 10 but
// runs eighth. Its last call is "messageBox" because the refusal is shown after the check fails. A
// closed gate adds no log line, so the start-up banner is still the last one.
INSTANTIATE_TEST_SUITE_P(
    Stops, StartupStops,
    ::testing::Values(
        StopCase{"gate", &Fake::gate, 5, "gate", "[INF]RE Vozadu v1.0.0 initializing", false},
        StopCase{"version", &Fake::version, 10, "messageBox", "[ERR]Plugin: unsupported GTA:SA version - aborting",
                 false},
        StopCase{"samp", &Fake::samp, 19, "samp", "[ERR]Plugin: could not resolve samp.dll - aborting", false},
        StopCase{"hookManager", &Fake::hookMgr, 21, "hookManager", "[ERR]Plugin: HookManager init failed", false},
        StopCase{"rpc", &Fake::rpc, 25, "rpc", "[ERR]Plugin: RpcManager init failed", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, VersionRefusalShowsTheMessageBoxAndHooksNothing) {
  Fake::version = false;
  Run();
  EXPECT_EQ(Fake::box,
            "RE Vozadu - Unsupported GTA Version|RE Vozadu requires GTA:SA version 1.0 US.\nEU and v1.1 versions are "
            "not supported.");
  // With position 0, rfind can only match at the start of the string, so this rules out both "hook
  // <address>" and "hookManager".
  for (const auto& c : Fake::calls) EXPECT_EQ(c.rfind("hook", 0), std::string::npos) << c;
}

TEST_F(StartupTest, FailedIdleHookWarnsAndCarriesOn) {
  // Makes each hook attempt fail, including the two before the Idle one, and start-up must still
  // return 0.
  Fake::hook = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(log_.Count("[WRN]Plugin: Idle hook failed - nothing that runs per frame will run"), 1u);
  EXPECT_FALSE(GetIdleEntry().hooked.load());
  EXPECT_TRUE(plugin_.ready.load());
}

// A component that faults loses only its own call: the line names it and
// start-up still ends ready.
struct FaultCase {
  // Used both as the prefix for throwIn and as the test's name, so it may hold only characters
  // that GoogleTest accepts in names.
  const char* call;
  const char* line;
};
class StartupComponentFaults : public StartupTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StartupComponentFaults, FaultIsLoggedAndStartUpCarriesOn) {
  Fake::throwIn = GetParam().call;
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(plugin_.ready.load());
  EXPECT_EQ(log_.Count(std::string("[ERR]") + GetParam().line), 1u);
  // "rpc" is the last outside call of a full run, so finding it here shows that the rows after the
  // fault still ran.
  EXPECT_EQ(Fake::calls.back(), "rpc");
}

// The pending install and the update check are guarded separately but log under the same label, so
// either fault gives the same line once.
INSTANTIATE_TEST_SUITE_P(
    Calls, StartupComponentFaults,
    ::testing::Values(FaultCase{"crashProbe", "Plugin: CrashProbe faulted at start-up - skipped"},
                      FaultCase{"watchdog", "Plugin: Watchdog faulted at start-up - skipped"},
                      FaultCase{"applyPending", "Plugin: UpdateChecker faulted at start-up - skipped"},
                      FaultCase{"updateCheck", "Plugin: UpdateChecker faulted at start-up - skipped"},
                      FaultCase{"crtHandler", "Plugin: CrtInvalidParameterHandler faulted at start-up - skipped"},
                      FaultCase{"crashReporter", "Plugin: CrashReporter faulted at start-up - skipped"},
                      FaultCase{"presence", "Plugin: DiscordRpc faulted at start-up - skipped"}),
    [](const auto& info) { return std::string(info.param.call); });

// Unlike the component calls, a fault in the gate aborts, and Run returns the same row number 5 as
// an ordinary refusal.
TEST_F(StartupTest, FaultingGateStopsStartUp) {
  Fake::throwIn = "gate";
  EXPECT_EQ(Run(), 5);
  EXPECT_EQ(Fake::calls.back(), "gate");
  EXPECT_EQ(log_.Messages().back(), "[ERR]Plugin: ServerGate faulted at start-up - aborting");
}

TEST_F(StartupTest, FaultAfterAnEarlierCallStillRunsTheNextOne) {
  // The updater's pending install faulting must not cost the check.
  Fake::throwIn = "applyPending";
  Run();
  EXPECT_EQ(std::count(Fake::calls.begin(), Fake::calls.end(), "updateCheck https://updates.example/version.json"), 1);
}

// The setting governs the check alone: a pending update is still applied once.
TEST_F(StartupTest, UpdateCheckOffStartsNoCheckButAppliesPending) {
  Fake::updateCheck = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(std::count(Fake::calls.begin(), Fake::calls.end(), "applyPending"), 1);
  for (const auto& c : Fake::calls) EXPECT_EQ(c.rfind("updateCheck", 0), std::string::npos) << c;
}

// A false return from either is not a fault: start-up completes and just omits the success line.
TEST_F(StartupTest, ProbeAndWatchdogLinesOnlyWhenStarted) {
  Fake::probe = false;
  Fake::watchdog = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(log_.Count("crash-probe (VEH) installed"), 0u);
  EXPECT_EQ(log_.Count("hang watchdog thread started"), 0u);
}

TEST_F(StartupTest, AttachOutcomesReportedFromTheGuards) {
  VehiclePoolEnlarger::Instance().SetStatus(kPoolInUse);
  Run();
  // The status lives in a process-wide object, so it is put back before the checks; the log lines
  // have already been captured.
  VehiclePoolEnlarger::Instance().SetStatus(kPoolUndecided);
  EXPECT_EQ(log_.Count("LoadVehicleObject"), 0u);  // not attempted: no line
  EXPECT_EQ(log_.Count("[WRN]Plugin: CVehicleStructure pool grow - missed window (already in use)"), 1u);
}

// Rows run in table order, and the numbers are labels that need not ascend. Moving a row without
// renumbering it keeps the stop codes that Run returns but changes this list.
TEST(StartupTables, RowOrderAndLabels) {
  std::vector<int> numbers;
  for (const auto& s : StartupSteps()) numbers.push_back(s.number);
  // The Direct3D retry and its status line (6, 8) follow the version check.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 7, 9, 10, 6, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                       23, 24, 25}));
  std::vector<std::string> managers;
  for (const auto& m : ManagerInitTable()) managers.push_back(m.label);
  EXPECT_EQ(managers, (std::vector<std::string>{
                          "ActorManager", "PeerSyncManager", "HudManager", "LagCompClient", "StateBagManager",
                          "CombatFeed", "ObjectStreamer", "HandlingManager", "NotificationManager", "CutsceneManager",
                          "ClothesManager", "WorldTextureManager", "WorldScreenManager", "RadioManager",
                          "CaptureManager", "HitSound", "NuiManager", "Loadscreen", "AssetManager", "NetworkCheckpoint"}));
}

// Lengths are given separately from the text, as Windows calls report them, so a case can claim
// 260 characters while passing just "x".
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

// Needs static lifetime because a DirCase below keeps only its c_str() pointer.
const std::string kLong259(259, 'a');
// Names are looked up by position, so this array must keep the same order and count as the cases
// below; an extra case would read past its end.
std::string DirCaseName(const ::testing::TestParamInfo<DirCase>& info) {
  static const char* const kNames[] = {"LocalAppData",       "TempWhenNoLocal",    "TempWhenLocalTooLong",
                                       "DotWhenNeither",     "DotWhenTempTooLong", "Local259Chars"};
  return kNames[info.index];
}
// 259 characters is the longest length accepted, and 260 falls through to the next choice. A temp
// path already ending in a slash of either kind gets no second one: "C:\Temp\" gives
// "C:\Temp\qv-plugin". With neither usable, the result is relative to the working directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(DirCase{"C:\\Users\\p\\AppData\\Local", 24, "C:\\Temp\\", 8, "C:\\Users\\p\\AppData\\Local\\qv-plugin"},
                      DirCase{"", 0, "C:\\Temp\\", 8, "C:\\Temp\\qv-plugin"},
                      DirCase{"x", 260, "C:\\Temp/", 8, "C:\\Temp/qv-plugin"},  // 260 or longer: not used
                      DirCase{"", 0, "", 0, ".\\qv-plugin"},
                      DirCase{"", 0, "t", 300, ".\\qv-plugin"},
                      DirCase{kLong259.c_str(), 259, "C:\\Temp\\", 8, kLong259 + "\\qv-plugin"}),
    DirCaseName);

// Every component's file names come from the one data folder the OS seam gives.
TEST(DataPathsTest, FilesOfTheBoundSystemsDataFolder) {
  test::FakeOs os;
  platform::ScopedOsBinding bind(os);
  os.tempPath = "C:\\Temp\\";
  os.environment["LOCALAPPDATA"] = "C:\\Users\\p\\AppData\\Local";
  EXPECT_EQ(DataPaths::Dir(), "C:\\Users\\p\\AppData\\Local\\qv-plugin");
  EXPECT_EQ(DataPaths::File(kHangLogFileName), "C:\\Users\\p\\AppData\\Local\\qv-plugin\\qv-hang.log");
  // Changing the environment between calls shows that the folder is worked out afresh each time.
  // At 260 characters the local folder is rejected, so the temp path is used, and once that is
  // cleared the result falls back to ".".
  os.environment["LOCALAPPDATA"] = std::string(260, 'x');
  EXPECT_EQ(DataPaths::File(kSettingsFileName), "C:\\Temp\\qv-plugin\\qv-plugin.ini");
  os.tempPath.clear();
  EXPECT_EQ(DataPaths::File(kDigestRecordFileName), ".\\qv-plugin\\qv-update-pending.sha256");
}

TEST(DataPathsTest, StartUpCreatesTheFolder) {
  // Declared first and so destroyed last, after the fake OS and its binding are gone.
  test::TempFolder base;
  test::FakeOs os;
  platform::ScopedOsBinding bind(os);
  os.environment["LOCALAPPDATA"] = base.Path();
  const std::string dir = Plugin::GetDataDir();
  EXPECT_EQ(dir, base.Path() + "\\qv-plugin");
  // Asks the real file system, since the folder must exist on disk; the second check shows that it
  // is a folder and not a file.
  EXPECT_TRUE(platform::RealFileSystem().Exists(dir));
  EXPECT_FALSE(platform::RealFileSystem().IsFile(dir));
}

}  // namespace
}  // namespace qv::core
