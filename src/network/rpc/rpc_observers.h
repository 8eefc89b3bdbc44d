#pragma once
// Who the manager's observers of SA:MP's own traffic talk to: the handshake
// and the dialog fix's held-dialog record. Production uses the process-wide
// ones; tests bind their own.
#include <cstdint>

#include "network/lagcomp/lag_comp_view.h"

namespace qv::rpc {
class HelloHandler;
}
namespace qv::fixes {
class HeldDialog;
}

namespace qv::network {

// SA:MP's own ids the observers look at.
inline constexpr uint8_t kSampShowDialogRpc = 61;
inline constexpr uint8_t kSampRequestClassRpc = 128;
inline constexpr uint8_t kSampRequestSpawnRpc = 129;
inline constexpr uint8_t kSampVehicleSyncPacket = 200;
inline constexpr uint8_t kSampPlayerSyncPacket = 207;
inline constexpr uint16_t kHideDialogId = 0xFFFF;

// Lag compensation's positions stay authoritative this long after a snapshot.
inline constexpr uint32_t kNativeSyncSuppressMs = 700;
inline constexpr uint16_t kLagCompPlayerLimit = 1024;

struct RpcObserverTargets {
  rpc::HelloHandler* hello;
  fixes::HeldDialog* heldDialog;
};

const RpcObserverTargets& CurrentObserverTargets();
// Binds targets (nullptr: back to production); returns the previous ones.
const RpcObserverTargets* BindObserverTargets(const RpcObserverTargets* targets);

// True when SA:MP's own sync packet of this player must not reach samp.dll:
// lag compensation smooths the player and has heard of it within 700 ms.
bool DropNativeSync(const LagCompSyncView& view, uint32_t nowMs);

}  // namespace qv::network
