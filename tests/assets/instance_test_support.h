#pragma once
// A fixture that runs a manager over the scripted game and SA:MP of the
// per-instance clones (fake_instance_game.h) and the recording apply game.
#include <map>
#include <set>
#include <vector>

#include "assets/apply_test_support.h"
#include "assets/fake_instance_game.h"
#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"

namespace qv::test {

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
  // What the manager under test is made with (the transfers made first).
  assets::AssetManagerDeps InstanceDeps() {
    assets::AssetManagerDeps deps;
    deps.sender = &sender;
    deps.cache = &cache;
    deps.transfers = transfers.get();
    deps.config = &config;
    deps.memWatch = &mem;
    deps.game = &pedGame;
    deps.instanceGame = &sa;
    deps.instanceCloneCap = cap;
    return deps;
  }
  void StartInstances() {
    transfers = std::make_unique<assets::TransferManager>(cache, limits);
    mgr = std::make_unique<assets::AssetManager>(InstanceDeps());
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
