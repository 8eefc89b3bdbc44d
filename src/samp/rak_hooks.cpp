/*
 * Detours SA:MP's RakNet client functions and its incoming-RPC routine, and builds replay,
 * re-arming and removal on top. InitRakNetHooks follows pointers in SA:MP's memory to the client's
 * function table, hooks the listed functions, publishes the wrapper and tries the incoming hook
 * last, so a failure there leaves the client hooks working. HookState ties the parts together: the
 * installers record trampolines, targets and entry bytes there, and the later operations read them
 * back. Replay and re-arming therefore refuse to act until the incoming hook is installed.
 */
#include "samp/rak_hooks.h"

#include <algorithm>
#include <vector>

#include "core/log/log.h"
#include "samp/rak_client.h"
#include "samp/rak_detours.h"
#include "samp/rak_wire.h"
#include "samp/samp_hook_kit.h"
#include "samp/samp_readers.h"
#include "samp/samp_version.h"
#include "samp/sdk_log.h"
#include "platform/code_patch.h"
#include "platform/game_memory.h"
#include "platform/minhook/minhook.h"
#include "platform/rate_limit.h"

namespace kx::sdk {
namespace {

using qv::platform::Mem;
using qv::platform::MH_ERROR_ALREADY_INITIALIZED;
using qv::platform::MH_OK;
using qv::platform::MH_STATUS;

void* AsPointer(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// An already initialised kit counts as ready, because one run of InitRakNetHooks can come through
// here twice: for the client hooks and again for the incoming hook.
bool KitReady() {
  const MH_STATUS status = SampKit().initialize();
  if (status == MH_OK || status == MH_ERROR_ALREADY_INITIALIZED) return true;
  Log("[kx::sdk] Failed to initialize MinHook");
  return false;
}

struct ClientHook {
  // Indexes SA:MP's table as well as the trampoline and target arrays in RakHookState, so it must
  // stay below kRakClientSlotCount.
  uint32_t slot;
  void* detour;
  const char* name;
};

// The order hooks are attached in.
const ClientHook kClientHooks[] = {
    {kSlotConnect, reinterpret_cast<void*>(&HookConnect), "Connect"},
    {kSlotDisconnect, reinterpret_cast<void*>(&HookDisconnect), "Disconnect"},
    {kSlotSendData, reinterpret_cast<void*>(&HookSendData), "Send(char*)"},
    {kSlotSendStream, reinterpret_cast<void*>(&HookSendStream), "Send(BitStream*)"},
    {kSlotReceive, reinterpret_cast<void*>(&HookReceive), "Receive"},
    {kSlotRpcData, reinterpret_cast<void*>(&HookRpcData), "RPC(char*)"},
    {kSlotRpcStream, reinterpret_cast<void*>(&HookRpcStream), "RPC(BitStream*)"},
    {kSlotRpcStreamAlt, reinterpret_cast<void*>(&HookRpcStreamAlt), "RPC_"},
};

// The SDK log is off in normal operation, so the one consequence that matters
// to a player goes to the plug-in log, once.
void WarnNoPrivateProtocol(SampVersion build) {
  // Both messages share this flag, so only the first reason is logged, even if a later attempt
  // stops for a different one.
  static qv::platform::OnceFlag once;
  if (!once.First()) return;
  if (build == SampVersion::Unknown) {
    qv::core::LogF(qv::core::kLogWrn,
                   "RakNet hooks: SA:MP build not recognised, nothing is hooked; the private protocol cannot start");
  } else {
    qv::core::LogF(qv::core::kLogWrn,
                   "RakNet hooks: SA:MP %s has no incoming-RPC hook; the private protocol cannot start (the server's "
                   "acknowledgement can never arrive)",
                   SampVersionName(build).c_str());
  }
}

bool InstallIncomingHook() {
  RakHookState& state = HookState();
  const uint32_t address = GetHandleRpcPacketAddress();
  if (address == 0) {
    Log("[kx::sdk] Failed to get handle_rpc_packet address for current SAMP version");
    return false;
  }
  if (!KitReady()) return false;
  // Must come before the hook is enabled, since enabling overwrites these bytes. If the read fails
  // the hook is still installed, but RearmIncomingRpcHook will answer kNotInstalled.
  state.stockKnown = Mem().Read(address, state.handleRpcStock, sizeof(state.handleRpcStock));
  // The trampoline goes straight into the shared state before the hook is enabled, so the detour
  // can already find it on its first call.
  MH_STATUS status = SampKit().create(AsPointer(address), reinterpret_cast<void*>(&HookHandleRpcPacket),
                                   &state.handleRpcTrampoline);
  if (status != MH_OK) {
    Log("[kx::sdk] MH_CreateHook failed with error: %d", static_cast<int>(status));
    return false;
  }
  status = SampKit().enable(AsPointer(address));
  if (status != MH_OK) {
    Log("[kx::sdk] MH_EnableHook failed with error: %d", static_cast<int>(status));
    return false;
  }
  state.handleRpcAddress = address;
  state.incomingInstalled = true;
  Log("[kx::sdk] handle_rpc_packet hook attached successfully at 0x%p", AsPointer(address));
  Log("[kx::sdk] Incoming RPC hook initialized successfully.");
  return true;
}

// Encodes a five-byte near jump, whose offset counts from the end of the instruction and is stored
// low byte first. From 0x1000 to 0x2000 the offset is 0x2000 - 0x1005 = 0xFFB, giving E9 FB 0F 00
// 00. A backward jump relies on unsigned wrap-around.
std::vector<uint8_t> JumpTo(uint32_t from, uint32_t to) {
  const uint32_t rel = to - (from + 5u);
  return {0xE9, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel >> 16),
          static_cast<uint8_t>(rel >> 24)};
}

}  // namespace

bool AttachClientHooks(uint32_t interfaceObject, uint32_t table) {
  if (interfaceObject == 0) {
    Log("[kx::sdk] originalInterface is null");
    return false;
  }
  if (table == 0) {
    Log("[kx::sdk] originalVtable is null");
    return false;
  }
  if (!KitReady()) return false;
  RakHookState& state = HookState();
  for (const ClientHook& hook : kClientHooks) {
    // Table entries are four bytes wide, so slot 25 is read at table + 100. The hook goes on the
    // function the entry points to; the table itself is not changed.
    const uint32_t fn = Mem().ReadOr<uint32_t>(table + hook.slot * 4u, 0);
    // Kept from an earlier attempt that failed further on.
    if (fn != 0 && state.trampoline[hook.slot] != nullptr && state.target[hook.slot] == fn) continue;
    if (fn == 0 || SampKit().create(AsPointer(fn), hook.detour, &state.trampoline[hook.slot]) != MH_OK) {
      Log("[kx::sdk] Failed to hook %s", hook.name);
      return false;
    }
    // Recorded only after the hook was created, so a nonzero target marks a slot that
    // RemoveRakNetHooks has to take out and that a repeated attempt can skip.
    state.target[hook.slot] = fn;
    SampKit().enable(AsPointer(fn));
  }
  Log("[kx::sdk] All RakNet function hooks attached successfully");
  return true;
}

bool InitRakNetHooks() {
  MarkNewSession();
  // The published wrapper doubles as the mark of a finished installation. An attempt that failed
  // earlier leaves it null and can be repeated, while RemoveRakNetHooks does not clear it, so
  // hooks are not installed again after a removal.
  if (GetKXRakClient() != nullptr) {
    Log("[kx::sdk] RakNet hooks already initialized.");
    return false;
  }
  const SampVersion build = GetSampVersion();
  const std::string buildName = SampVersionName(build);
  if (build == SampVersion::Unknown) {
    Log("[kx::sdk] Unsupported SAMP version. Hooking aborted.");
    WarnNoPrivateProtocol(build);
    return false;
  }
  if (!SupportsIncomingRpcHook(build)) {
    Log("[kx::sdk] SAMP version %s does not support incoming RPC hooks. Only outgoing hooks will be available.",
        buildName.c_str());
  }
  const uint32_t sampInfo = GetSampInfo();
  if (sampInfo == 0) {
    Log("[kx::sdk] Failed to get SAMP info");
    return false;
  }
  Log("[kx::sdk] Detected SAMP version: %s", buildName.c_str());
  Log("[kx::sdk] SAMP info found at %p", AsPointer(sampInfo));
  Log("[kx::sdk] Initializing RakNet hooks...");

  const uint32_t slot = GetRakClientSlot();
  if (slot == 0) {
    Log("[kx::sdk] RakNet interface is not available.");
    return false;
  }
  // Two reads lead to the table: the slot holds the address of the client object, and the object's
  // first word is the address of its table. A null at either step ends the attempt before anything
  // is hooked.
  const uint32_t rakClient = Mem().ReadOr<uint32_t>(slot, 0);
  if (rakClient == 0) {
    Log("[kx::sdk] rakClient is null");
    return false;
  }
  const uint32_t table = Mem().ReadOr<uint32_t>(rakClient, 0);
  if (table == 0) {
    Log("[kx::sdk] originalVtable is null");
    return false;
  }
  if (!AttachClientHooks(rakClient, table)) {
    Log("[kx::sdk] Failed to attach RakNet hooks.");
    return false;
  }
  // Published only once its hooks are in place, and never freed: a detour or
  // another thread may hold it from the moment it is seen.
  SetKXRakClient(new KXRakClient(rakClient, table));

  bool incoming = false;
  if (SupportsIncomingRpcHook(build)) {
    incoming = InstallIncomingHook();
    if (!incoming) Log("[kx::sdk] Failed to initialize incoming RPC hook.");
  }
  Log("[kx::sdk] RakNet hooks initialized successfully. Incoming RPC support: %s", incoming ? "YES" : "NO");
  if (!incoming) WarnNoPrivateProtocol(build);
  return true;
}

// Calls the trampoline rather than the routine's entry, so the replayed RPC does not pass through
// HookHandleRpcPacket again.
void ReplayBlockedRpc(uint8_t id, const uint8_t* bytes, int32_t size) {
  const RakHookState& state = HookState();
  const auto original = reinterpret_cast<HandleRpcPacketFn>(state.handleRpcTrampoline);
  // The flag is needed beside the pointer, because the trampoline stays set after removal. The
  // receiver is null until an incoming RPC has been seen, so nothing can be replayed before then.
  if (!state.incomingInstalled || original == nullptr || state.lastReceiver == nullptr) {
    Log("[kx::sdk] Cannot replay RPC %d: hook not initialized", id);
    return;
  }
  const std::vector<uint8_t> packet = BuildReplayRpc(id, bytes, size);
  if (packet.empty()) {
    Log("[kx::sdk] Cannot replay RPC %d: %d bytes", id, size);
    return;
  }
  // The packet is a local buffer that is freed when this function returns.
  original(state.lastReceiver, reinterpret_cast<const char*>(packet.data()), static_cast<int32_t>(packet.size()),
           state.lastAddress, state.lastPortWord);
  Log("[kx::sdk] Replayed blocked RPC %d (%d bytes)", id, size);
}

RearmResult RearmIncomingRpcHook() {
  const RakHookState& state = HookState();
  if (!state.incomingInstalled || !state.stockKnown) return RearmResult::kNotInstalled;
  const uint32_t at = state.handleRpcAddress;
  const std::vector<uint8_t> jump = JumpTo(at, AddressOf(reinterpret_cast<const void*>(&HookHandleRpcPacket)));
  uint8_t now[5] = {};
  // Compares the whole jump, opcode and offset, so a jump to another destination does not count as
  // armed. A failed read falls through to the patch, which reports it as unreadable.
  if (Mem().Read(at, now, sizeof(now)) && std::equal(jump.begin(), jump.end(), now)) return RearmResult::kArmed;
  qv::platform::CodePatch patch;
  // The first byte list is what the entry must hold now and the second is what replaces it, so an
  // entry changed by someone else is left alone.
  patch.Add(at, std::vector<uint8_t>(state.handleRpcStock, state.handleRpcStock + sizeof(state.handleRpcStock)), jump);
  const qv::platform::PatchResult result = patch.Apply();
  if (result.ok()) {
    Log("[kx::sdk] handle_rpc_packet hook re-armed at 0x%p", AsPointer(at));
    return RearmResult::kRearmed;
  }
  if (result.error == qv::platform::PatchError::kBytesDiffer || result.error == qv::platform::PatchError::kUnreadable) {
    Log("[kx::sdk] handle_rpc_packet holds foreign bytes; hook not re-armed");
    return RearmResult::kRefused;
  }
  return RearmResult::kWriteFailed;
}

// Works from the recorded state, so it also clears client hooks left by an attempt that failed
// halfway, and a second call finds nothing and returns 0.
int RemoveRakNetHooks() {
  RakHookState& state = HookState();
  int removed = 0;
  if (state.incomingInstalled) {
    // Cleared first: a detour still running falls back to SA:MP's own routine.
    state.incomingInstalled = false;
    if (SampKit().remove(AsPointer(state.handleRpcAddress)) == MH_OK) ++removed;
    else Log("[kx::sdk] handle_rpc_packet hook could not be removed");
  }
  for (uint32_t slot = 0; slot < kRakClientSlotCount; ++slot) {
    if (state.target[slot] == 0) continue;
    // The kit keeps a trampoline that ever ran, so a call still inside one returns safely.
    if (SampKit().remove(AsPointer(state.target[slot])) == MH_OK) ++removed;
    else Log("[kx::sdk] client slot %u hook could not be removed", slot);
    // Cleared even when removal failed, so each slot is tried once. The trampoline pointer is left
    // in place for detours still running.
    state.target[slot] = 0;
  }
  return removed;
}

}  // namespace kx::sdk
