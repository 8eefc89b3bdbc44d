/*
 * Runs the real attach table against fakes and checks which outside calls it makes, in what order
 * and with what result. A test sets flags or a throwing call in Fake, then Run() hands kFakeDeps
 * and the fixture's PluginState to RunRows, and the names Fake recorded are compared with an
 * expected list. Fake's state is static and outlives a test, so SetUp must reset it first. A
 * second parameterised suite covers LoadAllowed, and the last test fixes the table's numbering and
 * labels.
 */
#include "plugin/attach_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/plugin_state.h"

namespace qv::core {
namespace {

// Records every outside call of the real attach rows; each can refuse or throw.
struct Fake {
  static inline std::vector<std::string> calls;
  static inline bool preCheck = true, gate = true, pin = true, version = true;
  static inline std::string throwIn;
  static inline std::thread::id enlargerThread;

  // The name is stored before the throw, so a call that faults still shows up in `calls`.
  static void Record(const std::string& call) {
    calls.push_back(call);
    if (call == throwIn) throw std::runtime_error("component failure");
  }
  static bool PreCheck() {
    Record("preCheck");
    return preCheck;
  }
  static bool Gate() {
    Record("gate");
    return gate;
  }
  static bool Pin(void* module) {
    // A wrong handle gets a different name, which makes the exact call lists fail.
    Record(module == kModule ? "pin" : "pin other");
    return pin;
  }
  static bool Version() {
    Record("version");
    return version;
  }
  static void StructPool() { Record("structPool"); }
  static bool LineFix() {
    Record("lineFix");
    return true;
  }
  static bool Enlarger() {
    enlargerThread = std::this_thread::get_id();
    Record("enlarger");
    return true;
  }
  static bool StructGuards() {
    Record("structGuards");
    return true;
  }
  static bool NullObject() {
    Record("nullObject");
    return true;
  }
  // Writes only the text. The `hooked` flag that the tests read from the plug-in's state has to
  // come from this return value.
  static bool Splash(SplashLine* line) {
    Record("splash");
    std::snprintf(line->text, sizeof line->text, "splash outcome");
    return splashHooked;
  }
  static inline bool splashHooked = true;
  static bool Thread() {
    Record("startupThread");
    return true;
  }
  static inline void* const kModule = reinterpret_cast<void*>(0x10000000);
};

const AttachDeps kFakeDeps{
    .preCheck = &Fake::PreCheck,
    .gateAllowsAttach = &Fake::Gate,
    .pinModule = &Fake::Pin,
    .patchVehicleStructPool = &Fake::StructPool,
    .gameVersionCheck = &Fake::Version,
    .installLineFix = &Fake::LineFix,
    .startPoolEnlarger = &Fake::Enlarger,
    .installVehicleStructGuards = &Fake::StructGuards,
    .installNullObjectGuard = &Fake::NullObject,
    .installSplashHook = &Fake::Splash,
    .startStartupThread = &Fake::Thread,
};

class AttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::calls.clear();
    Fake::preCheck = Fake::gate = Fake::pin = Fake::version = true;
    Fake::throwIn.clear();
    Fake::enlargerThread = {};
    Fake::splashHooked = true;
  }
  // Returns 0 when the run reaches its end, even if single guards were skipped or threw, and 2
  // when the load is stopped.
  int Run() {
    AttachRun run{plugin_, kFakeDeps, Fake::kModule};
    return RunRows(AttachSteps(), run);
  }
  PluginState plugin_;
};

TEST_F(AttachTest, AcceptedLoadInstallsTheGuardsInOrderOnTheLoadingThread) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(plugin_.module, Fake::kModule);
  // The version is asked anew ahead of each of the four guards, but not for the pool patch or the
  // splash hook.
  EXPECT_EQ(Fake::calls, (std::vector<std::string>{"gate", "pin", "structPool", "version", "lineFix", "version", "enlarger",
                                                   "version", "structGuards", "version", "nullObject",
                                                   "splash", "startupThread"}));
  // The enlarger holds the thread that started it during its swap.
  EXPECT_EQ(Fake::enlargerThread, std::this_thread::get_id());
}

struct StopCase {
  const char* name;
  // Flag in Fake to clear, or null when the case stops by throwing instead.
  bool* refuse;
  const char* throwIn;
  std::vector<std::string> calls;
};
class AttachStops : public AttachTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AttachStops, NothingIsInstalledAndNoThreadStarts) {
  const StopCase& c = GetParam();
  if (c.refuse != nullptr) *c.refuse = false;
  if (c.throwIn != nullptr) Fake::throwIn = c.throwIn;
  // A refused gate, a throwing gate and a failed pin all give 2, which is also the server gate's
  // row number in the table.
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(Fake::calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, AttachStops,
    ::testing::Values(StopCase{"NoHost", &Fake::gate, nullptr, {"gate"}},
                      StopCase{"GateFaults", nullptr, "gate", {"gate"}},
                      StopCase{"NotPinned", &Fake::pin, nullptr, {"gate", "pin"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AttachTest, OtherGameBuildGetsNoGuardsButStartsUp) {
  Fake::version = false;
  EXPECT_EQ(Run(), 0);
  // Four version checks with no guard after them: each guard is skipped by itself, and the rows
  // without a check still run.
  EXPECT_EQ(Fake::calls,
            (std::vector<std::string>{"gate", "pin", "structPool", "version", "version", "version", "version",
                                      "splash", "startupThread"}));
}

TEST_F(AttachTest, FaultingGuardCostsOnlyItself) {
  Fake::throwIn = "lineFix";
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Fake::calls.back(), "startupThread");
  // The enlarger comes right after the faulting line fix, so its single call shows that the
  // exception ended only that row.
  EXPECT_EQ(std::count(Fake::calls.begin(), Fake::calls.end(), "enlarger"), 1);
}

// The splash hook checks its own bytes rather than the game version; its
// outcome waits in the plug-in's state for the start-up thread's log line.
TEST_F(AttachTest, SplashHookOutcomeIsKeptForTheStartupLine) {
  for (const bool hooked : {true, false}) {
    // Cleared on each pass, so that the text and flag checked below come from this run and not the
    // one before.
    plugin_.splash = SplashLine{};
    Fake::splashHooked = hooked;
    Fake::version = false;
    EXPECT_EQ(Run(), 0);
    EXPECT_STREQ(plugin_.splash.text, "splash outcome");
    EXPECT_EQ(plugin_.splash.hooked, hooked);
  }
  Fake::throwIn = "splash";
  plugin_.splash = SplashLine{};
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(plugin_.splash.hooked);
  EXPECT_EQ(Fake::calls.back(), "startupThread");
}

struct PreCheckCase {
  bool verdict;
  const char* throwIn;
  bool allowed;
};
class LoadVerdict : public AttachTest, public ::testing::WithParamInterface<PreCheckCase> {};

TEST_P(LoadVerdict, EntryFollowsTheGateAndRefusesWhenItFaults) {
  Fake::preCheck = GetParam().verdict;
  if (GetParam().throwIn != nullptr) Fake::throwIn = GetParam().throwIn;
  EXPECT_EQ(LoadAllowed(kFakeDeps), GetParam().allowed);
  // The exact list also shows that the entry check reaches neither the gate nor the pin.
  EXPECT_EQ(Fake::calls, std::vector<std::string>{"preCheck"});
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadVerdict,
                         ::testing::Values(PreCheckCase{true, nullptr, true}, PreCheckCase{false, nullptr, false},
                                           PreCheckCase{true, "preCheck", false}),
                         [](const auto& info) {
                           // Tested before the verdict because the throwing case also has verdict
                           // true; it would otherwise be a second "Allowed", and gtest needs
                           // unique names.
                           if (info.param.throwIn != nullptr) return std::string("Throws");
                           return std::string(info.param.verdict ? "Allowed" : "Refused");
                         });

TEST(AttachTable, RowOrderAndLabels) {
  std::vector<std::string> labels;
  int n = 1;
  for (const auto& s : AttachSteps()) {
    // Numbers start at 1 and have no gaps, so a row that is added or moved needs its followers
    // renumbered and the label list below updated.
    EXPECT_EQ(s.number, n++);
    labels.push_back(s.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"module handle", "server gate", "VehicleStruct pool size patch",
                                              "Direct3DCreate9 hook", "LoadVehicleObject line fix",
                                              "pool-enlarger thread", "NULL vehicle-structure guards",
                                              "null-object guard", "splash hook", "start-up thread"}));
}

}  // namespace
}  // namespace qv::core
