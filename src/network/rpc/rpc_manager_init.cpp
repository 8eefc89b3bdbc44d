// Start-up and the detour watch of the RPC manager.
#include <cinttypes>

#include "core/log/log.h"
#include "network/rpc/rpc_manager.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::network {

using core::kLogErr;
using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {

// samp.dll may still be loading: about a minute of tries, one a second.
constexpr int kInitAttempts = 60;
constexpr uint32_t kInitRetryMs = 1000;
constexpr uint32_t kDetourCheckIntervalMs = 5000;
constexpr uint8_t kJumpOpcode = 0xE9;

void* AsPointer(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

}  // namespace

bool RpcManager::Init() {
  if (ready_) return true;
  LogF(kLogInf, "RpcManager: initializing");

  int attempt = 1;
  while (!deps_.initRakNetHooks()) {
    if (attempt == 1 || attempt % 10 == 0) {
      const uint32_t info = deps_.sampInfo();
      const uint32_t slot = info != 0 ? deps_.rakClientSlot() : 0;
      const uint32_t client = slot != 0 ? deps_.clientInSlot(slot) : 0;
      LogF(kLogWrn, "RpcManager: InitRakNetHooks not ready (attempt %d/%d) - sampInfo=%p rakSlot=%p rakClient=%p",
           attempt, kInitAttempts, AsPointer(info), AsPointer(slot), AsPointer(client));
    }
    if (attempt >= kInitAttempts) {
      LogF(kLogErr, "RpcManager: kx_sdk::InitRakNetHooks failed after all retries");
      return false;
    }
    deps_.sleepMs(kInitRetryMs);
    ++attempt;
  }
  if (attempt > 1) LogF(kLogInf, "RpcManager: InitRakNetHooks succeeded on retry %d", attempt);

  const uint32_t detour = GetIncomingRpcDetourAddress();
  if (IsIncomingRpcDetourInstalled()) {
    LogF(kLogInf, "RpcManager: incoming-RPC interception %s (detour @%p)", "ACTIVE", AsPointer(detour));
  } else {
    LogF(kLogErr, "RpcManager: incoming-RPC interception %s (detour @%p)", "*** NOT INSTALLED ***", AsPointer(detour));
    LogF(kLogErr,
         "RpcManager: SA:MP's own RPC handlers can no longer be suppressed - actor position/animation will be fought "
         "by SA:MP itself");
  }

  BindActorRpcs();
  BindAssetRpcs();
  BindPeerRpcs();
  BindHudRpcs();
  BindLagCompRpcs();
  BindMiscRpcs();
  BindChannelDispatchers();

  deps_.registerRpcCallback(kx::sdk::kIncomingRpc, [this](const kx::sdk::RpcContext& ctx) { return OnIncomingRpc(ctx); });
  deps_.registerRpcCallback(kx::sdk::kOutgoingRpc, [this](const kx::sdk::RpcContext& ctx) { return OnOutgoingRpc(ctx); });
  deps_.registerPacketCallback(kx::sdk::kIncomingPacket,
                               [this](const kx::sdk::PacketContext& ctx) { return OnIncomingPacket(ctx); });
  deps_.registerChatCommands();

  ready_ = true;
  LogF(kLogInf, "RpcManager: ready");
  return true;
}

uint32_t RpcManager::GetIncomingRpcDetourAddress() {
  uint32_t address = 0;
  if (!platform::RunGuarded([&] { address = deps_.handleRpcPacketAddress(); })) return 0;
  return address;
}

bool RpcManager::IsIncomingRpcDetourInstalled() {
  const uint32_t address = GetIncomingRpcDetourAddress();
  if (address == 0) return false;
  uint8_t first = 0;
  bool read = false;
  if (!platform::RunGuarded([&] { read = platform::Mem().Read(address, &first, 1); })) return false;
  return read && first == kJumpOpcode;
}

void RpcManager::CheckDetour() {
  const uint32_t now = deps_.tickMs();
  if (now - lastDetourCheckTick_ < kDetourCheckIntervalMs) return;
  lastDetourCheckTick_ = now;

  const uint32_t address = GetIncomingRpcDetourAddress();
  if (address == 0) return;
  const int32_t present = IsIncomingRpcDetourInstalled() ? 1 : 0;
  if (present == detourPresent_) return;
  detourPresent_ = present;

  if (present == 1) {
    LogF(kLogInf, "RpcManager: incoming-RPC detour verified in place @%p (%" PRIu64 " RPCs seen, %" PRIu64 " suppressed)",
         AsPointer(address), rpcsSeen_, rpcsSuppressed_);
    return;
  }
  LogF(kLogErr,
       "RpcManager: incoming-RPC detour @%p is GONE (first byte is not E9) - SA:MP now handles RPCs we intended to "
       "suppress (%" PRIu64 " seen, %" PRIu64 " suppressed before this)",
       AsPointer(address), rpcsSeen_, rpcsSuppressed_);
  // One try at the check that finds it gone; the next try comes only after
  // the detour was seen in place and lost again.
  if (deps_.rearmIncomingRpcHook() && IsIncomingRpcDetourInstalled()) {
    detourPresent_ = 1;
    LogF(kLogInf,
         "RpcManager: incoming-RPC detour RE-ARMED - interception is back (something else had overwritten those bytes)");
  } else {
    LogF(kLogErr,
         "RpcManager: re-arming the incoming-RPC detour FAILED - SA:MP's own handlers stay unsuppressed until the next "
         "try");
  }
}

}  // namespace qv::network
