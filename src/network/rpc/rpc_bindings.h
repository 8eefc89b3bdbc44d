#pragma once
// What RpcManager binds, as data: every RPC slot and every channel command,
// per binder in registration order. An owner plugs its handler in by setting
// its row's `fn` (rpc_bindings.cpp); a row whose owner is not built yet keeps
// `fn` null and binds a no-op: the command is known (dropped quietly, no
// unknown-command line), an observer slot passes the RPC unchanged, a
// swallowing slot drops it.
#include <cstdint>
#include <span>

namespace RakNet {
class BitStream;
}

namespace qv::network {

enum class Binder : uint8_t { Actor, Asset, Peer, Hud, LagComp, Misc, Channels };

// An owner's operation over the payload, standing on the first field (after
// the command byte for a channel command).
using BoundHandler = void (*)(RakNet::BitStream& stream);

inline constexpr int16_t kSlotRow = -1;

struct BindingRow {
  Binder binder;
  uint8_t rpcId;      // a slot row's id, or the channel's RPC id (202..205)
  int16_t command;    // kSlotRow, or the command byte
  bool swallow;       // slot rows: the RPC never reaches samp.dll
  const char* owner;
  const char* handler;
  BoundHandler fn;    // null: no-op until the owner lands
};

// Every row, binder by binder in the order Init runs the binders.
std::span<const BindingRow> BindingTable();

}  // namespace qv::network
