#pragma once
// What the RPC manager's packet callback needs of lag compensation to decide
// whether SA:MP's own sync packets of a player are withheld. The default is
// "not ready": nothing is withheld.
#include <cstdint>

namespace qv::network {

struct LagCompSuppressionView {
  bool ready = false;
  bool smoothing = false;
  bool suppressNative = false;
  uint32_t ringCount = 0;           // snapshots held for the player
  uint32_t newestSnapshotTime = 0;  // local ms; meaningful when ringCount > 0
};

}  // namespace qv::network
