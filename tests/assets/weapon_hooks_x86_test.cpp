// The weapon-skin detours on real 32-bit code: thiscall routines planted at
// the game's AddWeaponModel and RemoveWeaponModel addresses are detoured
// through HookManager; called as the game calls them, each receives the clone
// bound to the (player, weapon) pair, with the stack balanced.
#include <gtest/gtest.h>

#include "assets/asset_manager.h"
#include "assets/instance_test_support.h"
#include "assets/weapon_hooks.h"
#include "core/hooks/hook_manager.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::test;

constexpr uint32_t kAdd = 0x5E5ED0, kRemove = 0x5E3990;
constexpr uint32_t kAddEsp = 0x500000, kRemoveEsp = 0x500004;
constexpr uint32_t kPed = 0x0C001000;

struct WeaponCall {
  uint32_t ped;
  int32_t model;
} g_add, g_remove;
void __attribute__((thiscall)) GameAddWeaponModel(uint32_t ped, int32_t model) { g_add = {ped, model}; }
uint32_t __attribute__((thiscall)) GameRemoveWeaponModel(uint32_t ped, int32_t model) {
  g_remove = {ped, model};
  return 0x77;
}

qv::core::HookResult HookThroughManager(const qv::core::HookSite& site) {
  return qv::core::HookManager::Instance().Install(site);
}

class WeaponHooksX86 : public InstanceFixture {};

TEST_F(WeaponHooksX86, BoundPairReachesBothRoutinesAsItsClone) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  SimGameImage::PlantEspRecorder(kAdd, kAddEsp, reinterpret_cast<const void*>(&GameAddWeaponModel));
  SimGameImage::PlantEspRecorder(kRemove, kRemoveEsp, reinterpret_cast<const void*>(&GameRemoveWeaponModel));
  StartInstances();
  sa.remotePeds[3] = kPed;
  sa.sampOwners[kPed] = 3;
  Instance(3, 3, 10, 11, 348);
  ASSERT_EQ(Results(), (std::vector<Result>{{1, 3, 1, 19999, 0}}));
  qv::assets::UseWeaponResolverForTest(mgr.get());
  qv::assets::ResetWeaponHooksForTest();
  ASSERT_EQ(qv::assets::InstallWeaponHookPair(&HookThroughManager), qv::assets::WeaponHookStatus::kBoth);

  for (const auto& [model, expected] : {std::pair{348, 19999}, std::pair{349, 349}}) {
    RawCallResult r = CallRaw({kAdd, kPed, 0, 1, {static_cast<uint32_t>(model)}});
    EXPECT_EQ(r.espDelta, 0) << "thiscall: the callee pops its argument";
    EXPECT_EQ(g_add.ped, kPed);
    EXPECT_EQ(g_add.model, expected);
    r = CallRaw({kRemove, kPed, 0, 1, {static_cast<uint32_t>(model)}});
    EXPECT_EQ(r.espDelta, 0);
    EXPECT_EQ(r.eax, 0x77u);
    EXPECT_EQ(g_remove.model, expected);
  }
  // A stranger's ped keeps the stock model.
  CallRaw({kAdd, 0x0C002000, 0, 1, {348}});
  EXPECT_EQ(g_add.model, 348);

  qv::core::HookManager::Instance().RemoveAll();
  qv::assets::ResetWeaponHooksForTest();
  qv::assets::UseWeaponResolverForTest(nullptr);
  SimGameImage::Clear();
}

}  // namespace
