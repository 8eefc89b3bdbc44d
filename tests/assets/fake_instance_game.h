#pragma once
// A scripted game and SA:MP for the per-instance clones and weapon skins, and
// the recording apply game with a ped-in-use answer of the test's choosing.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "assets/fake_apply_game.h"
#include "assets/instance_game.h"
#include "support/fake_os.h"
#include "support/fuzz_oracle.h"

// The scripted instance game answers the asset manager; it is not code under test.
QV_FUZZ_FAKES_BEGIN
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

}  // namespace qv::test
QV_FUZZ_FAKES_END
