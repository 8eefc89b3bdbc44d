#include "network/rpc/rpc_manager.h"

#include <utility>

#include "core/log/log.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"

namespace qv::network {

using core::kLogWrn;
using core::LogF;

std::atomic<bool> HandshakeAccepted{false};

RpcManager::RpcManager(const RpcManagerDeps& deps) : deps_(deps) {}

void RpcManager::RegisterRpc(uint8_t id, bool swallow, RpcHandler handler) {
  rpcTable_[id].handler = std::move(handler);
  rpcTable_[id].swallow = swallow;
}

void RpcManager::RegisterCommand(uint8_t channelRpcId, uint8_t command, RpcHandler handler) {
  const int channel = ChannelIndexOfRpc(channelRpcId);
  if (channel < 0) return;
  commandTable_[static_cast<uint32_t>(channel)][command] = std::move(handler);
}

bool RpcManager::DispatchIncoming(const kx::sdk::RpcContext& ctx) {
  const uint8_t id = ctx.id;
  ++rpcsSeen_;
  RpcSlot& slot = rpcTable_[id];
  if (!slot.handler) return true;
  const bool dispatched = DispatchedBeforeHandshake(id) || HandshakeAccepted.load(std::memory_order_acquire);
  if (!dispatched || ctx.stream == nullptr) return !slot.swallow;

  const uint32_t readPosition = ctx.stream->GetReadOffset();
  suppressCurrent = false;
  const bool ok = CallHandlerGuarded(slot.handler, ctx.stream, id);
  if (!slot.swallow) {
    ctx.stream->SetReadOffset(readPosition);
    if (ok && suppressCurrent) {
      ++rpcsSuppressed_;
      return false;
    }
    return true;
  }
  if (ok) ++rpcsSuppressed_;
  return false;
}

bool RpcManager::CallHandlerGuarded(const RpcHandler& handler, RakNet::BitStream* stream, uint8_t id) {
  // An empty std::function throws when called, which the guard turns into a
  // fault like any other.
  const bool ok = platform::RunGuarded([&] { handler(stream); });
  if (!ok) LogHandlerFault(id);
  return ok;
}

void RpcManager::LogHandlerFault(uint8_t id) {
  const uint32_t n = ++handlerFaults_;
  if (n <= 5 || n % 100 == 0) {
    LogF(kLogWrn,
         "RpcManager: SEH-caught access violation in RPC handler id=%u (#%u) - RPC skipped (would otherwise trip "
         "SA:MP's crash handler)",
         static_cast<unsigned>(id), n);
  }
}

void RpcManager::DispatchChannelCommand(uint32_t channel, RakNet::BitStream* stream) {
  if (stream == nullptr || channel >= kChannelCount) return;
  uint8_t command = 0;
  if (!stream->Read(command)) return;
  const RpcHandler& handler = commandTable_[channel][command];
  if (handler) {
    handler(stream);
    return;
  }
  bool& logged = unknownLogged_[channel][command];
  if (logged) return;
  logged = true;
  LogF(kLogWrn, "RpcManager: unknown command %u on channel #%u - dropped (newer server?)",
       static_cast<unsigned>(command), channel);
}

void RpcManager::ClearAtShutdown() {
  for (RpcSlot& slot : rpcTable_) {
    slot.handler = RpcHandler{};
    slot.swallow = false;
  }
  for (auto& channel : commandTable_)
    for (RpcHandler& handler : channel) handler = RpcHandler{};
  rpcsSeen_ = 0;
  rpcsSuppressed_ = 0;
  ready_ = false;
}

}  // namespace qv::network
