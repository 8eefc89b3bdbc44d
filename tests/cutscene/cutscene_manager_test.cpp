// The cutscene player over a simulated game: the refusal order, the load and
// play state machine with its timers, the reports, the skip-check patch, the
// focus loss and the command's decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cutscene/cutscene_fixture.h"
#include "wire/bitstream.h"

namespace qv::test {
namespace {

using namespace cutscene_sim;

// Members are built top to bottom, so the log capture and the simulated game exist before the
// player and outlive it. Tests that loop over cases build a second sim and player per case; the
// new sim clears the shared statics, so each case counts only its own reports.
class CutsceneManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { mgr.Init(); }

  // Play, then load and start: the scene is playing.
  void PlayToPlaying(const std::string& name = "SWEET1A", uint32_t maxMs = 0, bool cameraPath = true) {
    mgr.Play(name, 0, 0, 0, 0, maxMs);
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on with a
    // scene that is not playing.
    ASSERT_EQ(mgr.State(), CutsceneState::kLoading);
    sim.StreamCast();
    sim.SetLoaded(cameraPath);
    // One tick is enough to go from loading to playing once the cast has clumps and the load
    // status is 2. It also sends the start report, so callers find one report already stored.
    mgr.Tick();
    ASSERT_EQ(mgr.State(), CutsceneState::kPlaying);
  }

  LogCapture log;
  CutsceneSim sim;
  CutsceneManager mgr{Deps()};
};

// Several rows break two rules at once and expect the status of the check that comes first.
// Together they fix the order: disabled, bad name, busy, no ped.
TEST_F(CutsceneManagerTest, RefusalsGoInOrderAndTheFirstFailedCheckWins) {
  struct Case {
    const char* what;
    std::function<void(CutsceneSim&, CutsceneManager&)> arrange;
    std::string name;
    CutsceneStatus status;
  };
  const Case cases[] = {
      {"disabled beats a bad name", [](CutsceneSim&, CutsceneManager& m) { Settings()["cutscenes"] = "0"; m.Init(); },
       "A-B", CutsceneStatus::kDisabled},
      {"empty name", nullptr, "", CutsceneStatus::kBadName},
      {"eight characters", nullptr, "abcdefgh", CutsceneStatus::kBadName},
      {"a hyphen beats busy",
       [](CutsceneSim& s, CutsceneManager&) { s.Mem().PokeValue<int32_t>(kLoadStatus, 1); }, "A-B",
       CutsceneStatus::kBadName},
      {"game loading", [](CutsceneSim& s, CutsceneManager&) { s.Mem().PokeValue<int32_t>(kLoadStatus, 1); }, "X",
       CutsceneStatus::kBusy},
      {"game processing beats no ped",
       [](CutsceneSim& s, CutsceneManager&) {
         // Both busy and not-ready hold here, and busy has to win.
         s.Mem().PokeValue<uint8_t>(kProcessing, 1);
         s.findPed.Returns(0);
       },
       "X", CutsceneStatus::kBusy},
      {"no ped", [](CutsceneSim& s, CutsceneManager&) { s.findPed.Returns(0); }, "X", CutsceneStatus::kNotReady},
      {"not in cuts.img",
       [](CutsceneSim& s, CutsceneManager&) { s.os.files.files[kFolder + "/anim/cuts.img"] = Img({"OTHER.CUT"}); },
       "X", CutsceneStatus::kNotFound},
      {"a loader site differs",
       [](CutsceneSim& s, CutsceneManager&) {
         // The range takes in the usual block at 18700, and one loader site no longer holds its
         // stock value, so the player ends up with no block to load into.
         s.Occupy(1000, 19600);
         s.Mem().PokeValue<uint32_t>(0x5B1116, 301);
       },
       "X", CutsceneStatus::kNoSlots},
      {"loader faults",
       [](CutsceneSim& s, CutsceneManager&) { s.load.Does([](const char*) { throw 1; }); }, "X",
       CutsceneStatus::kLoadFaulted},
      {"loader does not start", [](CutsceneSim& s, CutsceneManager&) { s.loaderStarts = false; }, "X",
       CutsceneStatus::kLoadFaulted},
      {"cast past the 312..319 block",
       [](CutsceneSim& s, CutsceneManager&) {
         // With these ids taken the player falls back to the eight ids from 312. Model 320 is the
         // first one past them, which is only found out once the loader has filled the cast
         // tables.
         s.Occupy(1000, 19600);
         s.cast = {{1, "csplay"}, {320, "extra"}};
       },
       "X", CutsceneStatus::kNoSlots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutsceneSim s;
    CutsceneManager m{Deps()};
    m.Init();
    // The arrangement runs after Init, which is why the disabled row calls Init once more after
    // changing its setting.
    if (c.arrange) c.arrange(s, m);
    m.Play(c.name, 0, 0, 0, 0, 0);
    EXPECT_EQ(m.State(), CutsceneState::kIdle);
    ASSERT_EQ(Reports().size(), 1u);
    const Report r = Decode(Reports()[0]);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.status, static_cast<uint8_t>(c.status));
    EXPECT_EQ(r.played, 0u);
    // A refusal carries no play time and has 255 where a played scene has its interior.
    EXPECT_EQ(r.interior, 255);
  }
}

// The report holds at most seven name bytes, while the log line keeps all ten, so a refused name
// can be told in full only from the log.
TEST_F(CutsceneManagerTest, ARefusedLongNameReportsItsFirstSevenUpperCaseBytes) {
  mgr.Play("abcdefghij", 0, 0, 0, 0, 0);
  const Report r = Decode(Reports().at(0));
  EXPECT_EQ(r.name, "ABCDEFG");
  EXPECT_EQ(log.Count("CutsceneManager: refused 'ABCDEFGHIJ' (bad-name)"), 1u);
}

TEST_F(CutsceneManagerTest, AFloodOfBadNamesIsReportedEachTimeAndLoggedRateLimited) {
  for (int i = 0; i < 200; ++i) mgr.Play("bad-name", 0, 0, 0, 0, 0);
  EXPECT_EQ(Reports().size(), 200u);
  // 10 + 2 = 12 lines for 200 refusals; the limit applies to the log alone, and the reports are
  // not thinned out.
  EXPECT_EQ(log.Count("refused 'BAD-NAME' (bad-name)"), 12u);  // the first 10, then the 100th and the 200th
}

TEST_F(CutsceneManagerTest, AFailedLoadIsCleanedUpInTheGame) {
  sim.loaderStarts = false;
  // This replaces the sim's own loader fake. It leaves the load status at 0, the sign of a load
  // that never started, and sets a failure byte that the player has to clear again.
  sim.load.Does([&](const char*) { sim.Mem().PokeValue<uint8_t>(kFailedBytes, 1); });
  mgr.Play("x", 0, 0, 0, 0, 0);
  EXPECT_EQ(sim.release.CallCount(), 1u);
  EXPECT_EQ(sim.afterRelease.CallCount(), 1u);
  EXPECT_EQ(sim.Mem().PeekValue<int32_t>(kLoadStatus), 0);
  EXPECT_EQ(sim.Mem().PeekValue<uint8_t>(kFailedBytes), 0);
  EXPECT_EQ(log.Count("the game's loader did not start the load - cleaned up"), 1u);
}

TEST_F(CutsceneManagerTest, APlayedSceneReportsItsStartAndItsEnd) {
  // The interior 3 expected in both reports is read from this script, so it must be in the file
  // store before Play is called.
  sim.os.files.files[kFolder + "/data/script/main.scm"] = [] {
    std::vector<uint8_t> scm(64, 0);
    const uint8_t load[] = {0xBB, 0x04, 0x04, 0x03, 0x00, 0xE4, 0x02, 0x09, 'S', 'W', 'E', 'E', 'T', '1', 'A', 0};
    std::copy(std::begin(load), std::end(load), scm.begin() + 10);
    return scm;
  }();
  mgr.Play("sweet1a", 0, 0, 0, 0, 0);
  EXPECT_EQ(mgr.SceneName(), "SWEET1A");
  sim.StreamCast();
  sim.Advance(100);
  // The cast is streamed in but the load status is still 1, so this tick must not start the scene.
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kLoading);
  sim.SetLoaded();
  mgr.Tick();
  ASSERT_EQ(mgr.State(), CutsceneState::kPlaying);
  EXPECT_EQ(sim.start.CallCount(), 1u);
  sim.Advance(2500);
  sim.finished.Returns(0);
  mgr.Tick();
  // Play time runs from the start of the scene and not from Play: the 100 ms spent loading are
  // left out.
  EXPECT_EQ(mgr.PlayedMs(), 2500u);
  sim.finished.Returns(1);
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  const auto reports = sim.DecodedReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, 0);
  EXPECT_EQ(reports[0].status, 0);
  EXPECT_EQ(reports[0].played, 0u);
  EXPECT_EQ(reports[0].name, "SWEET1A");
  EXPECT_EQ(reports[0].interior, 3);
  EXPECT_EQ(reports[1].kind, 1);
  EXPECT_EQ(reports[1].status, 0);
  EXPECT_EQ(reports[1].played, 2500u);
  EXPECT_EQ(reports[1].interior, 3);
  // The game said by itself that the scene was finished, so the player does not call the finish
  // routine on top.
  EXPECT_EQ(sim.finish.CallCount(), 0u);
  EXPECT_EQ(mgr.PlayStartTick(), 0u);
}

TEST_F(CutsceneManagerTest, APlayRequestWhileLoadingIsBusyAndLeavesTheSceneAlone) {
  mgr.Play("SWEET1A", 0, 0, 0, 0, 0);
  mgr.Play("RYDER1", 0, 0, 0, 0, 0);
  EXPECT_EQ(mgr.State(), CutsceneState::kLoading);
  EXPECT_EQ(mgr.SceneName(), "SWEET1A");
  // A load in progress has sent nothing yet, so the single report is the refusal of the second
  // request.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Decode(Reports()[0]).status, static_cast<uint8_t>(CutsceneStatus::kBusy));
  EXPECT_EQ(sim.load.CallCount(), 1u);
}

TEST_F(CutsceneManagerTest, NoCameraPathAndNoMaximumEndsAsSoonAsLoaded) {
  mgr.Play("X", 0, 0, 0, 0, 0);
  sim.StreamCast();
  // Without a camera path and with a maximum of 0 the scene would have nothing to show and no set
  // end. It counts as a failed load (kind 2): the start routine is never called, and the loaded
  // data is released once.
  sim.SetLoaded(false);
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  const Report r = Decode(Reports().at(0));
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.status, static_cast<uint8_t>(CutsceneStatus::kNoCameraPath));
  EXPECT_EQ(sim.start.CallCount(), 0u);
  EXPECT_EQ(sim.release.CallCount(), 1u);
}

TEST_F(CutsceneManagerTest, StopIsQuietWhenIdleAndReportsAnEndWhileLoading) {
  mgr.Stop(CutsceneStatus::kStopped);
  EXPECT_TRUE(Reports().empty());
  mgr.Play("X", 0, 0, 0, 0, 0);
  sim.Advance(700);
  mgr.Stop(CutsceneStatus::kStopped);
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  const Report r = Decode(Reports().at(0));
  // A stop while loading is an end (kind 1) and not a refusal, though the scene never played. The
  // 700 ms appear only in the log; the report's play time stays 0.
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.played, 0u);
  EXPECT_EQ(log.Count("stopped by the server after 700 ms while STILL LOADING"), 1u);
  EXPECT_EQ(sim.finish.CallCount(), 0u);
}

TEST_F(CutsceneManagerTest, ACastModelWithoutAClumpAbortsTheLoad) {
  mgr.Play("X", 0, 0, 0, 0, 0);
  // Every model counts as streamed in but has a null clump. The player gives up on the first tick
  // and does not wait for the load timeout.
  sim.StreamCast(false);
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  EXPECT_EQ(Decode(Reports().at(0)).status, static_cast<uint8_t>(CutsceneStatus::kLoadFaulted));
  EXPECT_EQ(log.Count("is streamed in but has NO clump"), 1u);
}

TEST_F(CutsceneManagerTest, TheGameIsPumpedWhenItDoesNotPumpAndAFaultEndsTheScene) {
  mgr.Play("X", 0, 0, 0, 0, 0);
  // No call to the update routine was planted in the game's code, so the player pumps from the
  // start, once per tick.
  EXPECT_TRUE(mgr.PumpUpdate());
  mgr.Tick();
  EXPECT_EQ(sim.update.CallCount(), 1u);
  // The throw stands in for a fault inside the game's routine. The player has to catch it and end
  // the scene, or it would escape from Tick into the test.
  sim.update.Does([] { throw 1; });
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  EXPECT_EQ(Decode(Reports().at(0)).status, static_cast<uint8_t>(CutsceneStatus::kLoadFaulted));
  EXPECT_EQ(log.Count("the game's cutscene update FAULTED"), 1u);
}

TEST_F(CutsceneManagerTest, PumpingIsTakenOverOnlyAfter1500MsWithTheWholeCastLoaded) {
  // The call is planted before Play, because the player already has its answer on who pumps when
  // Play returns.
  sim.PlantUpdateCall();
  mgr.Play("X", 0, 0, 0, 0, 0);
  EXPECT_FALSE(mgr.PumpUpdate());
  sim.StreamCast();
  sim.Advance(1500);
  // At exactly 1500 ms the game is still trusted to pump; 1501 ms is the first moment that counts
  // as too long.
  mgr.Tick();
  EXPECT_FALSE(mgr.PumpUpdate());
  sim.Advance(1);
  mgr.Tick();
  EXPECT_TRUE(mgr.PumpUpdate());
  // The tick that takes the pumping over does not pump yet; the first update call comes with the
  // next tick.
  EXPECT_EQ(sim.update.CallCount(), 0u);
  mgr.Tick();
  EXPECT_EQ(sim.update.CallCount(), 1u);
  EXPECT_EQ(log.Count("taking the pumping over"), 1u);
}

TEST_F(CutsceneManagerTest, ALoadThatNeverFinishesTimesOutAfter30Seconds) {
  mgr.Play("X", 0, 0, 0, 0, 0);
  // The limit is exclusive: at 30000 ms the scene is still loading, at 30001 ms it has timed out.
  sim.Advance(30000);
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kLoading);
  sim.Advance(1);
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  EXPECT_EQ(Decode(Reports().at(0)).status, static_cast<uint8_t>(CutsceneStatus::kLoadTimeout));
}

// The two time limits differ at the edge. A maximum of 5000 lets the scene play at 4999 ms and
// ends it at 5000, while the watchdog lets it play at 600000 ms and ends it at 600001.
TEST_F(CutsceneManagerTest, PlayEndsOnSkipMaximumAndTheWatchdog) {
  struct Case {
    const char* what;
    uint32_t maxMs;
    std::function<void(CutsceneSim&)> act;
    uint32_t advance;
    uint8_t status;
    size_t finishCalls;
  };
  const Case cases[] = {
      {"skipped", 0, [](CutsceneSim& s) { s.Mem().PokeValue<uint8_t>(kSkipped, 1); }, 10, 1, 0},
      {"maximum duration", 5000, nullptr, 5000, 2, 1},
      {"play watchdog", 0, nullptr, 600001, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutsceneSim s;
    CutsceneManager m{Deps()};
    m.Init();
    // The game must keep saying "not finished", so that only the cause under test can end the
    // scene.
    s.finished.Returns(0);
    m.Play("X", 0, 0, 0, 0, c.maxMs);
    s.StreamCast();
    s.SetLoaded();
    m.Tick();
    ASSERT_EQ(m.State(), CutsceneState::kPlaying);
    s.Advance(c.advance - 1);
    // A row with an action is ticked once, after the action. A timed row is first ticked one
    // millisecond short of its limit to show that the scene is still playing there.
    if (c.act) c.act(s);
    else {
      m.Tick();
      EXPECT_EQ(m.State(), CutsceneState::kPlaying);
      s.Advance(1);
    }
    m.Tick();
    EXPECT_EQ(m.State(), CutsceneState::kIdle);
    const auto r = s.DecodedReports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kind, 1);
    EXPECT_EQ(r[1].status, c.status);
    // The finish routine is called only when the player cuts the scene off itself; on a skip the
    // count must stay 0.
    EXPECT_EQ(s.finish.CallCount(), c.finishCalls);
  }
}

TEST_F(CutsceneManagerTest, AFocusLossEndsTheSceneAsSkippedWithoutTheFinishRoutineWhileLoading) {
  mgr.Play("X", 0, 0, 0, 0, 0);
  CutsceneManager::NotifyFocusLost();
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  const Report r = Decode(Reports().at(0));
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sim.finish.CallCount(), 0u);
  // The tick has to take the loss and not just look at it; left standing, it would end the next
  // scene as well.
  EXPECT_FALSE(core::Watchdog::Instance().TakeForegroundLost());
}

TEST_F(CutsceneManagerTest, AFocusLossWhileIdleDoesNotEndTheNextScene) {
  CutsceneManager::NotifyFocusLost();
  // An idle tick takes the loss as well. Without it the flag would still be up when the scene
  // below starts.
  mgr.Tick();
  PlayToPlaying();
  mgr.Tick();
  EXPECT_EQ(mgr.State(), CutsceneState::kPlaying);
  EXPECT_EQ(Reports().size(), 1u);
}

// All zeros means "keep the scene's own offset", yet a single non-zero coordinate is enough to
// override all three. One unusable value (not a number, infinite or too far out, such as 20001)
// drops the whole position, never just that coordinate.
TEST_F(CutsceneManagerTest, TheSceneOffsetIsOverriddenOnlyByAUsableNonZeroPosition) {
  struct Case {
    float x, y, z;
    bool overridden;
  } cases[] = {
      {0, 0, 0, false},
      {0, 0, 5.5f, true},
      {100, -200, 10, true},
      {std::numeric_limits<float>::quiet_NaN(), 1, 1, false},
      {1, std::numeric_limits<float>::infinity(), 1, false},
      {1, 1, 20001.f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    CutsceneSim s;
    CutsceneManager m{Deps()};
    m.Init();
    const float own[3] = {1.5f, 2.5f, 3.5f};
    // The scene's own offset, with values that no row asks for, so an offset left alone can be
    // told from one overwritten.
    s.Mem().Poke(kOffset, own, sizeof(own));
    m.Play("X", 0, c.x, c.y, c.z, 0);
    s.StreamCast();
    s.SetLoaded();
    m.Tick();
    ASSERT_EQ(m.State(), CutsceneState::kPlaying);
    const float got[3] = {s.Mem().PeekValue<float>(kOffset), s.Mem().PeekValue<float>(kOffset + 4),
                          s.Mem().PeekValue<float>(kOffset + 8)};
    if (c.overridden) {
      EXPECT_EQ(got[0], c.x);
      EXPECT_EQ(got[1], c.y);
      EXPECT_EQ(got[2], c.z);
    } else {
      EXPECT_EQ(got[0], 1.5f);
      EXPECT_EQ(got[1], 2.5f);
      EXPECT_EQ(got[2], 3.5f);
    }
  }
}

TEST_F(CutsceneManagerTest, TheSkipCheckIsPatchedForAnUnskippableSceneAndRevertedExactly) {
  mgr.Play("X", 1, 0, 0, 0, 0);
  // These bytes are the x86 code for "xor eax, eax; ret", which makes the skip check answer 0
  // whenever it is called.
  EXPECT_EQ(sim.Mem().Peek(kSkipCheck, 3), (std::vector<uint8_t>{0x31, 0xC0, 0xC3}));
  EXPECT_TRUE(mgr.SkipCheckPatched());
  mgr.Stop(CutsceneStatus::kStopped);
  EXPECT_EQ(sim.Mem().Peek(kSkipCheck, 3), std::vector<uint8_t>(kStockSkipBytes, kStockSkipBytes + 3));
  EXPECT_FALSE(mgr.SkipCheckPatched());
}

TEST_F(CutsceneManagerTest, ASkipCheckNotHoldingTheStockBytesIsLeftAlone) {
  // The first row already holds the patch's own bytes and still must not be taken for ours. The
  // last differs from the stock bytes in the third byte only, so all three have to be compared.
  struct Case {
    std::vector<uint8_t> found;
  } held[] = {{{0x31, 0xC0, 0xC3}}, {{0xE8, 1, 2}}, {{0xE9, 1, 2}}, {{0xEB, 5, 0x90}}, {{0x55, 0x8B, 0xEC}}, {{0xA0, 0x54, 0xF9}}};
  for (const Case& c : held) {
    CutsceneSim s;
    CutsceneManager m{Deps()};
    m.Init();
    s.Mem().Poke(kSkipCheck, c.found.data(), 3);
    m.Play("X", 1, 0, 0, 0, 0);
    // The scene is loaded all the same: a check that cannot be patched costs the "unskippable"
    // wish, not the scene.
    EXPECT_EQ(m.State(), CutsceneState::kLoading);
    EXPECT_FALSE(m.SkipCheckPatched());
    EXPECT_EQ(s.Mem().Peek(kSkipCheck, 3), c.found);
  }
}

TEST_F(CutsceneManagerTest, ASkipCheckChangedWhileTheSceneRanIsNotWrittenBack) {
  mgr.Play("X", 1, 0, 0, 0, 0);
  sim.Mem().Poke(kSkipCheck, {0xE9, 0x11, 0x22});
  mgr.Stop(CutsceneStatus::kStopped);
  // Putting the stock bytes back would destroy the other module's change, so the player only gives
  // up its claim on the patch.
  EXPECT_EQ(sim.Mem().Peek(kSkipCheck, 3), (std::vector<uint8_t>{0xE9, 0x11, 0x22}));
  EXPECT_FALSE(mgr.SkipCheckPatched());
  EXPECT_EQ(log.Count("was changed by another module since"), 1u);
}

TEST_F(CutsceneManagerTest, TheLoaderByteIsSetOnlyAroundTheLoaderCall) {
  uint8_t during = 0;
  sim.load.Does([&](const char*) {
    during = sim.Mem().PeekValue<uint8_t>(kLoaderByte);
    // The replaced fake has to report a started load itself, or Play would clean up as for a
    // failed one.
    sim.Mem().PokeValue<int32_t>(kLoadStatus, 1);
  });
  mgr.Play("X", 2, 0, 0, 0, 0);
  EXPECT_EQ(during, 1);
  EXPECT_EQ(sim.Mem().PeekValue<uint8_t>(kLoaderByte), 0);
}

TEST_F(CutsceneManagerTest, AContestedSkinSlotChangedAcrossTheSceneIsReported) {
  const uint32_t info = sim.NewModelInfo(305);
  sim.Mem().PokeValue<uint32_t>(info + 4, 111);
  mgr.Play("X", 0, 0, 0, 0, 0);
  // The value at offset 4 changes from 111 to 222 while the scene is loading. The player compares
  // the slots at the end with what it saw at Play, so the change shows up when Stop runs.
  sim.Mem().PokeValue<uint32_t>(info + 4, 222);
  mgr.Stop(CutsceneStatus::kStopped);
  EXPECT_EQ(log.Count("1 of the contested model slots 300..311 changed across the cutscene (first: 305)"), 1u);
}

TEST_F(CutsceneManagerTest, TheDrawWrapperIsArmedAgain400MsIntoTheScene) {
  // One live object with one atomic, installed at the start and skipped again at the re-arm.
  SimMemory& m = sim.Mem();
  m.Map(0x0B000000, 0x1000);
  const uint32_t object = 0x0B000000, clump = 0x0B000100, atomic = 0x0B000200, late = 0x0B000300;
  m.PokeValue<uint32_t>(kObjects, object);
  m.PokeValue<int32_t>(kObjectCount, 1);
  m.PokeValue<uint32_t>(object + 0x18, clump);
  m.PokeValue<int16_t>(object + 0x22, 18700);
  m.PokeValue<uint8_t>(clump, 2);
  // The clump's atomics form a ring through their link fields: clump + 8 leads to atomic + 0x40,
  // which leads back to clump + 8. Without the closing link a walk over the list would not find
  // its end.
  m.PokeValue<uint32_t>(clump + 8, atomic + 0x40);
  m.PokeValue<uint32_t>(atomic + 0x40, clump + 8);
  m.PokeValue<uint32_t>(atomic + 0x48, 0x7491C0);
  Settings()["cutscene_vanilla_render"] = "0";
  PlayToPlaying();
  EXPECT_EQ(CastDraw().count, 1u);
  // An atomic created after the start joins at the re-arm.
  m.PokeValue<uint32_t>(atomic + 0x40, late + 0x40);
  m.PokeValue<uint32_t>(late + 0x40, clump + 8);
  m.PokeValue<uint32_t>(late + 0x48, 0x7491C0);
  sim.finished.Returns(0);
  sim.Advance(400);
  mgr.Tick();
  // At exactly 400 ms nothing is armed again yet; that happens at 401 ms.
  EXPECT_EQ(CastDraw().count, 1u);
  sim.Advance(1);
  mgr.Tick();
  // Two and not three: the first atomic is already wrapped and must not be entered twice, or its
  // wrapper would be saved as the value to restore.
  EXPECT_EQ(CastDraw().count, 2u);
  mgr.Stop(CutsceneStatus::kStopped);
  EXPECT_EQ(CastDraw().count, 0u);
  EXPECT_EQ(m.PeekValue<uint32_t>(atomic + 0x48), 0x7491C0u);
  // The late atomic gets its pointer back as well, though it joined after the start.
  EXPECT_EQ(m.PeekValue<uint32_t>(late + 0x48), 0x7491C0u);
}

TEST_F(CutsceneManagerTest, AutomaticScreenshotsAreTakenEvery45FramesUpTo540) {
  Settings()["cutscene_auto_shot"] = "1";
  Settings()["cutscene_probes"] = "0";
  sim.finished.Returns(0);
  PlayToPlaying();
  std::vector<int> frames;
  // The clock stands still in this loop, so the shots are spaced by ticks and not by time. The
  // first comes on the 45th tick after the start, the last on the 540th, 540 / 45 = 12 in all.
  for (int f = 1; f <= 700; ++f) {
    const int before = Shots();
    mgr.Tick();
    if (Shots() != before) frames.push_back(f);
  }
  std::vector<int> want;
  for (int f = 45; f <= 540; f += 45) want.push_back(f);
  EXPECT_EQ(frames, want);
  ShotsEnabled() = false;
}

TEST_F(CutsceneManagerTest, TheCommandDecodesPlayAndStopAndDropsAnOverlongName) {
  // Writes a play command in wire order: action 0, name length, name, then the flags byte, three
  // position floats and the maximum in milliseconds. With full false it stops after the name.
  auto play = [](const std::string& name, bool full) {
    RakNet::BitStream bs;
    bs.Write(uint8_t{0});
    bs.Write(static_cast<uint8_t>(name.size()));
    bs.Write(name.data(), static_cast<uint32_t>(name.size()));
    if (full) {
      bs.Write(uint8_t{0});
      bs.Write(0.f);
      bs.Write(0.f);
      bs.Write(0.f);
      bs.Write(uint32_t{0});
    }
    return bs;
  };
  RakNet::BitStream longName = play(std::string(33, 'A'), true);
  mgr.OnCutsceneRpc(longName);
  // A name of 33 bytes is dropped while decoding and draws no report, unlike a name of eight
  // characters, which reaches Play and is refused there.
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(sim.load.CallCount(), 0u);
  RakNet::BitStream shortMsg = play("sweet1a", false);  // the numbers missing read as 0
  mgr.OnCutsceneRpc(shortMsg);
  EXPECT_EQ(mgr.State(), CutsceneState::kLoading);
  EXPECT_EQ(mgr.SceneName(), "SWEET1A");
  RakNet::BitStream stop;
  stop.Write(uint8_t{1});
  mgr.OnCutsceneRpc(stop);
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  EXPECT_EQ(Decode(Reports().at(0)).status, 2);
}

TEST_F(CutsceneManagerTest, ShutdownEndsTheSceneWithoutAReportAndPutsEverythingBack) {
  mgr.Play("X", 1, 0, 0, 0, 0);
  // The patch has to be in place first, or the checks after Shutdown would pass without anything
  // having been put back.
  ASSERT_TRUE(mgr.LoaderPatch().IsApplied());
  mgr.Shutdown();
  EXPECT_EQ(mgr.State(), CutsceneState::kIdle);
  EXPECT_TRUE(Reports().empty());
  EXPECT_FALSE(mgr.LoaderPatch().IsApplied());
  for (const LoaderPatchSite& s : LoaderPatchSites(18700, 20, 0)) EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(s.address), s.expected) << s.name;
  EXPECT_EQ(sim.Mem().Peek(kSkipCheck, 3), std::vector<uint8_t>(kStockSkipBytes, kStockSkipBytes + 3));
  // Not ready any more: commands do nothing.
  RakNet::BitStream bs;
  bs.Write(uint8_t{0});
  bs.Write(uint8_t{1});
  bs.Write('X');
  mgr.OnCutsceneRpc(bs);
  // The one call is from the Play at the top; the well-formed command after Shutdown must not add
  // a second.
  EXPECT_EQ(sim.load.CallCount(), 1u);
}

}  // namespace
}  // namespace qv::test
