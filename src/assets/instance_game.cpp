/*
 * Answers the questions of InstanceGame from the running game and SA:MP, mostly by forwarding them
 * to the layer that knows. Direct reads of game memory run inside RunGuarded, so a fault becomes
 * the neutral result of the method, such as 0, -1 or false, and does not reach the caller. The
 * object has no state of its own, and ProductionInstanceGame hands out one shared instance.
 */
#include "assets/instance_game.h"

#include "assets/rw/clone_models.h"
#include "assets/rw/rw_layer.h"
#include "assets/weapon_hooks.h"
#include "core/hooks/hook_manager.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/game_services.h"
#include "network/peersync/peer_sync.h"
#include "samp/pools/samp_pool.h"
#include "platform/fault_guard.h"
#include "platform/os_env.h"

namespace qv::assets {

namespace {

namespace L = gta::layout;

// The active slot counts as armed from 1 to 12 (0 is the fists).
constexpr uint8_t kFirstArmedSlot = 1, kLastArmedSlot = 12;

// A plain function, so that its address can be passed to InstallWeaponHookPair.
core::HookResult HookThroughManager(const core::HookSite& site) { return core::HookManager::Instance().Install(site); }

class GameInstances final : public InstanceGame {
 public:
  uint32_t Now() override { return platform::Os().TickCount(); }
  bool GiveCloneTxd(int32_t clone, const char* txd) override {
    return rw::CloneModels::Instance().GiveCloneTxd(clone, txd);
  }
  int LocalPlayerId() override { return network::SampPool::Instance().GetLocalPlayerId(); }
  uint32_t LocalPlayerPed() override {
    uint32_t ped = 0;
    platform::RunGuarded([&] { ped = gta::FindLocalPlayerPed(); });
    return ped;
  }
  uint32_t RemotePlayerPed(uint16_t id) override { return network::SampPool::Instance().GetRemotePlayerPed(id); }
  bool PlayerPoolReadable() override { return network::SampPool::Instance().GetPlayerPool() != 0; }
  int FindPlayerIdByPed(uint32_t ped) override { return network::SampPool::Instance().FindPlayerIdByPed(ped); }
  uint32_t LocalIdChanges() override { return network::SampPool::Instance().localIdChanges(); }
  int32_t PedModelIndex(uint32_t ped) override {
    int32_t model = -1;
    if (!platform::RunGuarded([&] { model = rw::RwLayer::GetEntityModelIndex(ped); })) return -1;
    return model;
  }
  bool PedPosition(uint32_t ped, float out[3]) override {
    // Read into a local first, so `out` stays untouched when the read faults.
    gta::GameVector v{};
    if (!platform::RunGuarded([&] { v = gta::ReadEntityPosition(ped); })) return false;
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    return true;
  }
  std::vector<PeerSample> LivePeers() override {
    // ids[i] belongs to records[i], and only the first n entries are used.
    network::PeerRecord records[network::kPeerMaxLiveCopies];
    uint16_t ids[network::kPeerMaxLiveCopies];
    const int n = network::PeerSyncManager::Instance().CopyLivePeers(records, ids);
    std::vector<PeerSample> out;
    for (int i = 0; i < n; ++i) out.push_back({ids[i], records[i].x, records[i].y, records[i].z});
    return out;
  }
  int32_t WeaponModelInHand(uint32_t ped) override {
    int32_t model = -1;
    platform::RunGuarded([&] {
      const uint8_t slot = gta::ReadGame<uint8_t>(ped + L::kPedCurrentWeaponSlot);
      if (slot < kFirstArmedSlot || slot > kLastArmedSlot) return;
      // The weapon records form an array inside the ped: slot 3 starts at kPedWeapons + 3 *
      // kWeaponRecordSize, and kWeaponType is the offset within the record.
      const int32_t type = gta::ReadGame<int32_t>(ped + L::kPedWeapons + L::kWeaponRecordSize * slot + L::kWeaponType);
      if (type > 0) model = gta::GetWeaponModelId(type);
    });
    return model;
  }
  // Asks the weapon object itself for its model, where WeaponModelInHand derives one from the
  // weapon type in the active slot.
  int32_t WeaponObjectModel(uint32_t ped) override {
    int32_t model = -1;
    platform::RunGuarded([&] {
      const uint32_t object = gta::ReadGame<uint32_t>(ped + L::kPedWeaponObject);
      model = rw::RwLayer::GetEntityModelIndex(object);
    });
    return model;
  }
  void RebuildWeaponInHand(uint32_t ped, int32_t model) override {
    // Also stops the -1 that WeaponModelInHand gives for an unarmed ped from reaching the game
    // routine.
    if (ped == 0 || model <= 0) return;
    platform::RunGuarded([&] { gta::routines::kAddWeaponModel(ped, model); });
  }
  bool GetModelArt(int32_t model, uint32_t* object, int32_t* txd) override {
    return rw::RwLayer::Instance().GetModelArt(static_cast<uint32_t>(model), object, txd);
  }
  WeaponHookStatus InstallWeaponHooks() override { return InstallWeaponHookPair(&HookThroughManager); }
};

}  // namespace

InstanceGame& ProductionInstanceGame() {
  static GameInstances game;
  return game;
}

}  // namespace qv::assets
