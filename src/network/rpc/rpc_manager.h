#pragma once
// The one router of incoming RPCs: 256 RPC slots by id and, for the four
// inbound channels (RPC 202..205), 4 x 256 command handlers by command byte.
// It decides per RPC whether a handler runs and whether samp.dll still gets
// it, runs every handler under the fault guard, and watches that the access
// layer's incoming-RPC detour stays in place.
#include <array>
#include <atomic>
#include <cstdint>

#include "wire/protocol.h"
#include "network/rpc/rpc_bindings.h"
#include "samp/rak_callbacks.h"

namespace qv::network {

// Set by the hello handshake once the server accepted us. Incoming private ids
// (202..206, 208..255) wait for it; so do outgoing ids 201 and above.
extern std::atomic<bool> HandshakeAccepted;

struct RpcSlot {
  RpcHandler handler;    // empty: no slot
  bool swallow = false;  // true: never handed on to samp.dll; false: an observer
};

// What the manager needs from the access layer and the clock; production
// wiring in rpc_manager_instance.cpp, tests hand in their own.
struct RpcManagerDeps {
  bool (*initRakNetHooks)();
  uint32_t (*sampInfo)();                // the net-game object, 0 when none
  uint32_t (*rakClientSlot)();           // where the client pointer lives, 0 when none
  uint32_t (*clientInSlot)(uint32_t slot);  // the pointer stored there, 0 when unreadable
  uint32_t (*handleRpcPacketAddress)();  // 0 when the build has none
  bool (*rearmIncomingRpcHook)();        // true when our jump is in place afterwards
  void (*registerRpcCallback)(kx::sdk::CallbackKind kind, kx::sdk::RpcCallback cb);
  void (*registerPacketCallback)(kx::sdk::CallbackKind kind, kx::sdk::PacketCallback cb);
  void (*registerChatCommands)();        // the handshake's chat commands
  uint32_t (*tickMs)();
  void (*sleepMs)(uint32_t ms);
};
const RpcManagerDeps& ProductionRpcManagerDeps();

class RpcManager {
 public:
  static RpcManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit RpcManager(const RpcManagerDeps& deps);
  RpcManager(const RpcManager&) = delete;
  RpcManager& operator=(const RpcManager&) = delete;

  // Start-up thread: waits for the RakNet hooks (60 tries, 1000 ms apart),
  // binds every handler, then registers the access-layer callbacks and the
  // chat commands. True at once after an earlier success.
  bool Init();

  // Replaces the slot of `id`.
  void RegisterRpc(uint8_t id, bool swallow, RpcHandler handler);
  // `channelRpcId` 202..205 picks the channel; any other id is ignored.
  void RegisterCommand(uint8_t channelRpcId, uint8_t command, RpcHandler handler);

  // The binders, in the order Init runs them (rows in rpc_bindings.cpp).
  void BindActorRpcs();
  void BindAssetRpcs();
  void BindPeerRpcs();
  void BindHudRpcs();
  void BindLagCompRpcs();
  void BindMiscRpcs();
  void BindChannelDispatchers();

  // True: samp.dll handles the RPC; false: it is withheld.
  bool DispatchIncoming(const kx::sdk::RpcContext& ctx);
  // The channel's dispatcher: reads the command byte and runs its handler.
  void DispatchChannelCommand(uint32_t channel, RakNet::BitStream* stream);
  // False when the handler faulted, threw or was empty.
  bool CallHandlerGuarded(const RpcHandler& handler, RakNet::BitStream* stream, uint8_t id);
  void LogHandlerFault(uint8_t id);

  // The access-layer callbacks Init registers.
  bool OnIncomingRpc(const kx::sdk::RpcContext& ctx);
  bool OnOutgoingRpc(const kx::sdk::RpcContext& ctx);
  bool OnIncomingPacket(const kx::sdk::PacketContext& ctx);

  // Frame step: at most once per 5000 ms, logs each change of the detour's
  // presence and re-arms it once when it is first found gone.
  void CheckDetour();
  uint32_t GetIncomingRpcDetourAddress();
  bool IsIncomingRpcDetourInstalled();

  // Shutdown: every slot and command handler emptied, counters and ready
  // reset; every RPC then passes.
  void ClearAtShutdown();

  bool Ready() const { return ready_; }
  uint64_t RpcsSeen() const { return rpcsSeen_; }
  uint64_t RpcsSuppressed() const { return rpcsSuppressed_; }
  const RpcSlot& Slot(uint8_t id) const { return rpcTable_[id]; }
  const RpcHandler& Command(uint32_t channel, uint8_t command) const { return commandTable_[channel][command]; }

  // Set by an observer during its own call to keep the current stock RPC
  // from samp.dll; cleared before every handler call.
  bool suppressCurrent = false;

 private:
  void BindRows(Binder binder);

  const RpcManagerDeps& deps_;
  bool ready_ = false;
  uint64_t rpcsSeen_ = 0;
  uint64_t rpcsSuppressed_ = 0;
  uint32_t lastDetourCheckTick_ = 0;
  int32_t detourPresent_ = -1;  // -1 not checked yet, 1 present, 0 gone
  std::array<RpcSlot, 256> rpcTable_{};
  std::array<std::array<RpcHandler, kCommandSlotsPerChannel>, kChannelCount> commandTable_{};
  // Never reset, not even by the shutdown clearing.
  uint32_t handlerFaults_ = 0;
  std::array<std::array<bool, kCommandSlotsPerChannel>, kChannelCount> unknownLogged_{};
};

}  // namespace qv::network
