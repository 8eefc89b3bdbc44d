#pragma once
// The detours over SA:MP's RakNet client functions and its incoming-RPC
// routine, and what they share. Each reaches SA:MP's own function through the
// trampoline the hooking kit made for it; none lets an exception out.
#include <cstdint>

#include "samp/rak_interface.h"

namespace kx::sdk {

// A function or trampoline as the 32-bit address the hooks and the log use.
inline uint32_t AddressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct RakHookState {
  void* trampoline[kRakClientSlotCount] = {};  // per client slot, once hooked
  uint32_t target[kRakClientSlotCount] = {};   // the hooked function per slot
  void* handleRpcTrampoline = nullptr;
  uint32_t handleRpcAddress = 0;
  bool incomingInstalled = false;
  uint8_t handleRpcStock[5] = {};  // the entry bytes the incoming hook was built over
  bool stockKnown = false;
  // The last incoming RPC's receiver and sender, for replays.
  void* lastReceiver = nullptr;
  uint32_t lastAddress = 0;
  uint32_t lastPortWord = 0;
};

// The process-wide state; written by the installer, read by the detours.
RakHookState& HookState();

bool KX_THISCALL HookConnect(void* self, const char* host, uint16_t serverPort, uint16_t clientPort,
                             uint32_t depreciated, uint32_t threadSleepTimer);
void KX_THISCALL HookDisconnect(void* self, uint32_t blockDuration, uint8_t orderingChannel);
bool KX_THISCALL HookSendStream(void* self, RakNet::BitStream* stream, int32_t priority, int32_t reliability,
                                int8_t orderingChannel);
bool KX_THISCALL HookSendData(void* self, const char* data, int32_t length, int32_t priority, int32_t reliability,
                              int8_t orderingChannel);
void* KX_THISCALL HookReceive(void* self);
bool KX_THISCALL HookRpcStream(void* self, int32_t* id, RakNet::BitStream* stream, int32_t priority,
                               int32_t reliability, int8_t orderingChannel, bool shiftTimestamp);
bool KX_THISCALL HookRpcStreamAlt(void* self, int32_t* id, RakNet::BitStream* stream, int32_t priority,
                                  int32_t reliability, int8_t orderingChannel, bool shiftTimestamp);
bool KX_THISCALL HookRpcData(void* self, int32_t* id, const char* data, uint32_t bitLength, int32_t priority,
                             int32_t reliability, int8_t orderingChannel, bool shiftTimestamp);
// The port arrives as the 32-bit stack word of the {address, port} pair and
// is handed on as it came.
bool KX_THISCALL HookHandleRpcPacket(void* self, const char* data, int32_t length, uint32_t address,
                                     uint32_t portWord);

}  // namespace kx::sdk
