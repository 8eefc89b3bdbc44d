// Per-player weapon skins: the position match, the ped-owner cache, the
// resolved model and its log gate, the per-frame repair and the hook pair.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assets/asset_manager.h"
#include "assets/instance_test_support.h"
#include "assets/weapon_hooks.h"

namespace {

using namespace qv::test;
using qv::assets::MatchPedByPosition;
using qv::assets::PeerSample;
using qv::assets::WeaponHookStatus;

// ---- position match

struct MatchCase {
  const char* name;
  // Must hold three values, since the test reads indices 0 to 2 without checking.
  std::vector<float> pos;
  std::vector<PeerSample> peers;
  uint32_t sampPedOfMatch;  // SA:MP's ped for the nearest player
  // The owner's player id, or -1 when no peer may be taken as the owner.
  int32_t expected;
};
class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, AlonePeerWithinReachIsTheOwner) {
  const MatchCase& c = GetParam();
  const float pos[3] = {c.pos[0], c.pos[1], c.pos[2]};
  const uint32_t ped = 0x4000;
  // The 0 before the ped is the local player's id, which the match must skip. The lambda gives the
  // same ped whichever player is asked about: 0 does not block a match, this ped confirms it, and
  // a different one rejects it.
  EXPECT_EQ(MatchPedByPosition(pos, c.peers, 0, ped, [&](uint16_t) { return c.sampPedOfMatch; }), c.expected);
}

// Comparisons with NaN are false, so a distance test written as "reject if farther" would let such
// a position through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A lone peer 1.41 m away is accepted, one 4 m away is not, and a peer at 1 m loses its claim when
// another stands at 4 m. Case names become test names, so they hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchTable,
    ::testing::Values(
        MatchCase{"OnePeerWithin2_5m", {100, 100, 10}, {{4, 101, 101, 10}, {5, 200, 200, 10}}, 0, 4},
        MatchCase{"SampsOwnPedIsThisOne", {100, 100, 10}, {{4, 101, 101, 10}}, 0x4000, 4},
        MatchCase{"SampHasAnotherPed", {100, 100, 10}, {{4, 101, 101, 10}}, 0x4444, -1},
        MatchCase{"TwoWithin6mOneClose", {100, 100, 10}, {{4, 101, 100, 10}, {5, 104, 100, 10}}, 0, -1},
        MatchCase{"OnlyWithin6m", {100, 100, 10}, {{4, 104, 100, 10}}, 0, -1},
        MatchCase{"LocalPlayerIgnored", {100, 100, 10}, {{0, 100, 100, 10}, {4, 101, 100, 10}}, 0, 4},
        MatchCase{"PedAtTheOrigin", {0, 0, 0}, {{4, 0.5f, 0, 0}}, 0, -1},
        MatchCase{"NaNPosition", {kNaN, 100, 10}, {{4, 100, 100, 10}}, 0, -1},
        MatchCase{"NaNPeer", {100, 100, 10}, {{4, kNaN, 100, 10}}, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the manager

class WeaponSkinsTest : public InstanceFixture {
 protected:
  static constexpr uint32_t kPed = 0x5000;
  void SetUp() override {
    InstanceFixture::SetUp();
    StartInstances();
    // Id 0 is the local player in the tests below; an owner lookup that yields 0 for a remote ped
    // is therefore a wrong answer.
    sa.localId = 0;
    sa.localPed = 0x1000;
  }
  // Player 3's ped holds weapon 348 and is named by SA:MP.
  void PlayerThreeArmed() {
    // The link is set both ways, player to ped and ped to player. The weapon in hand and the model
    // drawn are separate too, so a test can make them disagree.
    sa.remotePeds[3] = kPed;
    sa.sampOwners[kPed] = 3;
    sa.inHand[kPed] = 348;
    sa.objectModel[kPed] = 348;
  }
};

TEST_F(WeaponSkinsTest, BoundPlayersWeaponResolvesToTheClone) {
  PlayerThreeArmed();
  Instance(3, 3, 10, 11, 348);
  EXPECT_EQ(Results(), (std::vector<Result>{{1, 3, 1, 19999, 0}}));
  EXPECT_EQ(sa.hookCalls, 1);
  EXPECT_EQ(log.Count("CPed::AddWeaponModel + RemoveWeaponModel hooked"), 1u);
  // Held at once: rebuilt in hand.
  ASSERT_EQ(sa.rebuilds.size(), 1u);
  EXPECT_EQ(sa.rebuilds[0], (std::pair<uint32_t, int32_t>{kPed, 348}));
  EXPECT_EQ(mgr->ResolveWeaponModel(kPed, 348), 19999);
  EXPECT_EQ(mgr->ResolveWeaponModel(kPed, 349), 349);
  // This ped has a known owner, so it keeps the stock model because player 4 has no binding, not
  // because the owner lookup failed.
  sa.remotePeds[4] = 0x5100;
  sa.sampOwners[0x5100] = 4;
  EXPECT_EQ(mgr->ResolveWeaponModel(0x5100, 348), 348);
  // With the clone's art unavailable, the resolver must fall back to the stock model even though
  // the binding still exists.
  pedGame.ensureClone = false;
  EXPECT_EQ(mgr->ResolveWeaponModel(kPed, 348), 348);
  EXPECT_EQ(log.Count("clone 19999 is bound but its art would not load"), 1u);
  Instance(3, 5, 10, 11, 348);
  EXPECT_EQ(sa.hookCalls, 1);  // the pair is in already
}

TEST_F(WeaponSkinsTest, OwnerCacheEmptiesOnIdChangeAndAtItsCap) {
  sa.sampOwners[kPed] = 3;
  sa.remotePeds[3] = kPed;
  EXPECT_EQ(mgr->FindPedOwner(kPed), 3);
  EXPECT_EQ(mgr->FindPedOwner(kPed), 3);
  EXPECT_EQ(sa.sampLookups, 1);
  sa.idChanges = 1;  // a reconnect gave us another id
  EXPECT_EQ(mgr->FindPedOwner(kPed), 3);
  EXPECT_EQ(sa.sampLookups, 2);
  EXPECT_EQ(mgr->PedOwnerCacheSize(), 1u);
  // Peds without an owner take up entries as well, which is how 511 unknown peds and the one
  // already cached fill the cache to 512.
  for (uint32_t i = 1; i < 512; ++i) mgr->FindPedOwner(0x10000 + i);
  EXPECT_EQ(mgr->PedOwnerCacheSize(), 512u);
  // A new ped at the cap empties the whole cache before it is added, so the size drops to 1 rather
  // than staying at 512.
  mgr->FindPedOwner(0x20000);
  EXPECT_EQ(mgr->PedOwnerCacheSize(), 1u);
}

TEST_F(WeaponSkinsTest, NoOwnerIsCachedForOneSecond) {
  EXPECT_EQ(mgr->FindPedOwner(kPed), -1);
  // The miss is still served from the cache at 999 ms and looked up again at 1000, so a ped that
  // SA:MP names late is picked up within a second.
  os.tick += 999;
  EXPECT_EQ(mgr->FindPedOwner(kPed), -1);
  EXPECT_EQ(sa.sampLookups, 1);
  os.tick += 1;
  sa.sampOwners[kPed] = 3;
  sa.remotePeds[3] = kPed;
  EXPECT_EQ(mgr->FindPedOwner(kPed), 3);
  EXPECT_EQ(sa.sampLookups, 2);
  // SA:MP naming the local id for a remote ped falls back to the position match.
  sa.sampOwners[0x5200] = 0;
  sa.positions[0x5200] = {50, 50, 5};
  sa.peers = {{6, 51, 50, 5}};
  EXPECT_EQ(mgr->FindPedOwner(0x5200), 6);
  EXPECT_EQ(log.Count("matched player 6 by live position instead"), 1u);
  // The clock has not moved, so the changed answer shows that a position match is checked against
  // live positions on each call, not kept for a time.
  sa.peers = {{6, 90, 50, 5}};  // moved away: the cached match is not trusted
  EXPECT_EQ(mgr->FindPedOwner(0x5200), -1);
}

TEST_F(WeaponSkinsTest, ClearedBindingShowsStockWithinHalfASecond) {
  PlayerThreeArmed();
  // With the weapon out of hand, neither binding nor clearing can rebuild it, so the cleared pair
  // has to be remembered until a later frame sees it held.
  sa.inHand.erase(kPed);
  Instance(3, 3, 10, 11, 348);
  Instance(3, 3, 0, 0, 348);  // cleared while not held
  EXPECT_EQ(mgr->ClearedWeaponKeys(), (std::vector<uint32_t>{qv::assets::WeaponKey(3, 348)}));
  sa.inHand[kPed] = 348;
  sa.objectModel[kPed] = 19999;  // the clone is still drawn
  os.tick += 500;
  Frame();
  ASSERT_FALSE(sa.rebuilds.empty());
  EXPECT_EQ(sa.objectModel[kPed], 348);
  EXPECT_EQ(log.Count("po prestaveni SEDI"), 1u);
  // The key is dropped once the stock model is back, so later frames have nothing left to repair
  // for this pair.
  EXPECT_TRUE(mgr->ClearedWeaponKeys().empty());
}

TEST_F(WeaponSkinsTest, ThreeRebuildsThenFifteenSeconds) {
  PlayerThreeArmed();
  sa.inHand.erase(kPed);
  Instance(3, 3, 10, 11, 348);
  sa.inHand[kPed] = 348;
  // The return value is the model drawn after a rebuild; always giving the stock one makes each
  // attempt fail.
  sa.rebuildGives = [](uint32_t, int32_t) { return 348; };  // the clone never sticks
  // Rebuilds happen at 500, 1000 and 1500 ms after the start; the frames at 2000, 2500 and 3000
  // must leave the weapon alone.
  for (int i = 0; i < 6; ++i) {
    os.tick += 500;
    Frame();
  }
  EXPECT_EQ(sa.rebuilds.size(), 3u);
  EXPECT_EQ(log.Count("PORAD NESEDI (pokus 3"), 1u);
  os.tick += 13000;  // 15 s after the third
  Frame();
  EXPECT_EQ(sa.rebuilds.size(), 3u);
  // This frame comes 16500 ms after the start, exactly 15000 after the third rebuild; the one
  // before it was still 500 ms short.
  os.tick += 500;
  Frame();
  EXPECT_EQ(sa.rebuilds.size(), 4u);
  // Checks run at most every 500 ms.
  Frame();
  EXPECT_EQ(sa.rebuilds.size(), 4u);
}

// A repeated outcome for the same ped and weapon is logged once, but a changed outcome is logged
// again, even when it returns to an earlier one. The one-second steps let the cached "no owner"
// answer expire.
TEST_F(WeaponSkinsTest, LogGateOncePerOutcomeAndTwentyFourKeys) {
  PlayerThreeArmed();
  Instance(3, 3, 10, 11, 348);
  const uint32_t stranger = 0x7000;
  mgr->ResolveWeaponModel(stranger, 348);
  os.tick += 1000;
  mgr->ResolveWeaponModel(stranger, 348);
  EXPECT_EQ(log.Count("on ped 0x7000 stays STOCK - SA:MP does not own up"), 1u);
  sa.sampOwners[stranger] = 8;
  sa.remotePeds[8] = stranger;
  os.tick += 1000;
  mgr->ResolveWeaponModel(stranger, 348);
  mgr->ResolveWeaponModel(stranger, 348);
  EXPECT_EQ(log.Count("for player 8 stays STOCK - no skin is bound"), 1u);
  sa.sampOwners.erase(stranger);
  sa.remotePeds.erase(8);
  os.tick += 1000;
  mgr->ResolveWeaponModel(stranger, 348);
  EXPECT_EQ(log.Count("on ped 0x7000 stays STOCK - SA:MP does not own up"), 2u);
  // One key so far; 23 more are logged, then new pairs are not.
  for (uint32_t i = 0; i < 30; ++i) mgr->ResolveWeaponModel(0x9000 + 0x100 * i, 348);
  EXPECT_EQ(log.Count("SA:MP does not own up"), 2u + 23u);
}

struct HookCase {
  const char* name;
  WeaponHookStatus status;
  const char* line;
};
// The fixture is not parameterised itself, so the parameter interface is mixed in beside it.
class HookOutcomes : public WeaponSkinsTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(HookOutcomes, LoggedAndRetriedOnlyWithoutAddWeaponModel) {
  sa.hookStatus = GetParam().status;
  Instance(3, 3, 10, 11, 348);
  Instance(3, 4, 10, 11, 348);
  // Two bindings are made. A line logged twice means the second one tried the hooks again; a
  // failed RemoveWeaponModel hook is final and is logged once.
  EXPECT_EQ(log.Count(GetParam().line), GetParam().status == WeaponHookStatus::kRemoveFailed ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HookOutcomes,
    ::testing::Values(HookCase{"KitDown", WeaponHookStatus::kHookKitDown, "MinHook unavailable - per-instance weapon"},
                      HookCase{"AddFailed", WeaponHookStatus::kAddFailed, "could not hook CPed::AddWeaponModel"},
                      HookCase{"RemoveFailed", WeaponHookStatus::kRemoveFailed,
                               "CPed::RemoveWeaponModel could not be hooked - weapon skins stay OFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the hook pair's order

std::vector<std::string> g_hooked;
qv::core::HookError g_addError = qv::core::HookError::kNone, g_removeError = qv::core::HookError::kNone;
// Records each attempt, failed ones included, so the list length tells how far the installer went.
// Success also fills in the trampoline, as a real hook would; here it is just the target address
// and must not be called.
qv::core::HookResult FakeHook(const qv::core::HookSite& site) {
  g_hooked.push_back(site.name);
  const bool add = site.target == 0x5E5ED0;
  qv::core::HookResult r;
  r.error = add ? g_addError : g_removeError;
  if (r.ok()) *site.trampoline = reinterpret_cast<void*>(site.target);
  return r;
}

TEST(WeaponHookPair, RemoveOnlyAfterAdd) {
  using qv::core::HookError;
  struct Case {
    HookError add, remove;
    WeaponHookStatus status;
    size_t calls;
  };
  // Any failure on the first hook ends the installation after one call, and the kind of error
  // decides between the two statuses. RemoveWeaponModel is tried only once AddWeaponModel is in.
  for (const Case& c : {Case{HookError::kBackendDown, HookError::kNone, WeaponHookStatus::kHookKitDown, 1},
                        Case{HookError::kCreateFailed, HookError::kNone, WeaponHookStatus::kAddFailed, 1},
                        Case{HookError::kNone, HookError::kEnableFailed, WeaponHookStatus::kRemoveFailed, 2},
                        Case{HookError::kNone, HookError::kNone, WeaponHookStatus::kBoth, 2}}) {
    // The installer remembers its state between calls, so without this reset one case would affect
    // the next.
    qv::assets::ResetWeaponHooksForTest();
    g_hooked.clear();
    g_addError = c.add;
    g_removeError = c.remove;
    EXPECT_EQ(qv::assets::InstallWeaponHookPair(&FakeHook), c.status);
    ASSERT_EQ(g_hooked.size(), c.calls);
    EXPECT_EQ(g_hooked[0], std::string("CPed::AddWeaponModel"));
  }
  // Installed: nothing is hooked twice.
  g_hooked.clear();
  // The loop's last case succeeded and was not reset, so this call must report both hooks without
  // touching them.
  EXPECT_EQ(qv::assets::InstallWeaponHookPair(&FakeHook), WeaponHookStatus::kBoth);
  EXPECT_TRUE(g_hooked.empty());
  // Clears the state built on fake trampolines, so that it does not carry over into other tests in
  // the same process.
  qv::assets::ResetWeaponHooksForTest();
}

}  // namespace
