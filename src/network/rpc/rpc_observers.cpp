// The access-layer callbacks the manager registers.
#include "network/rpc/rpc_manager.h"

namespace qv::network {

bool RpcManager::OnIncomingRpc(const kx::sdk::RpcContext& ctx) { return DispatchIncoming(ctx); }

// SA:MP's own outgoing RPCs and incoming packets pass untouched until their
// observers exist.
bool RpcManager::OnOutgoingRpc(const kx::sdk::RpcContext&) { return true; }
bool RpcManager::OnIncomingPacket(const kx::sdk::PacketContext&) { return true; }

}  // namespace qv::network
