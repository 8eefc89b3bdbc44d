#pragma once
// A scripted game and SA:MP for the per-instance clones and weapon skins, and
// a fixture that runs a manager over it and the recording apply game.
#include <map>
#include <set>
#include <vector>

#include "assets/apply_test_support.h"
#include "assets/instance_game.h"
#include "network/rpc/rpc_manager.h"
#include "network/sdk/raknet/bitstream.h"

namespace qv::test {

class FakeInstanceGame : public assets::InstanceGame {
 public:
  FakeOs* os = nullptr;
  bool txdOk = true;
  int localId = 0;
  uint32_t localPed = 0;
  std::map<uint16_t, uint32_t> remotePeds;  // player -> ped
  bool poolReadable = true;
  std::map<uint32_t, int> sampOwners;  // ped -> id SA:MP names
  uint32_t idChanges = 0;
  std::map<uint32_t, int32_t> pedModels;  // absent: a fault (-1)
  std::map<uint32_t, std::vector<float>> positions;
  std::vector<assets::PeerSample> peers;
  std::map<uint32_t, int32_t> inHand;      // ped -> weapon model held
  std::map<uint32_t, int32_t> objectModel;  // ped -> model of the weapon object
  // What a rebuild leaves in hand: the resolved model unless told otherwise.
  std::function<int32_t(uint32_t, int32_t)> rebuildGives;
  std::vector<std::pair<uint32_t, int32_t>> rebuilds;
  std::map<int32_t, std::pair<uint32_t, int32_t>> art;
  assets::WeaponHookStatus hookStatus = assets::WeaponHookStatus::kBoth;
  int hookCalls = 0;
  int sampLookups = 0;

  uint32_t Now() override { return os->tick.load(); }
  bool GiveCloneTxd(int32_t, const char*) override { return txdOk; }
  int LocalPlayerId() override { return localId; }
  uint32_t LocalPlayerPed() override { return localPed; }
  uint32_t RemotePlayerPed(uint16_t id) override { return remotePeds.count(id) ? remotePeds[id] : 0; }
  bool PlayerPoolReadable() override { return poolReadable; }
  int FindPlayerIdByPed(uint32_t ped) override {
    ++sampLookups;
    return sampOwners.count(ped) ? sampOwners[ped] : -1;
  }
  uint32_t LocalIdChanges() override { return idChanges; }
  int32_t PedModelIndex(uint32_t ped) override { return pedModels.count(ped) ? pedModels[ped] : -1; }
  bool PedPosition(uint32_t ped, float out[3]) override {
    if (!positions.count(ped)) return false;
    for (int i = 0; i < 3; ++i) out[i] = positions[ped][i];
    return true;
  }
  std::vector<assets::PeerSample> LivePeers() override { return peers; }
  int32_t WeaponModelInHand(uint32_t ped) override { return inHand.count(ped) ? inHand[ped] : -1; }
  int32_t WeaponObjectModel(uint32_t ped) override { return objectModel.count(ped) ? objectModel[ped] : -1; }
  void RebuildWeaponInHand(uint32_t ped, int32_t model) override {
    rebuilds.push_back({ped, model});
    objectModel[ped] = rebuildGives ? rebuildGives(ped, model) : model;
  }
  bool GetModelArt(int32_t model, uint32_t* object, int32_t* txd) override {
    if (!art.count(model)) return false;
    *object = art[model].first;
    *txd = art[model].second;
    return true;
  }
  assets::WeaponHookStatus InstallWeaponHooks() override {
    ++hookCalls;
    return hookStatus;
  }
};

// The recording apply game with a ped-in-use answer of the test's choosing.
class PedProbeApplyGame : public FakeApplyGame {
 public:
  std::set<uint32_t> pedModelsInUse;
  bool IsPedModelInUse(uint32_t m) override { return pedModelsInUse.count(m) != 0; }
};

class InstanceFixture : public ApplyFixture {
 protected:
  PedProbeApplyGame pedGame;
  FakeInstanceGame sa;
  uint32_t cap = 1024;

  void SetUp() override {
    ApplyFixture::SetUp();
    sa.os = &os;
    network::RpcManager::Instance().suppressCurrent = false;
  }
  void StartInstances() {
    transfers = std::make_unique<assets::TransferManager>(cache, limits);
    assets::AssetManagerDeps deps;
    deps.sender = &sender;
    deps.cache = &cache;
    deps.transfers = transfers.get();
    deps.config = &config;
    deps.memWatch = &mem;
    deps.game = &pedGame;
    deps.instanceGame = &sa;
    deps.instanceCloneCap = cap;
    mgr = std::make_unique<assets::AssetManager>(deps);
    mgr->Init(cacheDir);
    CacheAsset(10, 1);  // dff
    CacheAsset(11, 2);  // txd
    CacheAsset(12, 3);  // another dff
    Results();
    pedGame.categories = {{170, ModelCategory::kPed},    {200, ModelCategory::kPed},
                          {0, ModelCategory::kPed},      {1337, ModelCategory::kObject},
                          {348, ModelCategory::kWeapon}, {411, ModelCategory::kVehicle}};
  }
  // An INSTANCE apply of kind 1 object, 2 skin, 3 weapon, run at once.
  void Instance(uint8_t kind, uint32_t target, uint32_t dff, uint32_t txd, uint32_t hint) {
    Apply(1, target, dff, txd, hint, 0, kind);
    Frame();
  }
  // Runs an observer over a payload; the bytes as they left it.
  std::vector<uint8_t> Observe(void (assets::AssetManager::*observer)(RakNet::BitStream&), std::vector<uint8_t> bytes) {
    RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    (mgr.get()->*observer)(s);
    return bytes;
  }
};

inline std::vector<uint8_t> U32Pair(uint32_t a, uint32_t b) {
  std::vector<uint8_t> v;
  for (uint32_t x : {a, b})
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return v;
}

}  // namespace qv::test
