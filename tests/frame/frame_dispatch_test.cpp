/*
 * Drives a frame dispatcher over a five-row table of fake stages and checks order, timing, fault
 * counts and log lines, then pins the real stage table row by row. The fake stages append to one
 * shared call list and move the fake clock by hand, so each duration is exact. The dispatcher runs
 * stages through a guard that reports a fault for one of them, and leaves its results in the stats
 * object and the log. Those globals outlive a fixture, so they are reset before each test.
 */
#include "core/frame/frame_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_os.h"
#include "support/log_capture.h"

namespace qv::core {
namespace {

// The test clock: ticks in ms, counter in µs (frequency 1e6), thread 4242.
test::FakeOs* gClock = nullptr;

// Stages are plain function pointers and have no object to record into, hence a file-wide list.
std::vector<std::string> gCalls;
int64_t gStageCost = 0;  // µs added by stage "slow"

void StageA(void*) { gCalls.push_back("A"); }
void StageSlow(void*) {
  gCalls.push_back("slow");
  gClock->perfCounter += gStageCost;
}
// Puts the argument into the tag, so a frame run with 7 leaves "game:7" and one run with null
// leaves "game:0". The 16000 counts are 16.0 ms at the test frequency.
void StageGame(void* arg) {
  gCalls.push_back("game:" + std::to_string(reinterpret_cast<uintptr_t>(arg)));
  gClock->perfCounter += 16000;
}
void StageFaulty(void*) { gCalls.push_back("faulty"); }
void StageB(void*) { gCalls.push_back("B"); }

// Calls the stage first and only then reports failure, so "faulty" still shows up in gCalls
// although the frame counts a fault. No real exception is raised.
bool FaultingGuard(StageFn fn, void* arg) {
  fn(arg);
  return fn != &StageFaulty;
}

// After the number and a short name come the fault label, the timing label and the accumulate
// flag. The game row has no fault label and does not accumulate, like row 4 of the real table.
constexpr FrameStage kTestStages[] = {
    {1, "a", "A", nullptr, true, &StageA},
    {2, "slow", "Slow", "Slow", true, &StageSlow},
    {3, "game", nullptr, "game", false, &StageGame},
    {4, "faulty", "Faulty", "Faulty", true, &StageFaulty},
    {5, "b", "B", "B", true, &StageB},
};

class FrameDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gStageCost = 0;
    // clock_ is a new object for each test, so the pointer must be renewed before a stage runs.
    gClock = &clock_;
    clock_.tick = 100000;
    clock_.perfCounter = 0;
    clock_.perfFrequency = 1000000;
    clock_.threadId = 4242;
  }
  test::FakeOs clock_;
  // Declared after clock_ and therefore destroyed before it, so the binding never outlasts the
  // clock it refers to.
  platform::ScopedOsBinding bind_{clock_};
  FrameStats stats_;
  FrameDispatch dispatch_{{kTestStages, &FaultingGuard, &stats_}};
  test::LogCapture log_;
};

TEST_F(FrameDispatchTest, RunsStagesInOrderAndRecordsTheFrame) {
  dispatch_.RunFrame(reinterpret_cast<void*>(7));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A", "slow", "game:7", "faulty", "B"}));
  EXPECT_EQ(stats_.mainThreadId.load(), 4242u);
  EXPECT_EQ(stats_.frameCounter.load(), 1u);
  EXPECT_EQ(stats_.lastIdleArgument.load(), 7u);
  EXPECT_DOUBLE_EQ(stats_.gameFrameMs.load(), 16.0);
  EXPECT_EQ(stats_.framesSummed.load(), 1u);
  EXPECT_DOUBLE_EQ(stats_.gameMsSum.load(), 16.0);
  // Taking the sums also zeroes them, which the two checks at the end confirm.
  const FrameSums taken = stats_.TakeSums();
  EXPECT_EQ(taken.frames, 1u);
  EXPECT_DOUBLE_EQ(taken.gameMs, 16.0);
  EXPECT_EQ(stats_.framesSummed.load(), 0u);
  EXPECT_DOUBLE_EQ(stats_.gameMsSum.load(), 0.0);
}

TEST_F(FrameDispatchTest, FaultingStageLogsFirstFiveThenEvery300thAndOthersKeepRunning) {
  for (int i = 0; i < 900; ++i) dispatch_.RunFrame(nullptr);
  EXPECT_EQ(stats_.faultCount.load(), 900u);
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "B"), 900);
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "game:0"), 900);
  const auto lines = log_.Messages();
  std::vector<std::string> faults;
  for (const auto& l : lines) {
    if (l.find("Hook_GameProcess:") != std::string::npos) faults.push_back(l);
  }
  // Faults 1 to 5 give five lines and faults 300, 600 and 900 give three more.
  ASSERT_EQ(faults.size(), 8u);
  EXPECT_EQ(faults[0],
            "[WRN]Hook_GameProcess: SEH-caught access violation in Faulty (#1) - frame skipped (would otherwise trip "
            "SA:MP's crash handler)");
  EXPECT_NE(faults[4].find("(#5)"), std::string::npos);
  EXPECT_NE(faults[5].find("(#300)"), std::string::npos);
  EXPECT_NE(faults[6].find("(#600)"), std::string::npos);
  EXPECT_NE(faults[7].find("(#900)"), std::string::npos);
}

struct PerfCase {
  int64_t stageMicros;
  size_t lines;
};
class PerfThreshold : public FrameDispatchTest, public ::testing::WithParamInterface<PerfCase> {};

TEST_P(PerfThreshold, SlowStageAtThreshold) {
  gStageCost = GetParam().stageMicros;
  dispatch_.RunFrame(nullptr);
  EXPECT_EQ(log_.Count("PERF: slow plugin stage"), GetParam().lines);
}
// 8000 µs is enough for a warning and 7990 µs is not. The 16 ms game stage runs in both cases, so
// its time alone must not trigger the line.
INSTANTIATE_TEST_SUITE_P(Threshold, PerfThreshold, ::testing::Values(PerfCase{8000, 1}, PerfCase{7990, 0}),
                         [](const auto& info) { return "stage" + std::to_string(info.param.stageMicros) + "us"; });

TEST_F(FrameDispatchTest, PerfLineNamesStageAndAtMostOncePerSecond) {
  gStageCost = 9000;
  dispatch_.RunFrame(nullptr);
  // The frames run at ticks 100000, 100999 and 101000. The second is silent and must not restart
  // the interval, or the third would be silent too.
  clock_.tick += 999;
  dispatch_.RunFrame(nullptr);
  EXPECT_EQ(log_.Count("PERF: slow plugin stage"), 1u);
  clock_.tick += 1;
  dispatch_.RunFrame(nullptr);
  EXPECT_EQ(log_.Count("PERF: slow plugin stage"), 2u);
  EXPECT_EQ(log_.Count("[WRN]PERF: slow plugin stage 'Slow' 9.0 ms (game frame 16.0 ms)"), 2u);
}

TEST(FrameStagesTable, OrderLabelsAndGuardsAreFixed) {
  struct Row {
    const char* fault;
    const char* timing;
    bool accumulate;
  };
  // clang-format off
  const Row expected[] = {
    {"PokeIfNotPresenting", nullptr, true},
    {nullptr, nullptr, true},
    {"PreGameProcess", "PreGameProcess", true},
    {nullptr, "game", false},
    {nullptr, nullptr, true},
    {"FlushDeferredSends", "DeferredSends", true},
    {"HelloHandler::Tick", "HelloHandler", true},
    {"OnGameProcess", "ActorManager", true},
    {"GtaPatches::OnFrame", "GtaPatches", true},
    {"PeerSync::Tick", "PeerSync", true},
    {"LagCompClient::Tick", "LagCompClient", true},
    {"ObjectStreamer::Tick", "ObjectStreamer", true},
    {"HandlingManager::Tick", "HandlingManager", true},
    {"NotificationManager::Tick", "Notifications", true},
    {"CutsceneManager::Tick", "Cutscene", true},
    {"ClothesManager::Tick", "Clothes", true},
    {"SampDialog::Tick", "SampDialog", true},
    {"WorldTexture::Tick", "WorldTexture", true},
    {"WorldScreen::Tick", "WorldScreen", true},
    {"ModelPreview::OnGameProcess", "ModelPreview", true},
    {"AssetManager::OnGameProcess", "AssetManager", true},
    {"PedHitCol::Tick", "PedHitCol", true},
    {"RadioManager::Tick", "RadioManager", true},
    {"HitSound::Tick", "HitSound", true},
    {"PumpBrowserRuntime", nullptr, true},
    {"NuiManager::Tick", "NuiManager", true},
    {"Loadscreen::Tick", nullptr, true},
  };
  // clang-format on
  const auto stages = FrameStages();
  // Has to be an ASSERT: the loop indexes expected by the size of stages.
  ASSERT_EQ(stages.size(), std::size(expected));
  auto str = [](const char* s) { return s ? std::string(s) : std::string("<none>"); };
  for (size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(stages[i].number, i + 1);
    EXPECT_EQ(str(stages[i].faultLabel), str(expected[i].fault));
    EXPECT_EQ(str(stages[i].timingLabel), str(expected[i].timing));
    EXPECT_EQ(stages[i].accumulate, expected[i].accumulate);
    EXPECT_NE(stages[i].run, nullptr);
  }
}

}  // namespace
}  // namespace qv::core
