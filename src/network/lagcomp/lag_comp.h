#pragma once
// Smooths other players' movement on this client: every peer report becomes a
// time-stamped snapshot in that player's ring; each frame the ring is sampled
// a little in the past (the interpolation delay, adapted to the observed
// jitter), blended into a smoothed state and written into the player's ped or
// the vehicle the player drives. Off unless the settings or the server turn
// it on. Game thread only.
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "network/lagcomp/lag_comp_view.h"
#include "platform/block_prefetch.h"
#include "platform/rate_limit.h"
#include "platform/write_batch.h"

namespace RakNet {
class BitStream;
}

namespace qv::network {

class SampPool;

inline constexpr uint32_t kLagPlayerCount = 1024;
inline constexpr uint32_t kLagRingSize = 48;
inline constexpr int kLagDelayMinMs = 55;
inline constexpr int kLagDelayMaxMs = 250;
// Two snapshots further apart than this are not blended.
inline constexpr uint32_t kLagMaxSpanMs = 400;
// A player whose newest snapshot is older than this is not smoothed.
inline constexpr uint32_t kLagStaleMs = 1000;
inline constexpr uint32_t kLagAdaptEveryMs = 250;
// The clock offset is re-learnt when it is older than this.
inline constexpr uint32_t kLagClockRelearnMs = 10000;
// A vehicle's move speed is in units per 1/49.8 s.
inline constexpr float kLagMoveSpeedPerUnit = 0.020080322f;

struct LagSnapshot {
  float x = 0, y = 0, z = 0, heading = 0;
  float vx = 0, vy = 0, vz = 0;  // game units per second
  float orientation[6] = {};     // forward x, y, z, up x, y, z
  bool hasVelocity = false, hasOrientation = false, inVehicle = false, driver = false;
  uint32_t time = 0;  // local milliseconds
};

// What a peer report hands over; `senderTick` 0 means none.
struct LagSnapshotInput {
  float x = 0, y = 0, z = 0, heading = 0;
  float vx = 0, vy = 0, vz = 0;
  float orientation[6] = {1, 0, 0, 0, 0, 1};
  uint32_t senderTick = 0;
  bool hasVelocity = false, hasOrientation = false, inVehicle = false, driver = false;
};

struct LagPlayer {
  LagSnapshot ring[kLagRingSize];
  uint32_t head = 0;  // index of the newest
  uint32_t count = 0;
  int32_t clockOffset = 0;  // smallest receive-minus-send seen
  uint32_t clockOffsetSetAt = 0;
  bool hasClock = false;
  float avgIntervalMs = 0;
  float jitterMs = 0;
  uint32_t lastSenderTick = 0;
  bool smoothedValid = false;
  float sx = 0, sy = 0, sz = 0, sHeading = 0;
  float sOrientation[6] = {};

  const LagSnapshot& Newest() const { return ring[head]; }
};

enum class PushResult : uint8_t { Stored, NotReady, BadId, NotAdvancing };

struct LagCompDeps {
  uint32_t (*tickMs)();
  bool (*smoothingSetting)();            // lagcomp_smoothing, default false
  bool (*smoothingSettingPresent)();     // the key is in the file with a non-empty value
  bool (*suppressNativeSetting)();       // lagcomp_suppress_native, default false
  uint16_t (*localPlayerId)();           // 0xFFFF when unknown
  SampPool& (*pool)();
};
const LagCompDeps& ProductionLagCompDeps();

class LagCompClient {
 public:
  static LagCompClient& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit LagCompClient(const LagCompDeps& deps);
  LagCompClient(const LagCompClient&) = delete;
  LagCompClient& operator=(const LagCompClient&) = delete;

  void Init();
  // Per frame: adapts the delay, samples every fresh player and writes the
  // smoothed state into the game.
  void Tick();
  PushResult PushSnapshot(uint16_t playerId, const LagSnapshotInput& s);
  // False when the player has no snapshot.
  bool Sample(const LagPlayer& player, uint32_t renderTime, LagSnapshot& out) const;

  // SA:MP's InitGame (observer) and MiscCmd::LagCompMode, on their first field.
  void OnInitGame(RakNet::BitStream& stream);
  void OnLagCompMode(RakNet::BitStream& stream);

  // The 1024 players, allocated on first use.
  LagPlayer* GetPlayers();
  // One player back to the fresh (all zero) record.
  void ResetPlayer(uint16_t playerId);
  // Shutdown: not ready, every record fresh.
  void Shutdown();

  // What the RPC manager's packet callback reads to withhold SA:MP's own sync.
  LagCompSyncView ViewOf(uint16_t playerId);

  bool ready() const { return ready_; }
  bool smoothing() const { return smoothing_; }
  bool smoothingRefused() const { return smoothingRefused_; }
  bool suppressNative() const { return suppressNative_; }
  int serverLagCompMode() const { return serverLagCompMode_; }
  int interpolationDelayMs() const { return interpolationDelayMs_; }
  float maxJitterMs() const { return maxJitterMs_; }

 private:
  void AdaptDelay(uint32_t now);
  // A peer the frame writes into its ped, after the smoothing pass.
  struct PendingApply {
    uint32_t id;
    uint32_t ped;
    LagSnapshot sample;
  };
  void PrefetchPending();
  void ApplyToGame(uint32_t ped, const LagPlayer& p, const LagSnapshot& sample);

  const LagCompDeps& deps_;
  bool ready_ = false;
  int serverLagCompMode_ = -1;
  bool smoothing_ = false;
  bool smoothingRefused_ = false;
  bool suppressNative_ = false;
  std::unique_ptr<LagPlayer[]> players_;
  // Players holding at least one snapshot: the frame step walks these only,
  // not the whole 3 MB table.
  std::bitset<kLagPlayerCount> filled_;
  int interpolationDelayMs_ = kLagDelayMinMs;
  float maxJitterMs_ = 0;
  uint32_t lastTickTime_ = 0;
  uint32_t lastDelayUpdate_ = 0;
  platform::OnceFlag refusedLogged_;
  // Per frame: the peds to write, their objects read ahead in three batches,
  // and every write made in one batch at the end.
  std::vector<PendingApply> pending_;
  std::vector<platform::BlockPrefetch::Block> blocks_;  // scratch, kept between frames
  platform::BlockPrefetch prefetch_;
  platform::WriteBatch writes_;
};

// The bound handlers and the core's rows; LagCompInit also binds the
// process-wide client as the packet observer's view.
void HandleInitGame(RakNet::BitStream& stream);
void HandleLagCompMode(RakNet::BitStream& stream);
void LagCompInit();
void LagCompTick();
void LagCompShutdown();

}  // namespace qv::network
