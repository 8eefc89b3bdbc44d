// The apply pipeline against a recording game: APPLY refusals, the frame
// budget, retries and give-ups, lazy parking, vehicle bindings with their
// results, clone release, and the WorldVehicleAdd observer.
#include <gtest/gtest.h>

#include "assets/apply_test_support.h"
#include "support/no_access_page.h"

namespace {

using namespace qv::test;
using qv::assets::rw::ModelCategory;
using qv::assets::rw::RefreshResult;

// Sends APPLY messages to a manager that works on a fake game, steps frames by hand and compares
// three records: the answers sent, the game calls made and the lines logged. Apply either refuses
// at once or queues, and Frame runs what is queued. Time moves when a test changes os.tick or
// os.perfCounter, so retry delays and budgets are exact. Assets 10, 11 and 12 are cached up front,
// and models 7, 8, 411 and 1337 have a category, which decides whether an apply ends in ped,
// vehicle or object art.
class ApplyTest : public ApplyFixture {
 protected:
  void SetUp() override {
    ApplyFixture::SetUp();
    StartWithGame();
    CacheAsset(10, 1);  // dff
    CacheAsset(11, 2);  // txd
    CacheAsset(12, 3);  // col
    // Empties the sender, so the first Results() in a test holds that test's own answers and
    // nothing sent during setup.
    Results();
    game.categories = {{7, ModelCategory::kPed}, {8, ModelCategory::kPed}, {411, ModelCategory::kVehicle},
                       {1337, ModelCategory::kObject}};
  }
};

// One APPLY that must be turned down. The name becomes the test's name, and hint reaches the wire
// for mode 1 only, because Apply leaves it out of the other layout.
struct Refusal {
  const char* name;
  uint8_t mode;
  uint32_t target, dff, txd, hint, col;
  const char* customModels;
  Result expected;
};

class ApplyRefusals : public ApplyTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ApplyRefusals, AnswerFailureAndQueueNothing) {
  const Refusal& c = GetParam();
  config.Set("custom_models", c.customModels);
  Apply(c.mode, c.target, c.dff, c.txd, c.hint, c.col);
  // No Frame has run, so the answer must come from inside OnApply itself.
  EXPECT_EQ(Results(), std::vector<Result>{c.expected});
  EXPECT_EQ(mgr->QueuedApplies(), 0u);
}

// Each row breaks one condition. The expected answer echoes mode and target and leaves ok, model
// and extra at zero. Vehicle ids 0 and 2000 lie just outside the accepted range, whose ends 1 and
// 1999 are bound in the WorldVehicleAdd test.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyRefusals,
    ::testing::Values(
        Refusal{"UnknownMode", 2, 411, 10, 11, 0, 0, "1", {2, 411, 0, 0, 0}},
        Refusal{"GlobalCollisionNotCached", 0, 7, 10, 11, 0, 99, "1", {0, 7, 0, 0, 0}},
        Refusal{"CustomModelsOff", 0, 7, 10, 11, 0, 0, "0", {0, 7, 0, 0, 0}},
        Refusal{"NothingCached", 0, 7, 98, 99, 0, 0, "1", {0, 7, 0, 0, 0}},
        Refusal{"VehicleIdZero", 1, 0, 10, 11, 411, 0, "1", {1, 0, 0, 0, 0}},
        Refusal{"VehicleIdPastSampsRange", 1, 2000, 10, 11, 411, 0, "1", {1, 2000, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyTest, RestoreIsQueuedEvenWithCustomModelsOff) {
  config.Set("custom_models", "0");
  // A zero dff and txd make this a restore. It has to get through with custom models off, or a
  // vehicle could not return to its own look after the setting changes.
  Apply(1, 5, 0, 0, 411);
  EXPECT_TRUE(Results().empty());
  EXPECT_EQ(mgr->QueuedApplies(), 1u);
  Frame();
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 5, 1, 0, 0}}));
}

TEST_F(ApplyTest, BudgetRunsOneSlowApplyPerFrameInOrderAndZeroRunsAll) {
  // One art call costs more than the 8 ms budget, so each frame stops after a single apply: 7,
  // then 8, then 1337.
  game.onArt = [&] { os.perfCounter += 10000; };  // 10 ms each
  config.Set("asset_apply_budget_ms", "8");
  for (uint32_t m : {7u, 8u, 1337u}) Apply(0, m, 10, 11);
  Frame();
  // The whole call list is compared, which shows that model 8 was not even loaded in the first
  // frame.
  EXPECT_EQ(game.calls, (std::vector<std::string>{"load 7", "pedArt 7"}));
  Frame();
  Frame();
  EXPECT_EQ(game.Count("pedArt 8"), 1);
  EXPECT_EQ(game.calls.back(), "objectArt 1337");
  EXPECT_EQ(Results().size(), 3u);

  game.calls.clear();
  // A budget of zero means no limit: the same three applies still cost 10 ms each, yet one frame
  // must finish them all.
  config.Set("asset_apply_budget_ms", "0");
  for (uint32_t m : {7u, 8u, 1337u}) Apply(0, m, 10, 11);
  // With sameArt true the applies would succeed without any art call, and the counts below would
  // be zero.
  game.sameArt = false;
  Frame();
  EXPECT_EQ(game.Count("pedArt"), 2);
  EXPECT_EQ(game.Count("objectArt"), 1);
  EXPECT_EQ(mgr->QueuedApplies(), 0u);
}

TEST_F(ApplyTest, SeatedPlayerDefersOnceAndGivesUpOnTheHundredTwentyFirstTry) {
  game.vehicles[3] = 0x6000;
  game.models[0x6000] = 411;
  // The player sits in a vehicle of model 411, so a global apply to that model has to wait.
  game.seatedIn = 0x6000;
  Apply(0, 411, 10, 11);
  // The loop goes on past the give-up. Counts of one therefore also show that neither the log
  // lines nor the failure answer repeat once the apply has been dropped.
  for (int i = 0; i < 130; ++i) {
    Frame();
    os.tick += 500;
  }
  EXPECT_EQ(log.Count("GLOBAL apply deferred - exit the vehicle to apply"), 1u);
  EXPECT_EQ(log.Count("GLOBAL apply gave up - still seated after timeout"), 1u);
  EXPECT_EQ(Results(), (std::vector<Result>{{0, 411, 0, 0, 0}}));
  EXPECT_EQ(game.Count("vehicleArt"), 0);
}

TEST_F(ApplyTest, UnloadableVehicleModelGivesUp) {
  game.loads = false;
  Apply(0, 411, 10, 11);
  // A retry waits its whole delay and not a tick longer.
  Frame();
  // The count is kept instead of a fixed number, because the test only cares whether a later frame
  // asks again, not how often one try asks.
  const int tried = game.Count("load 411");
  ASSERT_GT(tried, 0);
  os.tick += qv::assets::kApplyRetryMs - 1;
  Frame();
  EXPECT_EQ(game.Count("load 411"), tried);
  os.tick += 1;
  Frame();
  EXPECT_GT(game.Count("load 411"), tried);
  // Enough further frames to use up the remaining tries; the single answer arrives only at the
  // give-up.
  for (int i = 0; i < 130; ++i) {
    Frame();
    os.tick += 500;
  }
  EXPECT_EQ(log.Count("GLOBAL apply model 411 gave up - model never loaded"), 1u);
  EXPECT_EQ(Results(), (std::vector<Result>{{0, 411, 0, 0, 0}}));
}

TEST_F(ApplyTest, HeadroomKeepsTheReserveFreeToTheByte) {
  // Two 64-byte files need three times their size, with the reserve left over.
  const uint64_t enough = 3 * (64 + 64) + qv::assets::kApplyReserveBytes;
  // The need is 3 * 128 = 384 bytes plus the reserve. One byte less must refuse and the exact
  // amount must pass, so the comparison cannot drift by one unnoticed.
  const struct {
    uint64_t largestFree;
    bool applied;
  } rows[] = {{enough - 1, false}, {enough, true}};
  for (const auto& row : rows) {
    FakeSpace::largestFree = row.largestFree;
    // Without this step the second row could be judged by the snapshot taken for the first one,
    // with the old free size.
    os.tick += qv::core::kMemSnapshotMaxAgeMs;  // a fresh walk
    // The log keeps growing over both rows, so each row compares the increase and not the total.
    const size_t refusedBefore = log.Count("APPLY refused - out of address space");
    game.calls.clear();
    Apply(0, 7, 10, 11);
    Frame();
    const std::vector<Result> results = Results();
    // Stops here if there is no answer, since the next line indexes the first element.
    ASSERT_EQ(results.size(), 1u) << row.largestFree;
    EXPECT_EQ(results[0].ok, row.applied ? 1 : 0) << row.largestFree;
    EXPECT_EQ(game.Count("pedArt 7"), row.applied ? 1 : 0) << row.largestFree;
    EXPECT_EQ(log.Count("APPLY refused - out of address space") - refusedBefore, row.applied ? 0u : 1u)
        << row.largestFree;
  }
}

TEST_F(ApplyTest, LazyModelAnswersAtOnceAndAppliesOnTheFirstRequestOnly) {
  config.Set("lazy_models", "1");
  Apply(0, 7, 10, 11);
  Frame();
  // Success is reported while the art is still unbuilt: the apply is parked and the request hook
  // installed.
  EXPECT_EQ(Results(), (std::vector<Result>{{0, 7, 1, 7, 0}}));
  EXPECT_EQ(game.Count("hook"), 1);
  EXPECT_EQ(game.Count("pedArt"), 0);
  EXPECT_EQ(mgr->ParkedApplies(), 1u);
  // Another thread's request is not acted on.
  os.threadId = 1;
  EXPECT_FALSE(mgr->WantsModelRequests());
  // Back on the thread whose requests count, with the same apply still parked.
  os.threadId = 4242;
  ASSERT_TRUE(mgr->WantsModelRequests());
  game.loaded.insert(7);
  mgr->OnModelRequested(7);
  // The first request takes the apply out of the parked list, so this second one finds nothing to
  // do and the art is built once.
  mgr->OnModelRequested(7);
  EXPECT_EQ(game.Count("pedArt 7"), 1);
  // With nothing parked the answer is false even on the right thread.
  EXPECT_FALSE(mgr->WantsModelRequests());
  EXPECT_EQ(mgr->ParkedApplies(), 0u);
}

TEST_F(ApplyTest, AFaultInTheRequestModelHooksWorkIsCaughtAndLaterAppliesRun) {
  NoAccessPage page;
  ASSERT_TRUE(page.Ok());
  config.Set("lazy_models", "1");
  Apply(0, 7, 10, 11);
  Frame();
  Results();
  os.threadId = 4242;
  ASSERT_TRUE(mgr->WantsModelRequests());
  game.loaded.insert(7);
  // Reading the no-access page raises a real access violation in the middle of the art call. The
  // volatile read keeps the compiler from dropping it.
  game.onArt = [&] { (void)*reinterpret_cast<volatile const uint8_t*>(page.Address()); };
  mgr->OnModelRequestedGuarded(7);  // inside the game's RequestModel: must come back
  EXPECT_EQ(log.Count("a fault in the RequestModel hook's work for model 7 was caught"), 1u);
  // The next apply is not blocked by the one the fault cut short.
  game.onArt = nullptr;
  // With lazy models off, the next apply runs directly in Frame and not through the hook.
  config.Set("lazy_models", "0");
  Apply(0, 8, 10, 11);
  Frame();
  EXPECT_EQ(game.Count("pedArt 8"), 1);
}

TEST_F(ApplyTest, SameArtIsNotRebuilt) {
  game.sameArt = true;
  Apply(0, 411, 10, 11);
  Apply(0, 7, 10, 11);
  Frame();
  EXPECT_EQ(game.Count("vehicleArt") + game.Count("pedArt"), 0);
  // Skipping the rebuild still counts as success and names the target model.
  EXPECT_EQ(Results(), (std::vector<Result>{{0, 411, 1, 411, 0}, {0, 7, 1, 7, 0}}));
}

TEST_F(ApplyTest, CurrentDictionaryIsRestoredWhenAnApplyThrows) {
  // The art call leaves another dictionary current and then throws an int, which a handler for
  // std::exception alone would let escape from Frame.
  game.onArt = [&] {
    game.currentTxd = 0x1234;
    throw 1;
  };
  Apply(0, 7, 10, 11);
  Frame();
  // Exactly one set is recorded, and it is not the 0x1234 left behind by the failed call.
  EXPECT_EQ(game.txdSets, (std::vector<uint32_t>{0x7777}));
  EXPECT_FALSE(mgr->Applying());
}

// The result is what the first refresh returns, while refreshes counts all calls, including one
// made to undo the change.
struct InstanceCase {
  const char* name;
  RefreshResult result;
  bool lines;
  Result expected;
  int refreshes;
};
class VehicleInstance : public ApplyTest, public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(VehicleInstance, RefreshResultBecomesItsAnswer) {
  const InstanceCase& c = GetParam();
  game.vehicles[5] = 0x6000;
  game.models[0x6000] = 411;
  game.hasLines = c.lines;
  int n = 0;
  // Only the first call gives the row's result. Later ones succeed, so an undo in the second call
  // goes through.
  game.refresh = [&](uint32_t, int32_t) { return n++ == 0 ? c.result : RefreshResult::kRefreshed; };
  Apply(1, 5, 10, 11, 411);
  Frame();
  EXPECT_EQ(Results(), std::vector<Result>{c.expected});
  EXPECT_EQ(game.Count("refresh"), c.refreshes);
}

// Extra is 1 only when the vehicle was rebuilt at once. Occupied and NotLoaded still answer ok
// with extra 0, because the re-skin is deferred. The last three fail but still name clone 19999. A
// refresh that succeeds without lines is taken back, hence two calls and a failure.
INSTANTIATE_TEST_SUITE_P(
    Table, VehicleInstance,
    ::testing::Values(InstanceCase{"Refreshed", RefreshResult::kRefreshed, true, {1, 5, 1, 19999, 1}, 1},
                      InstanceCase{"RevertedWithoutLines", RefreshResult::kRefreshed, false, {1, 5, 0, 19999, 0}, 2},
                      InstanceCase{"Occupied", RefreshResult::kOccupied, true, {1, 5, 1, 19999, 0}, 1},
                      InstanceCase{"NotLoaded", RefreshResult::kModelNotLoaded, true, {1, 5, 1, 19999, 0}, 1},
                      InstanceCase{"Unsupported", RefreshResult::kUnsupportedClass, true, {1, 5, 0, 19999, 0}, 1},
                      InstanceCase{"Invalid", RefreshResult::kInvalidEntity, true, {1, 5, 0, 19999, 0}, 1},
                      InstanceCase{"Crashed", RefreshResult::kCrashed, true, {1, 5, 0, 19999, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyTest, RepeatWithinFifteenHundredMsDoesNotRebuildAgain) {
  game.vehicles[5] = 0x6000;
  game.models[0x6000] = 411;
  Apply(1, 5, 10, 11, 411);
  Frame();
  // At 1499 ms the repeat is skipped. One more ms below makes 1500, where a rebuild is allowed
  // again.
  os.tick += 1499;
  Apply(1, 5, 10, 11, 411);
  Frame();
  EXPECT_EQ(game.Count("refresh"), 2);  // the apply and its settle pass
  EXPECT_EQ(log.Count("rebuilt for this same skin a moment ago"), 1u);
  os.tick += 1;
  Apply(1, 5, 10, 11, 411);
  Frame();
  EXPECT_EQ(game.Count("refresh"), 3);
  EXPECT_EQ(game.Count("allocate"), 1);  // the art key reuses the clone
}

TEST_F(ApplyTest, DeferredReskinsGiveUpAtTheirLimitsOnTheThirtyFrameCadence) {
  game.vehicles[5] = 0x6000;
  game.models[0x6000] = 411;
  game.vehicles[6] = 0x7000;
  game.models[0x7000] = 411;
  // The result depends on the vehicle's address, so both kinds of deferral run side by side with
  // their own limits.
  game.refresh = [](uint32_t v, int32_t) {
    return v == 0x6000 ? RefreshResult::kOccupied : RefreshResult::kModelNotLoaded;
  };
  Apply(1, 5, 10, 11, 411);
  Apply(1, 6, 10, 11, 411);
  Frame();
  ASSERT_EQ(mgr->DeferredReskins().size(), 2u);
  for (int i = 0; i < 29; ++i) Frame();
  EXPECT_EQ(game.Count("refresh"), 2);  // the first tries only
  Frame();
  EXPECT_EQ(game.Count("refresh"), 4);  // the 30th frame with a list retries both
  // This gives 1250 retry rounds, more than both the 40 tries for a model that is not loaded and
  // the 1200 for an occupied vehicle.
  for (int i = 0; i < 30 * 1250; ++i) Frame();
  EXPECT_EQ(log.Count("giving up on deferred re-skin (veh=6, clone=19999) - still ModelNotLoaded after 40 attempts"), 1u);
  EXPECT_EQ(log.Count("giving up on deferred re-skin (veh=5, clone=19999) - still Occupied (someone is sitting in it, "
                      "or getting in/out) after 1200 attempts"),
            1u);
  EXPECT_TRUE(mgr->DeferredReskins().empty());
}

TEST_F(ApplyTest, RestoreKeepsASharedCloneAndReleasesItOnceNothingWearsIt) {
  for (uint16_t id : {5, 6}) {
    game.vehicles[id] = 0x6000u + id;
    game.models[0x6000u + id] = 411;
  }
  Apply(1, 5, 10, 11, 411);
  Apply(1, 6, 10, 11, 411);
  Frame();
  // Both vehicles use the same dff, txd and base model, so they must share one clone.
  ASSERT_EQ(game.Count("allocate"), 1);
  Apply(1, 5, 0, 0, 411);
  Frame();
  // Vehicle 6 still wears the clone, so it must survive this wait and stay available for reuse.
  os.tick += 5000;
  Frame();
  EXPECT_EQ(game.Count("release"), 0);
  EXPECT_EQ(mgr->ArtKeyClones().size(), 1u);
  game.vehicleModelsInUse.insert(19999);  // still worn while the restore waits
  Apply(1, 6, 0, 0, 411);
  Frame();
  os.tick += 5000;
  Frame();
  EXPECT_EQ(game.Count("release"), 0);
  // No binding is left, so the clone can no longer be reused, but its release waits while the game
  // still reports the model in use.
  EXPECT_TRUE(mgr->ArtKeyClones().empty());
  game.vehicleModelsInUse.clear();
  os.tick += 5000;
  Frame();
  EXPECT_EQ(game.calls.back(), "release 19999");
  // One more wait shows that the clone is not released a second time.
  os.tick += 5000;
  Frame();
  EXPECT_EQ(game.Count("release"), 1);
}

TEST_F(ApplyTest, WorldVehicleAddEnsuresBoundClonesForIdsOneToTwoThousand) {
  // Bound while not streamed in: the binding waits.
  Apply(1, 1, 10, 11, 411);
  Apply(1, 1999, 10, 11, 411);
  Frame();
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 1, 1, 19999, 0}, {1, 1999, 1, 19999, 0}}));
  // Of these ids only 1 and 1999 are bound and in range; 0, 2000 and 2001 must cause no ensure
  // call.
  for (uint16_t id : {0, 1, 1999, 2000, 2001}) {
    AssetWire w;
    w.u16(id).u32(0);
    Feed([&](RakNet::BitStream& bs) { mgr->OnWorldVehicleAdd(bs); }, w.b);
  }
  EXPECT_EQ(game.Count("ensure 19999"), 3);  // the second apply's reuse, then ids 1 and 1999
  game.ensureClone = false;
  Feed([&](RakNet::BitStream& bs) { mgr->OnWorldVehicleAdd(bs); }, AssetWire().u16(1).b);
  EXPECT_EQ(log.Count("WorldVehicleAdd 1 - clone 19999 not usable"), 1u);
  // One byte cannot hold the 16-bit id, so the count below stays at 4: the three from before and
  // the failed ensure.
  Feed([&](RakNet::BitStream& bs) { mgr->OnWorldVehicleAdd(bs); }, AssetWire().u8(1).b);  // short: nothing
  EXPECT_EQ(game.Count("ensure"), 4);
}

}  // namespace
