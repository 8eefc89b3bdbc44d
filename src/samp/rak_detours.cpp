/*
 * Puts the registered callbacks between SA:MP and its RakNet client, calling on through the
 * trampolines in HookState. Outgoing packets and RPCs are offered before the original runs, and a
 * refusal makes the hook return false without sending. Incoming packets are fetched by the
 * original first and offered afterwards, while incoming RPCs are parsed, offered and rebuilt
 * before SA:MP handles them. A trampoline has to be stored before its hook can pass anything on.
 * The connect and disconnect hooks run no callbacks and update the ConnectionInfo record.
 */
#include "samp/rak_detours.h"

#include <exception>
#include <new>
#include <vector>

#include "samp/rak_callbacks.h"
#include "samp/rak_client.h"
#include "samp/rak_connection.h"
#include "samp/rak_wire.h"
#include "wire/bitstream.h"
#include "samp/sdk_log.h"
#include "platform/game_memory.h"
#include "platform/rate_limit.h"

namespace kx::sdk {
namespace {

using qv::platform::Mem;

// `Fn` must be the function type of that slot, as nothing checks it. Null while no trampoline is
// stored, which each hook tests before calling.
template <class Fn>
Fn Trampoline(uint32_t slot) {
  return reinterpret_cast<Fn>(HookState().trampoline[slot]);
}

bool Dispatch(CallbackKind kind, uint8_t id, RakNet::BitStream* stream, void* client, bool* abandoned = nullptr) {
  return CallbackLists::Instance().Dispatch(kind, id, stream, client, abandoned);
}

// Shared by both stream forms of the RPC call. With a null id or stream there is nothing to offer,
// and the call goes on as it came.
bool OutgoingRpcStream(RpcStreamFn original, void* self, int32_t* id, RakNet::BitStream* stream, int32_t priority,
                       int32_t reliability, int8_t channel, bool shift) {
  if (original == nullptr) return false;
  if (id != nullptr && stream != nullptr) {
    // Only the low byte of the id word is ours to read.
    if (!Dispatch(kOutgoingRpc, *reinterpret_cast<const uint8_t*>(id), stream, self)) return false;
    // Callbacks may have read from the stream; the original gets it rewound.
    stream->ResetReadPointer();
  }
  return original(self, id, stream, priority, reliability, channel, shift);
}

// True when the packet goes to SA:MP; its bytes are offered on a copy.
bool OfferIncomingPacket(void* self, void* packet) {
  const uint32_t at = AddressOf(packet);
  const uint32_t length = Mem().ReadOr<uint32_t>(at + kPacket.length, 0);
  const uint32_t data = Mem().ReadOr<uint32_t>(at + kPacket.data, 0);
  // A packet that cannot be read, is empty or exceeds kMaxBytes goes to SA:MP without being
  // offered. The size is tested before memory is allocated for it.
  if (data == 0 || length == 0 || length > RakNet::BitStream::kMaxBytes) return true;
  try {
    std::vector<uint8_t> copy(length);
    if (!Mem().Read(data, copy.data(), length)) return true;
    // Works directly on `copy`, which outlives it. The packet itself stays as it was, so callbacks
    // can withhold it but not rewrite it.
    RakNet::BitStream stream(copy.data(), length, false);
    return Dispatch(kIncomingPacket, copy[0], &stream, self);
  } catch (...) {
    // A failure here, such as running out of memory, lets the packet through.
    return true;
  }
}

// Hands a withheld packet back to RakNet, since SA:MP never sees it and so cannot free it.
void ReleasePacket(void* self, void* packet) {
  if (KXRakClient* client = GetKXRakClient()) {
    if (auto release = client->Slot<DeallocatePacketFn>(kSlotDeallocatePacket)) {
      release(&client->wrapper, packet);
      return;
    }
  }
  // No wrapper: the receiver's own table.
  const uint32_t table = Mem().ReadOr<uint32_t>(AddressOf(self), 0);
  // Table entries are 32-bit addresses, hence four bytes per slot; an unreadable table gives 0 and
  // no call is made.
  const uint32_t fn = table ? Mem().ReadOr<uint32_t>(table + kSlotDeallocatePacket * 4u, 0) : 0;
#if defined(__i386__)
  if (fn != 0) reinterpret_cast<DeallocatePacketFn>(static_cast<uintptr_t>(fn))(self, packet);
#else
  (void)fn;
#endif
}

// Parses one incoming RPC, offers its payload and passes the result on. Input with no readable id
// or length goes to SA:MP unchanged, a truncated one is dropped, and false from a callback ends it
// here.
bool HandleParsed(HandleRpcPacketFn original, void* self, const uint8_t* bytes, int32_t length, uint32_t address,
                  uint32_t portWord) {
  static qv::platform::RateLimiter truncatedLog(10, 1000);
  const IncomingRpc rpc = ParseIncomingRpc(bytes, static_cast<uint32_t>(length));
  switch (rpc.outcome) {
    case IncomingRpc::Outcome::kNoId:
      Log("[kx::sdk] Failed to read RPC ID");
      return original(self, reinterpret_cast<const char*>(bytes), length, address, portWord);
    case IncomingRpc::Outcome::kNoLength:
      Log("[kx::sdk] Failed to read compressed data size");
      return original(self, reinterpret_cast<const char*>(bytes), length, address, portWord);
    case IncomingRpc::Outcome::kTruncated:
      // A truncated RPC never reaches SA:MP.
      if (truncatedLog.ShouldLog()) Log("[kx::sdk] Failed to read RPC data bits");
      return false;
    case IncomingRpc::Outcome::kParsed:
      break;
  }
  // The payload is copied, so callbacks may rewrite it while `bytes` stays intact for the rebuild
  // below.
  RakNet::BitStream payload(rpc.payload.data(), static_cast<uint32_t>(rpc.payload.size()), true);
  bool abandoned = false;
  const bool pass = Dispatch(kIncomingRpc, rpc.id, &payload, self, &abandoned);
  if (abandoned) Log("[kx::sdk] Exception in RPC callback for RPC ID %d", rpc.id);
  if (!pass) {
    Log("[kx::sdk] RPC ID %d blocked by callback", rpc.id);
    return false;
  }
  // The length is passed in bits because a payload need not end on a byte boundary, and it is
  // taken after the callbacks so that their changes count.
  const std::vector<uint8_t> rebuilt = RebuildIncomingRpc(bytes, static_cast<uint32_t>(length), rpc.headerEndBits,
                                                          rpc.id, payload.GetData(), payload.GetNumberOfBitsUsed());
  // No rebuilt message: SA:MP gets the original bytes, without any changes the callbacks made.
  if (rebuilt.empty()) return original(self, reinterpret_cast<const char*>(bytes), length, address, portWord);
  return original(self, reinterpret_cast<const char*>(rebuilt.data()), static_cast<int32_t>(rebuilt.size()), address,
                  portWord);
}

}  // namespace

// One state for the process, created on first use and shared by all the hooks.
RakHookState& HookState() {
  static RakHookState state;
  return state;
}

bool KX_THISCALL HookConnect(void* self, const char* host, uint16_t serverPort, uint16_t clientPort,
                             uint32_t depreciated, uint32_t threadSleepTimer) {
  const auto original = Trampoline<ConnectFn>(kSlotConnect);
  if (original == nullptr) return false;
  ConnectionInfo* info = GetConnectionInfo();
  // Recorded before the call, so the target is already known while the original runs; `connected`
  // follows from its result.
  RecordConnect(*info, host, serverPort, clientPort, depreciated, threadSleepTimer);
  // Logs the stored copy rather than `host`, because the copy is never null and is limited in
  // length.
  Log("[kx::sdk] Connecting to %s:%hu", info->host, serverPort);
  const bool ok = original(self, host, serverPort, clientPort, depreciated, threadSleepTimer);
  info->connected = ok;
  Log(ok ? "[kx::sdk] Connected successfully" : "[kx::sdk] Connection failed");
  return ok;
}

void KX_THISCALL HookDisconnect(void* self, uint32_t blockDuration, uint8_t orderingChannel) {
  const auto original = Trampoline<DisconnectFn>(kSlotDisconnect);
  Log("[kx::sdk] Disconnecting from server");
  // Cleared even if there is no trampoline to call.
  GetConnectionInfo()->connected = false;
  if (original != nullptr) original(self, blockDuration, orderingChannel);
}

bool KX_THISCALL HookSendStream(void* self, RakNet::BitStream* stream, int32_t priority, int32_t reliability,
                                int8_t orderingChannel) {
  const auto original = Trampoline<SendStreamFn>(kSlotSendStream);
  if (original == nullptr) return false;
  // An empty stream has no id to offer and goes straight on.
  if (stream != nullptr && stream->GetNumberOfBitsUsed() > 0) {
    uint8_t id = 0;
    stream->ResetReadPointer();
    stream->Read(id);
    // Reading the id moved the read position; callbacks expect it back on the id. It is rewound
    // again after them for the original.
    stream->ResetReadPointer();
    if (!Dispatch(kOutgoingPacket, id, stream, self)) return false;
    stream->ResetReadPointer();
  }
  return original(self, stream, priority, reliability, orderingChannel);
}

bool KX_THISCALL HookSendData(void* self, const char* data, int32_t length, int32_t priority, int32_t reliability,
                              int8_t orderingChannel) {
  const auto original = Trampoline<SendDataFn>(kSlotSendData);
  if (original == nullptr) return false;
  if (data != nullptr && length > 0) {
    // Over the caller's bytes: callbacks rewrite what is sent.
    RakNet::BitStream stream(reinterpret_cast<const unsigned char*>(data), static_cast<uint32_t>(length), false);
    if (!Dispatch(kOutgoingPacket, static_cast<uint8_t>(data[0]), &stream, self)) return false;
  }
  // `length` is the caller's, so a callback can change bytes in place but not the size of what is
  // sent.
  return original(self, data, length, priority, reliability, orderingChannel);
}

// Keeps fetching until a packet passes or none is left. Returning null for a withheld packet would
// tell the caller that the queue is empty while more may be waiting.
void* KX_THISCALL HookReceive(void* self) {
  const auto original = Trampoline<ReceiveFn>(kSlotReceive);
  if (original == nullptr) return nullptr;
  for (;;) {
    void* packet = original(self);
    if (packet == nullptr || OfferIncomingPacket(self, packet)) return packet;
    ReleasePacket(self, packet);
  }
}

bool KX_THISCALL HookRpcStream(void* self, int32_t* id, RakNet::BitStream* stream, int32_t priority,
                               int32_t reliability, int8_t orderingChannel, bool shiftTimestamp) {
  return OutgoingRpcStream(Trampoline<RpcStreamFn>(kSlotRpcStream), self, id, stream, priority, reliability,
                           orderingChannel, shiftTimestamp);
}

// Same path as HookRpcStream, but each slot must go on to its own trampoline.
bool KX_THISCALL HookRpcStreamAlt(void* self, int32_t* id, RakNet::BitStream* stream, int32_t priority,
                                  int32_t reliability, int8_t orderingChannel, bool shiftTimestamp) {
  return OutgoingRpcStream(Trampoline<RpcStreamFn>(kSlotRpcStreamAlt), self, id, stream, priority, reliability,
                           orderingChannel, shiftTimestamp);
}

bool KX_THISCALL HookRpcData(void* self, int32_t* id, const char* data, uint32_t bitLength, int32_t priority,
                             int32_t reliability, int8_t orderingChannel, bool shiftTimestamp) {
  const auto original = Trampoline<RpcDataFn>(kSlotRpcData);
  if (original == nullptr) return false;
  // Bits rounded up to whole bytes: 16 bits give 2, 17 give 2 + 1 = 3. Dividing first avoids the
  // overflow that adding 7 to a huge bitLength would cause.
  const uint32_t bytes = bitLength / 8u + (bitLength % 8u != 0 ? 1u : 0u);
  if (id != nullptr && data != nullptr && bitLength > 0 && bytes <= RakNet::BitStream::kMaxBytes) {
    // Callbacks see a copy; SA:MP sends the caller's bytes as they were.
    RakNet::BitStream copy(reinterpret_cast<const unsigned char*>(data), bytes, true);
    // Callbacks can only let this form pass or stop it. Data above kMaxBytes is sent without being
    // offered.
    if (!Dispatch(kOutgoingRpc, *reinterpret_cast<const uint8_t*>(id), &copy, self)) return false;
  }
  return original(self, id, data, bitLength, priority, reliability, orderingChannel, shiftTimestamp);
}

bool KX_THISCALL HookHandleRpcPacket(void* self, const char* data, int32_t length, uint32_t address,
                                     uint32_t portWord) {
  RakHookState& state = HookState();
  const auto original = reinterpret_cast<HandleRpcPacketFn>(state.handleRpcTrampoline);
  if (original == nullptr) return false;
  // Nothing to parse, so the call is handed on and the last receiver is not updated.
  if (self == nullptr || data == nullptr || length < 1) return original(self, data, length, address, portWord);
  // Stored before parsing, so the receiver and sender fields are also set by an RPC that is then
  // dropped or blocked.
  state.lastReceiver = self;
  state.lastAddress = address;
  state.lastPortWord = portWord;
  // Catches what parsing or rebuilding throws; the RPC then reaches SA:MP below with the untouched
  // bytes. Exceptions in callbacks are already caught by their own guard.
  try {
    return HandleParsed(original, self, reinterpret_cast<const uint8_t*>(data), length, address, portWord);
  } catch (const std::exception& e) {
    Log("[kx::sdk] Exception in hkHandleRpcPacket: %s", e.what());
  } catch (...) {
    Log("[kx::sdk] Unknown exception in hkHandleRpcPacket");
  }
  return original(self, data, length, address, portWord);
}

}  // namespace kx::sdk
