/*
 * Keeps the registered RPC and packet callbacks and runs them for each message the detours offer.
 * Dispatch picks the list by kind, Walk goes through it in order and RunOne guards each call, so a
 * false travels straight back to the detour, which withholds the message.
 */
#include "samp/rak_callbacks.h"

#include <utility>

#include "platform/fault_guard.h"

namespace kx::sdk {
namespace {

// Runs one callback under the guard; an abandoned one passes.
template <class Cb, class Ctx>
bool RunOne(Cb& cb, const Ctx& ctx, bool* abandoned) {
  bool pass = true;
  // When the guard reports failure, whatever `pass` holds is ignored and the message goes on.
  if (!qv::platform::RunGuarded([&] { pass = cb(ctx); })) {
    if (abandoned) *abandoned = true;
    return true;
  }
  return pass;
}

template <class List, class Ctx>
bool Walk(List& list, const Ctx& ctx, bool* abandoned) {
  // By index, re-reading the size: a callback may append to this list.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!RunOne(list[i], ctx, abandoned)) return false;
  }
  return true;
}

}  // namespace

CallbackLists& CallbackLists::Instance() {
  static CallbackLists* lists = new CallbackLists();  // never destroyed: detours may run during exit
  return *lists;
}

void CallbackLists::RegisterRpc(CallbackKind kind, RpcCallback cb) {
  if (kind != kOutgoingRpc && kind != kIncomingRpc) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Outgoing is list 0 and incoming list 1; Dispatch must use the same mapping.
  rpc_[kind == kOutgoingRpc ? 0 : 1].push_back(std::move(cb));
}

void CallbackLists::RegisterPacket(CallbackKind kind, PacketCallback cb) {
  if (kind != kOutgoingPacket && kind != kIncomingPacket) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  packet_[kind == kOutgoingPacket ? 0 : 1].push_back(std::move(cb));
}

bool CallbackLists::Dispatch(CallbackKind kind, uint8_t id, RakNet::BitStream* stream, void* client,
                             bool* abandoned) {
  // Held for the whole walk, so callbacks of different threads never overlap and a slow one makes
  // the other threads wait.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  switch (kind) {
    case kOutgoingRpc:
    case kIncomingRpc:
      return Walk(rpc_[kind == kOutgoingRpc ? 0 : 1], RpcContext{id, stream, client}, abandoned);
    case kOutgoingPacket:
    case kIncomingPacket:
      return Walk(packet_[kind == kOutgoingPacket ? 0 : 1], PacketContext{id, stream, client}, abandoned);
  }
  // A kind outside the enum has no list and lets the message pass.
  return true;
}

void RegisterRpcCallback(CallbackKind kind, RpcCallback cb) { CallbackLists::Instance().RegisterRpc(kind, std::move(cb)); }

void RegisterPacketCallback(CallbackKind kind, PacketCallback cb) {
  CallbackLists::Instance().RegisterPacket(kind, std::move(cb));
}

}  // namespace kx::sdk
