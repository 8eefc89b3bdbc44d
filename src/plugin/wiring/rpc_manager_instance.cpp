// The RPC manager as production wires it.
#include "network/rpc/hello_handler.h"
#include "network/rpc/rpc_manager.h"
#include "samp/rak_hooks.h"
#include "samp/samp_readers.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "platform/os_tick.h"

namespace qv::network {
namespace {

// Reads the 32-bit client address stored at the slot. A failed read gives 0, the same as an empty
// slot, so the caller has one value to test for no client yet.
uint32_t ClientInSlot(uint32_t slot) {
  uint32_t client = 0;
  return platform::Mem().ReadValue(slot, client) ? client : 0;
}
// Counts both a first arming and a repeated one as success; any other result reads as false.
bool Rearm() {
  const kx::sdk::RearmResult r = kx::sdk::RearmIncomingRpcHook();
  return r == kx::sdk::RearmResult::kArmed || r == kx::sdk::RearmResult::kRearmed;
}
void RegisterChatCommands() { rpc::HelloHandler::Instance().RegisterCommands(); }
void SleepMs(uint32_t ms) { platform::Os().SleepMs(ms); }

constexpr RpcManagerDeps kRpcManagerDeps{
    .initRakNetHooks = &kx::sdk::InitRakNetHooks,
    .sampInfo = &kx::sdk::GetSampInfo,
    .rakClientSlot = &kx::sdk::GetRakClientSlot,
    .clientInSlot = &ClientInSlot,
    .handleRpcPacketAddress = &kx::sdk::GetHandleRpcPacketAddress,
    .rearmIncomingRpcHook = &Rearm,
    .registerRpcCallback = &kx::sdk::RegisterRpcCallback,
    .registerPacketCallback = &kx::sdk::RegisterPacketCallback,
    .registerChatCommands = &RegisterChatCommands,
    .tickMs = &platform::OsTickCount,
    .sleepMs = &SleepMs,
};

}  // namespace

const RpcManagerDeps& ProductionRpcManagerDeps() { return kRpcManagerDeps; }

// Built on first use and kept until exit. The dependency row is a compile-time constant, so it is
// ready before any caller can get here.
RpcManager& RpcManager::Instance() {
  static RpcManager instance(kRpcManagerDeps);
  return instance;
}

}  // namespace qv::network
