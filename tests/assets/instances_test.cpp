// Per-instance clones: one clone per art, repeats, refusals, clears with the
// outfit fallback, the SetPlayerSkin decisions, the 32/44 rewrites over the
// real bindings, the clone cap and the release of an unworn ped clone.
#include <gtest/gtest.h>

#include "assets/asset_manager.h"
#include "assets/clone_lookup.h"
#include "assets/instance_test_support.h"

namespace {

using namespace qv::test;
using qv::assets::AssetManager;

class InstancesTest : public InstanceFixture {
 protected:
  void SetUp() override {
    InstanceFixture::SetUp();
    StartInstances();
  }
  int32_t SkinOf(uint16_t player) {
    const auto& b = mgr->SkinBindings();
    return b.count(player) ? b.at(player) : 0;
  }
  bool Suppressed() { return qv::network::RpcManager::Instance().suppressCurrent; }
};

TEST_F(InstancesTest, OneArtForTwoPlayersMakesOneClone) {
  Instance(2, 3, 10, 11, 170);
  Instance(2, 7, 10, 11, 170);
  EXPECT_EQ(pedGame.Count("allocate"), 1);
  EXPECT_EQ(pedGame.Count("pedArt 19999"), 1);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 3, 1, 19999, 0}, {1, 7, 1, 19999, 0}}));
  EXPECT_EQ(SkinOf(3), 19999);
  EXPECT_EQ(SkinOf(7), 19999);
  EXPECT_EQ(mgr->InstanceCloneCount(), 1u);
}

TEST_F(InstancesTest, RepeatLogsOncePerThirtySecondsAndSucceeds) {
  const std::string line = "AssetManager: player 3 is already wearing clone 19999 - ignoring the repeated apply";
  Instance(2, 3, 10, 11, 170);
  Results();
  Instance(2, 3, 10, 11, 170);
  Instance(2, 3, 10, 11, 170);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 3, 1, 19999, 0}, {1, 3, 1, 19999, 0}}));
  EXPECT_EQ(log.Count(line), 1u);
  // An object repeat has its own timer.
  Instance(1, 5, 10, 11, 1337);
  Instance(1, 5, 10, 11, 1337);
  EXPECT_EQ(log.Count("object 5 is already wearing clone"), 1u);
  os.tick += 30000;
  Instance(2, 3, 10, 11, 170);
  EXPECT_EQ(log.Count(line), 2u);
  EXPECT_EQ(pedGame.Count("allocate"), 2);
}

struct InstanceRefusal {
  const char* name;
  uint8_t kind;
  uint32_t target, hint;
  const char* line;  // empty: refused without a line
};
class InstanceRefusals : public InstancesTest, public ::testing::WithParamInterface<InstanceRefusal> {};

TEST_P(InstanceRefusals, AnswerFailureWithoutAClone) {
  const InstanceRefusal& c = GetParam();
  Instance(c.kind, c.target, 10, 11, c.hint);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, c.target, 0, 0, 0}}));
  EXPECT_EQ(pedGame.Count("allocate"), 0);
  if (c.line[0] != '\0') {
    EXPECT_EQ(log.Count(c.line), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceRefusals,
    ::testing::Values(
        InstanceRefusal{"ObjectHintZero", 1, 5, 0, "needs the parent model id in the apply (modelHint)"},
        InstanceRefusal{"HintPastTheModelRange", 2, 5, 20000, "needs the parent model id in the apply (modelHint)"},
        InstanceRefusal{"WeaponOnAVehicleModel", 3, 4, 411,
                "instance APPLY for weapon of player 4 refused - model 411 is not a weapon of player model"},
        InstanceRefusal{"SkinOnAnObjectModel", 2, 4, 1337, "player 4 refused - model 1337 is not a player model"},
        InstanceRefusal{"PlayerPastSampsIds", 2, 1001, 170,
                "instance APPLY for player 1001 refused - the entity id is out of range"},
        InstanceRefusal{"ObjectIdPastTheBound", 1, 4096, 1337,
                "instance APPLY for object 4096 refused - the entity id is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstancesTest, FailedStepsReleaseTheClone) {
  sa.txdOk = false;
  Instance(2, 3, 10, 11, 170);
  EXPECT_EQ(log.Count("could not get its own TXD slot"), 1u);
  EXPECT_EQ(pedGame.calls.back(), "release 19999");
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 3, 0, 0, 0}}));
  EXPECT_EQ(mgr->InstanceCloneCount(), 0u);
  EXPECT_TRUE(mgr->ArtKeyClones().empty());
}

TEST_F(InstancesTest, ClearFallsBackToTheOutfitClone) {
  ASSERT_TRUE(mgr->BindOutfitClone(3, 15000));
  Instance(2, 3, 10, 11, 170);  // an APPLY skin replaces the outfit
  EXPECT_EQ(SkinOf(3), 19999);
  Instance(2, 3, 0, 0, 170);
  EXPECT_EQ(SkinOf(3), 15000);
  Instance(2, 7, 0, 0, 170);  // no outfit: the binding just goes
  EXPECT_EQ(SkinOf(7), 0);
  EXPECT_EQ(log.Count("AssetManager: player 3 instance skin cleared"), 1u);
  EXPECT_EQ(Results().back(), (Result{1, 7, 1, 0, 0}));
}

TEST_F(InstancesTest, OutfitBindingGivesWayToAnApplySkin) {
  Instance(2, 3, 10, 11, 170);
  EXPECT_FALSE(mgr->BindOutfitClone(3, 15000));
  EXPECT_EQ(log.Count("player 3 already wears per-instance skin model 19999"), 1u);
  EXPECT_EQ(SkinOf(3), 19999);
  EXPECT_FALSE(mgr->BindOutfitClone(4, 0));
  EXPECT_TRUE(mgr->BindOutfitClone(4, 15000));
  EXPECT_TRUE(mgr->BindOutfitClone(5, 15000));
  mgr->UnbindOutfitClone(3);  // an APPLY skin is left alone
  EXPECT_EQ(SkinOf(3), 19999);
  mgr->UnbindOutfitClone(4);
  EXPECT_EQ(SkinOf(4), 0);
  EXPECT_EQ(mgr->OutfitClones().count(15000), 1u);  // player 5 still wears it
  mgr->UnbindOutfitClone(5);
  EXPECT_TRUE(mgr->OutfitClones().empty());
}

TEST_F(InstancesTest, SetPlayerSkinForAnotherSkinPassesAndUnbinds) {
  Instance(2, 3, 10, 11, 170);
  const auto set = &AssetManager::OnSetPlayerSkin;
  EXPECT_EQ(Observe(set, U32Pair(3, 200)), U32Pair(3, 200));
  EXPECT_EQ(SkinOf(3), 0);
  EXPECT_FALSE(Suppressed());
  EXPECT_EQ(log.Count("player 3 ma navazany klon 19999 (pro skin 170), ale server chce skin 200"), 1u);
  // With an outfit clone, a request for skin 0 lands on the outfit at once.
  ASSERT_TRUE(mgr->BindOutfitClone(3, 15000));
  Instance(2, 3, 10, 11, 170);
  EXPECT_EQ(Observe(set, U32Pair(3, 0)), U32Pair(3, 15000));
  EXPECT_EQ(SkinOf(3), 15000);
  EXPECT_EQ(log.Count("player 3 se vraci na skin 0 - nasazuji rovnou jeho oblecovaci klon 15000"), 1u);
}

TEST_F(InstancesTest, SetPlayerSkinWithheldWhenWornUnlessMarkedRedressed) {
  Instance(2, 3, 10, 11, 170);
  sa.remotePeds[3] = 0x5000;
  sa.pedModels[0x5000] = 170;
  const auto set = &AssetManager::OnSetPlayerSkin;
  EXPECT_EQ(Observe(set, U32Pair(3, 170)), U32Pair(3, 19999));
  EXPECT_FALSE(Suppressed());
  sa.pedModels[0x5000] = 19999;
  EXPECT_EQ(Observe(set, U32Pair(3, 170)), U32Pair(3, 170));
  EXPECT_TRUE(Suppressed());
  qv::network::RpcManager::Instance().suppressCurrent = false;
  mgr->MarkOutfitRedressed(3);
  EXPECT_EQ(Observe(set, U32Pair(3, 170)), U32Pair(3, 19999));
  EXPECT_FALSE(Suppressed());
  EXPECT_FALSE(mgr->InSkinPassOnce(3));
  Observe(set, U32Pair(3, 170));
  EXPECT_TRUE(Suppressed());
  // The local player is found through the game, not the remote list.
  qv::network::RpcManager::Instance().suppressCurrent = false;
  Instance(2, 0, 10, 11, 170);
  sa.localPed = 0x6000;
  sa.pedModels[0x6000] = 19999;
  Observe(set, U32Pair(0, 170));
  EXPECT_TRUE(Suppressed());
}

TEST_F(InstancesTest, ShortPayloadsAndStockFallbackPassUntouched) {
  Instance(2, 3, 10, 11, 170);
  Instance(1, 5, 10, 11, 1337);
  std::vector<uint8_t> seven = U32Pair(3, 170);
  seven.pop_back();
  EXPECT_EQ(Observe(&AssetManager::OnSetPlayerSkin, seven), seven);
  const std::vector<uint8_t> five{5, 0, 0x39, 0x05, 0};
  EXPECT_EQ(Observe(&AssetManager::OnCreateObject, five), five);
  EXPECT_EQ(Observe(&AssetManager::OnSetPlayerSkin, U32Pair(1001, 170)), U32Pair(1001, 170));
  // The clone's art would not rebuild: the entity comes in on its stock model.
  pedGame.ensureClone = false;
  EXPECT_EQ(Observe(&AssetManager::OnSetPlayerSkin, U32Pair(3, 170)), U32Pair(3, 170));
  EXPECT_EQ(mgr->LookupObjectClone(5), 0);
  EXPECT_EQ(SkinOf(3), 19999);  // the binding stays for a later rebuild
}

TEST_F(InstancesTest, CreationObserversRewriteThroughTheBindings) {
  // The rewrites reach the lookup through their row; this one points at the test's manager.
  static AssetManager* bound = nullptr;
  bound = mgr.get();
  static constexpr qv::assets::CloneLookup kRow{[](qv::assets::CloneBinding b, uint16_t id) {
    return b == qv::assets::CloneBinding::PlayerSkin ? bound->LookupSkinClone(id) : bound->LookupObjectClone(id);
  }};
  const qv::assets::CloneLookup* previous = qv::assets::BindCloneLookup(&kRow);
  Instance(2, 3, 10, 11, 170);
  Instance(1, 5, 12, 11, 1337);
  // player 3, team 1, skin 170
  EXPECT_EQ(Observe(&AssetManager::OnWorldPlayerAdd, {3, 0, 1, 170, 0, 0, 0}),
            (std::vector<uint8_t>{3, 0, 1, 0x1F, 0x4E, 0, 0}));
  // object 5, model 1337
  EXPECT_EQ(Observe(&AssetManager::OnCreateObject, {5, 0, 0x39, 0x05, 0, 0}),
            (std::vector<uint8_t>{5, 0, 0x1E, 0x4E, 0, 0}));
  ASSERT_TRUE(mgr->BindOutfitClone(9, 15000));
  pedGame.ensureClone = false;  // outfit clones are taken as they are
  EXPECT_EQ(Observe(&AssetManager::OnWorldPlayerAdd, {9, 0, 1, 0, 0, 0, 0}),
            (std::vector<uint8_t>{9, 0, 1, 0x98, 0x3A, 0, 0}));
  qv::assets::BindCloneLookup(previous);
}

TEST_F(InstancesTest, CapRefusesTheArtPastIt) {
  for (uint32_t i = 0; i < 1025; ++i) pedGame.categories[2000 + i] = ModelCategory::kObject;
  pedGame.nextClone = 30000;
  for (uint32_t i = 0; i < 1024; ++i) Instance(1, i, 10, 11, 2000 + i);
  Results();
  EXPECT_EQ(mgr->InstanceCloneCount(), 1024u);
  Instance(1, 1024, 10, 11, 3024);
  Instance(1, 1025, 10, 11, 3024);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 1024, 0, 0, 0}, {1, 1025, 0, 0, 0}}));
  EXPECT_EQ(log.Count("per-instance clones are live (cap 1024)"), 1u);
  // Art already made still binds.
  Instance(1, 1026, 10, 11, 2000);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 1026, 1, 30000, 0}}));
}

TEST_F(InstancesTest, VehicleClonesCountAgainstTheSameCap) {
  for (uint32_t i = 0; i < 1023; ++i) pedGame.categories[2000 + i] = ModelCategory::kObject;
  pedGame.nextClone = 30000;
  Instance(0, 5, 10, 11, 411);
  EXPECT_EQ(mgr->InstanceCloneCount(), 1u);
  for (uint32_t i = 0; i < 1023; ++i) Instance(1, i, 10, 11, 2000 + i);
  Results();
  EXPECT_EQ(mgr->InstanceCloneCount(), 1024u);
  const int allocated = pedGame.Count("allocate");
  Instance(0, 6, 12, 11, 411);  // new art for a vehicle: past the cap
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 6, 0, 0, 0}}));
  EXPECT_EQ(pedGame.Count("allocate"), allocated);
  EXPECT_EQ(log.Count("instance APPLY for vehicle refused - 1024 per-instance clones are live (cap 1024)"), 1u);
  // The vehicle's art already made still binds another vehicle.
  Instance(0, 7, 10, 11, 411);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 7, 1, 30000, 0}}));
}

TEST_F(InstancesTest, UnboundPedCloneReleasedOnceNoPedWearsIt) {
  Instance(2, 3, 10, 11, 170);
  Instance(2, 7, 10, 11, 170);
  Instance(2, 3, 0, 0, 170);
  os.tick += 5000;
  Frame();
  EXPECT_EQ(pedGame.Count("release"), 0);  // player 7 still bound
  pedGame.pedModelsInUse.insert(19999);
  Observe(&AssetManager::OnSetPlayerSkin, U32Pair(7, 200));  // the server moves player 7 away
  os.tick += 5000;
  Frame();
  EXPECT_EQ(pedGame.Count("release"), 0);  // still worn by a ped
  EXPECT_TRUE(mgr->ArtKeyClones().empty());
  pedGame.pedModelsInUse.clear();
  os.tick += 5000;
  Frame();
  EXPECT_EQ(pedGame.calls.back(), "release 19999");
  EXPECT_EQ(mgr->InstanceCloneCount(), 0u);
}

struct EntityRelease {
  const char* name;
  uint8_t kind;
  uint32_t hint;
};
class UnwornEntityClones : public InstancesTest, public ::testing::WithParamInterface<EntityRelease> {};

TEST_P(UnwornEntityClones, ReleasedOnceUnboundAndNothingIsMadeFromThem) {
  const EntityRelease& c = GetParam();
  Instance(c.kind, 5, 10, 11, c.hint);  // clone 19999
  Instance(c.kind, 6, 10, 11, c.hint);  // the same art: shared
  Instance(c.kind, 5, 0, 0, c.hint);    // cleared
  os.tick += 5000;
  Frame();
  EXPECT_EQ(pedGame.Count("release"), 0);  // 6 still bound
  EXPECT_EQ(mgr->ArtKeyClones().size(), 1u);
  pedGame.objectModelsInUse.insert(19999);
  Instance(c.kind, 6, 12, 11, c.hint);  // other art: clone 19998, the old one unbound
  os.tick += 5000;
  Frame();
  EXPECT_EQ(pedGame.Count("release"), 0);  // an object or a weapon in hand is still made from it
  EXPECT_EQ(mgr->ArtKeyClones().size(), 1u);
  pedGame.objectModelsInUse.clear();
  os.tick += 5000;
  Frame();
  EXPECT_EQ(pedGame.Count("release"), 1);
  EXPECT_EQ(pedGame.Count("release 19999"), 1);
  EXPECT_EQ(mgr->InstanceCloneCount(), 1u);
  Results();
  // The released art applied again gets a fresh clone; the live one is kept.
  Instance(c.kind, 7, 10, 11, c.hint);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 7, 1, 19997, 0}}));
  os.tick += 5000;
  Frame();
  EXPECT_EQ(pedGame.Count("release"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnwornEntityClones,
                         ::testing::Values(EntityRelease{"Object", 1, 1337}, EntityRelease{"Weapon", 3, 348}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The rewrites' default row asks the process-wide manager; an outfit clone is
// taken without an art check, so no game is needed to see it answer.
TEST(InstancesDefaultRow, WorldPlayerAddAsksTheProcessWideBindings) {
  AssetManager& manager = AssetManager::Instance();
  ASSERT_TRUE(manager.BindOutfitClone(9, 15000));
  std::vector<uint8_t> bytes{9, 0, 1, 0, 0, 0, 0};
  RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  manager.OnWorldPlayerAdd(s);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 0, 1, 0x98, 0x3A, 0, 0}));
  manager.UnbindOutfitClone(9);
  EXPECT_EQ(qv::assets::CurrentCloneLookup().lookupBoundClone(qv::assets::CloneBinding::PlayerSkin, 9), 0);
}

}  // namespace

namespace {

// Reset (the clothes fuzz target's per-input start) against a manager made
// anew with the same deps: every table the instance code fills, the outfit
// bindings, a pass-once mark, a repeat limiter and the catalogue are dirtied
// first, so a reset that forgets any of them is told apart.
TEST_F(InstancesTest, ResetLeavesWhatANewManagerHolds) {
  const AssetManager fresh(InstanceDeps());
  ASSERT_TRUE(mgr->SameStateAs(*mgr));
  Instance(2, 3, 10, 11, 170);
  Instance(2, 3, 10, 11, 170);  // a repeat: its limiter fires
  Instance(1, 5, 12, 11, 1337);
  ASSERT_TRUE(mgr->BindOutfitClone(4, 15000));
  mgr->MarkOutfitRedressed(4);
  Frame();
  EXPECT_FALSE(mgr->SameStateAs(fresh));
  mgr->Reset();
  EXPECT_TRUE(mgr->SameStateAs(fresh));
  EXPECT_FALSE(mgr->IsInitialised());
  // And it works as a new one: the same apply builds its clone again (the
  // game, not reset, hands out the next free model).
  mgr->Init(cacheDir);
  CacheAsset(10, 1);
  CacheAsset(11, 2);
  Results();
  Instance(2, 3, 10, 11, 170);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 3, 1, 19997, 0}}));
  EXPECT_EQ(SkinOf(3), 19997);
  EXPECT_EQ(pedGame.Count("allocate"), 3);
  EXPECT_EQ(mgr->InstanceCloneCount(), 1u);
}

}  // namespace
