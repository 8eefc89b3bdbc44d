#pragma once
// The four callback lists that every RPC and packet SA:MP sends or receives
// passes. Entries are only appended and live until the process ends; all four
// share one recursive lock, so a callback may send or register.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace RakNet {
class BitStream;
}

namespace kx::sdk {

enum CallbackKind : int {
  kOutgoingRpc = 0,
  kIncomingRpc = 1,
  kOutgoingPacket = 2,
  kIncomingPacket = 3,
};

struct RpcContext {
  uint8_t id;
  RakNet::BitStream* stream;  // the payload; may be read and rewritten in place
  void* client;               // the interface that sends it, or the receiver it arrived on
};

struct PacketContext {
  uint8_t id;                 // the packet's first byte
  RakNet::BitStream* stream;  // the whole packet, read position on the id
  void* client;
};

// false withholds the RPC or packet.
using RpcCallback = std::function<bool(const RpcContext&)>;
using PacketCallback = std::function<bool(const PacketContext&)>;

class CallbackLists {
 public:
  static CallbackLists& Instance();

  // Public so tests can run a private set; the hooks use Instance().
  CallbackLists() = default;
  CallbackLists(const CallbackLists&) = delete;
  CallbackLists& operator=(const CallbackLists&) = delete;

  // Kinds 0 and 1 take RPC callbacks, 2 and 3 packet callbacks; a callback of
  // the wrong kind is ignored.
  void RegisterRpc(CallbackKind kind, RpcCallback cb);
  void RegisterPacket(CallbackKind kind, PacketCallback cb);

  // Walks the kind's list in registration order; the first false ends the
  // walk with false, otherwise true (also for an empty list). Each callback
  // runs under its own fault guard: one that faults or throws is abandoned
  // and counts as passing, and `*abandoned` (when given) is set.
  bool Dispatch(CallbackKind kind, uint8_t id, RakNet::BitStream* stream, void* client, bool* abandoned = nullptr);

 private:
  // A deque keeps the callable being run in place while a callback appends.
  std::recursive_mutex mutex_;
  std::deque<RpcCallback> rpc_[2];
  std::deque<PacketCallback> packet_[2];
};

void RegisterRpcCallback(CallbackKind kind, RpcCallback cb);
void RegisterPacketCallback(CallbackKind kind, PacketCallback cb);

}  // namespace kx::sdk
