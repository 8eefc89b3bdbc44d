#pragma once
// What lag compensation tells the packet observer about one player, so that
// SA:MP's own position updates of a smoothed player can be dropped. Until lag
// compensation binds its own row, every answer is "not ready".
#include <cstdint>

namespace qv::network {

struct LagCompSyncView {
  bool ready = false;               // LagCompClient is ready
  bool smoothing = false;           // smoothing is on
  bool suppressNative = false;      // lagcomp_suppress_native
  uint32_t snapshotCount = 0;       // snapshots in the player's ring
  uint32_t newestSnapshotTick = 0;  // GetTickCount when the newest arrived
};

struct LagCompViewSource {
  // Only asked for player ids below 1024.
  LagCompSyncView (*forPlayer)(uint16_t playerId);
};

const LagCompViewSource& CurrentLagCompView();
// Binds a row (nullptr: back to the default); returns the previous one.
const LagCompViewSource* BindLagCompView(const LagCompViewSource* source);

}  // namespace qv::network
