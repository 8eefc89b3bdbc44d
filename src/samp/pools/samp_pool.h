#pragma once
// Safe, read-only access to SA:MP's pools inside samp.dll: the GTA ped of an
// actor id, the GTA vehicle of a vehicle id, the ped of a remote player, the
// local player's id and name. Every pointer is tested before it is followed,
// so a wrong offset or a half-built pool gives an empty answer, never a fault.
// Game thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "game/game_layout.h"
#include "samp/pools/readable_memory.h"
#include "samp/pools/samp_pool_tables.h"
#include "platform/rate_limit.h"

namespace qv::network {

inline constexpr int kPoolVehicleSlots = 2000;

// The entity fields the gates look at, taken from one guarded copy of the
// entity's first bytes (up to its type) rather than a guard per field.
struct EntityHead {
  uint32_t vtable = 0;
  uint16_t model = 0;
  uint8_t type = 0;
};
inline constexpr uint32_t kEntityHeadBytes = 0x37;  // +0x00 vtable .. +0x36 type

// The game-object gates: the object readable, its vtable inside the game image
// and its entity type (the low 3 bits of +0x36): 3 ped, 2 vehicle.
inline constexpr uint8_t kEntityTypeVehicle = 2;
inline constexpr uint8_t kEntityTypePed = 3;
bool IsEntityOfType(uint32_t object, uint8_t type);

// The copy alone (the caller made the readable test); false when it failed.
bool ReadEntityHead(uint32_t object, EntityHead* out);
// The fields from the head's kEntityHeadBytes raw bytes.
EntityHead DecodeEntityHead(const uint8_t* bytes);
// The vtable inside the game image and the low 3 type bits equal to `type`.
inline bool EntityHeadIs(const EntityHead& head, uint8_t type) {
  namespace L = qv::gta::layout;
  return head.vtable >= L::kImageBegin && head.vtable < L::kImageEnd && (head.type & 7) == type;
}

class SampPool {
 public:
  using Version = SampPoolVersion;

  struct Deps {
    std::string (*fallbackVersion)();  // the `samp_fallback_version` setting (default "R5")
    bool (*actorPoolScan)();           // the `actor_pool_scan` setting (default false)
    // Peer sync's view of a player: the name of a used record for `id` heard
    // within `withinMs`; false when there is none (or no peer table yet).
    bool (*livePeerName)(int id, uint32_t withinMs, std::string* name);
  };

  explicit SampPool(const Deps& deps);

  // Opened by a caller that walks many ids in one frame: the region answers
  // are shared by every accessor call inside it (they never outlive it).
  using FrameScope = RegionScope;
  // The process-wide pool reader (wired in samp_pool_instance.cpp).
  static SampPool& Instance();

  bool Init(uint32_t base, uint32_t size);
  Version DetectVersion() const;
  const char* VersionName() const { return SampPoolVersionName(version_); }
  Version version() const { return version_; }
  bool unverified() const { return unverified_; }

  bool ValidatePools(uint32_t pools);

  uint32_t GetActorPed(uint16_t actorId, bool verbose);
  uint32_t GetVehiclePtr(uint16_t vehicleId);
  bool IsVehicleModelInUse(uint16_t model);
  // Fills out[0..1999] (zeroed first) with the live vehicles at their ids.
  int SnapshotVehicles(uint32_t* out);

  uint32_t GetPlayerPool();
  bool IsPlayerSlotListed(uint32_t pool, int id);
  uint32_t RemotePlayerToPed(uint32_t remote);
  uint32_t GetRemotePlayerPed(uint16_t playerId);
  int FindPlayerIdByPed(uint32_t ped);
  // A copy of the local name (at most 24 characters); empty when unknown.
  std::string GetLocalPlayerName();
  int CountListedPlayers();
  bool IsIdOfRemotePlayer(int id);
  int GetLocalPlayerId();
  void OnLocalIdChanged(int id);
  // Changes of the local id after the first; a change invalidates ped->player bindings.
  uint32_t localIdChanges() const { return localIdChanges_; }

 private:
  uint32_t CommonStart();  // the pools block, or 0
  uint32_t DerivePools();
  uint32_t ReadActorSlot(uint32_t actorPool, uint16_t id);
  uint32_t ReadVehicleSlot(uint32_t vehiclePool, uint32_t arrayOffset, uint16_t id);
  int ReadVehicleSnapshot(uint32_t* out);
  // The vehicle pointer array once learned (GetVehiclePtr(1) is asked first); 0 when unusable.
  uint32_t UsableVehicleArray();
  bool ReadListedWord(uint32_t pool, int id, uint32_t* word);
  bool NameAt(uint32_t pool, uint32_t offset, std::string* name);
  // The hops from a remote player to its GTA ped, as read at one moment.
  struct PlayerChain {
    uint32_t remote = 0, playerPed = 0, wrapper = 0, ped = 0;
    EntityHead head;
    uint32_t epoch = 0;  // the game-objects epoch it was read in
    uint32_t pass = 0;   // the ReadFrameChains pass that wrote it (chainPass_)
  };
  PlayerChain ReadChain(uint32_t remote);
  // GetRemotePlayerPed's lookup when the frame's chains do not answer (its
  // scope and the arrays' words are locals whose address is taken: out of
  // line, the chains' answer pays no stack check).
  uint32_t LookUpRemotePlayerPed(uint16_t playerId, bool inFrame);
  // The ped of a chain whose every gate passes; else 0, with the failure line.
  uint32_t PedOfChain(const PlayerChain& chain) {
    if (const uint32_t ped = GatedPed(chain)) return ped;
    ReportNoPed(chain);
    return 0;
  }
  // The rate-limited line naming the gate a chain failed.
  void ReportNoPed(const PlayerChain& chain);
  // The chain of `id` for the open region scope: every listed player's chain
  // is read in one walk (GameMemory::ReadHops) the first time a frame asks;
  // one read after a game call is read again on its own.
  const PlayerChain& FrameChain(uint32_t pool, uint32_t id, uint32_t remote);
  void ReadFrameChains(uint32_t pool);
  // The ped of a chain whose every gate passes, else 0 (ReportNoPed says why).
  static uint32_t GatedPed(const PlayerChain& c) {
    return c.playerPed != 0 && c.wrapper != 0 && c.ped != 0 && EntityHeadIs(c.head, kEntityTypePed) ? c.ped : 0;
  }
  // The heads of `count` entity pointers in one batch: head i is valid when
  // heads[i] is true. Entries failing the scan's test are not read.
  void ReadScanHeads(ReadableRegionCache& cache, const uint32_t* entries, uint32_t count);
  void LogUnknownBuild();
  void LogVersionStrings(uint32_t size);

  Deps deps_;
  Version version_ = kPoolUnknown;
  bool unverified_ = false;
  bool loggedAssumedOk_ = false;
  uint32_t base_ = 0;
  SampOffsets row_{};
  uint32_t nameOffset_ = 0;
  int lastLocalId_ = -1;
  uint32_t localIdChanges_ = 0;
  int64_t idOffset_ = -1;
  int64_t dlIdOffset_ = -1;  // 0.3.DL-R1: the id offset of the layout its name was read in
  bool idProvisional_ = false;
  uint32_t vehicleArrayOffset_ = 0;
  int64_t discoveredActorSlot_ = -1;
  int64_t discoveredVehicleSlot_ = -1;
  uint32_t discoveredVehicleArray_ = 0;
  qv::platform::OnceFlag warnedNoChain_;
  qv::platform::OnceFlag warnedNoName_;
  qv::platform::OnceFlag warnedNoLocalId_;
  uint32_t remoteFailures_ = 0;
  uint32_t scan_[kPoolVehicleSlots] = {};
  // The player pool's listed and remote arrays, read once for the open region
  // scope and while no game call ran since (see FramePlayerArrays).
  struct PlayerWords {
    // Read whole when readable as a whole, else entry by entry on demand.
    void Load(uint32_t address, uint32_t count);
    // False when the entry cannot be read.
    bool At(uint32_t id, uint32_t* out) const {
      if (id >= count) return false;
      if (!whole) return AtAlone(id, out);
      *out = words[id];
      return true;
    }
    bool AtAlone(uint32_t id, uint32_t* out) const;  // one guarded read
    uint32_t address = 0;
    uint32_t count = 0;
    bool whole = false;
    uint32_t words[kDefaultMaxPlayers] = {};
  };
  struct PlayerArrays {
    uint64_t serial = 0;
    uint32_t epoch = 0;
    uint32_t pool = 0;
    PlayerWords listed;
    PlayerWords remotes;
  };
  const PlayerArrays& FramePlayerArrays(uint32_t pool);
  PlayerArrays playerArrays_;
  // The last ReadFrameChains pass: its region scope, game-objects epoch and
  // number. Within that scope and epoch chains_ answers every id: an entry of
  // another pass is a player the pass did not list.
  uint64_t chainSerial_ = 0;
  uint32_t chainEpoch_ = 0;
  uint32_t chainPass_ = 0;
  std::vector<uint16_t> chainIds_;  // the ids the pass read, listed and with a record
  std::vector<uint32_t> hopWords_;  // the pass's hops, 4 words per player (see ReadFrameChains)
  // The vehicle snapshot of the open region scope, shared by every lookup and
  // snapshot of the frame while no game call ran since.
  std::vector<uint32_t> frameVehicles_;
  uint64_t vehiclesSerial_ = 0;
  uint32_t vehiclesEpoch_ = 0;
  int vehiclesCount_ = 0;
  std::vector<PlayerChain> chains_;  // by player id, kDefaultMaxPlayers once used
  // Batch space: pieces, their entry index and head bytes (sized once).
  std::vector<qv::platform::ReadPiece> batch_;
  std::vector<uint32_t> batchIndex_;
  std::vector<uint8_t> headRead_;  // ReadFrameChains: whether each listed player's head was read
  std::vector<uint8_t> headBytes_;
  std::vector<EntityHead> heads_;
  std::vector<uint8_t> headOk_;
  // The pools block and player pool as derived inside the open region scope.
  uint64_t memoSerial_ = 0;
  uint32_t memoPools_ = 0;
  uint32_t memoPlayerPool_ = 0;
  bool memoPlayerPoolSet_ = false;  // the vehicle array as one scan read it
};

// SA:MP's name string object: 16-byte inline buffer, length, capacity. The
// text when it is a plausible player name (1..24 printable characters).
bool IsPlausiblePlayerName(uint32_t address, std::string* name);

}  // namespace qv::network
