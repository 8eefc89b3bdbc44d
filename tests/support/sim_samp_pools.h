#pragma once
// SA:MP's pools laid out in SimMemory for one build: samp.dll's image with the
// build's signature or header word, the net-game object, the pools block, the
// actor, vehicle and player pools, remote players with their ped chains, and
// fake game peds and vehicles. The offsets are this file's own copy, typed
// from the builds' layouts, not taken from the production table.
#include <cstdint>
#include <string>
#include <vector>

#include "support/sim_memory.h"

namespace qv::test {

struct SimPoolLayout {
  uint8_t version;  // SampPool's numbering: 1 R1 ... 7 R5, 8 DL
  uint32_t sampInfo, pools;
  uint32_t actorSlot, vehicleSlot, playerSlot;
  uint32_t remoteArray, listedArray;
  uint32_t remoteToPlayerPed, playerPedToWrapper, wrapperToPed;
  uint32_t localName, localId;
  std::vector<uint8_t> signature;  // empty: the build is told by its header word
  uint32_t headerOffset, headerWord;
};

// R1, R2, R3, R3-1, R4, R4-2, R5, DL.
const std::vector<SimPoolLayout>& SimPoolLayouts();
const SimPoolLayout& SimPoolLayoutOf(uint8_t version);

class SimSampPools {
 public:
  static constexpr uint32_t kSampBase = 0x10000000;
  static constexpr uint32_t kSampSize = 0x300000;
  static constexpr uint32_t kGameVtable = 0x0086C000;  // inside the game image
  static constexpr int kMaxPlayers = 1004;

  // Maps samp.dll with the build's marks (signature and header word) and, with
  // `withPools`, the net-game object, pools block and the three pools.
  SimSampPools(SimMemory& mem, const SimPoolLayout& layout, bool withPools = true);

  SimMemory& Mem() { return mem_; }
  const SimPoolLayout& Layout() const { return layout_; }
  uint32_t NetGame() const { return netGame_; }
  uint32_t PoolsBlock() const { return pools_; }
  uint32_t ActorPool() const { return actorPool_; }
  uint32_t VehiclePool() const { return vehiclePool_; }
  uint32_t PlayerPool() const { return playerPool_; }

  // A zeroed block of heap memory (page aligned, plausible heap address).
  uint32_t Alloc(uint32_t size, uint8_t access = SimMemory::kReadWrite);

  // A fake game entity: vtable in the image, type in the low bits of +0x36.
  uint32_t AddPed() { return AddEntity(3, 0); }
  uint32_t AddVehicle(uint16_t model) { return AddEntity(2, model); }
  uint32_t AddEntity(uint8_t type, uint16_t model);

  void SetActor(uint16_t id, uint32_t ped);
  void SetActorCount(uint32_t count);
  // The vehicle pointer array at `arrayOffset` of `pool` (default: the build's vehicle pool).
  void SetVehicle(uint16_t id, uint32_t vehicle, uint32_t arrayOffset = 0x4FB4, uint32_t pool = 0);
  // Moves a pool pointer to another pools-block slot (the table's slot left null).
  void MoveVehiclePoolTo(uint32_t slot);
  void MoveActorPoolTo(uint32_t slot);

  // A remote player with the chain remote -> SA:MP ped -> wrapper -> GTA ped.
  // Returns the remote object. `streamed` false leaves the wrapper pointer null.
  uint32_t AddRemotePlayer(int id, uint32_t ped, bool listed = true, bool streamed = true);
  void SetListed(int id, uint32_t word);

  // SA:MP's 24-byte name string at player-pool `offset`: inline up to 15
  // characters, else through a heap pointer; capacity given or derived.
  void SetLocalName(uint32_t offset, const std::string& name, uint32_t capacity = 0);
  void SetLocalId(uint32_t offset, uint16_t id);

 private:
  SimMemory& mem_;
  SimPoolLayout layout_;
  uint32_t nextHeap_ = 0x02000000;
  uint32_t netGame_ = 0, pools_ = 0, actorPool_ = 0, vehiclePool_ = 0, playerPool_ = 0;
};

}  // namespace qv::test
