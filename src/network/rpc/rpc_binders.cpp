// The binders: each registers its rows of the binding table, in order.
#include "network/rpc/rpc_manager.h"

namespace qv::network {

void RpcManager::BindRows(Binder binder) {
  for (const BindingRow& row : BindingTable()) {
    if (row.binder != binder) continue;
    RpcHandler handler;
    if (row.fn != nullptr) {
      handler = [fn = row.fn](RakNet::BitStream* stream) { fn(*stream); };
    } else {
      // The owner is not built yet: the message is known and goes nowhere.
      handler = [](RakNet::BitStream*) {};
    }
    if (row.command == kSlotRow) RegisterRpc(row.rpcId, row.swallow, std::move(handler));
    else RegisterCommand(row.rpcId, static_cast<uint8_t>(row.command), std::move(handler));
  }
}

void RpcManager::BindActorRpcs() { BindRows(Binder::Actor); }
void RpcManager::BindAssetRpcs() { BindRows(Binder::Asset); }
void RpcManager::BindPeerRpcs() { BindRows(Binder::Peer); }
void RpcManager::BindHudRpcs() { BindRows(Binder::Hud); }
void RpcManager::BindLagCompRpcs() { BindRows(Binder::LagComp); }
void RpcManager::BindMiscRpcs() { BindRows(Binder::Misc); }

void RpcManager::BindChannelDispatchers() {
  for (const BindingRow& row : BindingTable()) {
    if (row.binder != Binder::Channels) continue;
    const int channel = ChannelIndexOfRpc(row.rpcId);
    if (channel < 0) continue;
    RegisterRpc(row.rpcId, row.swallow, [this, channel](RakNet::BitStream* stream) {
      DispatchChannelCommand(static_cast<uint32_t>(channel), stream);
    });
  }
}

}  // namespace qv::network
