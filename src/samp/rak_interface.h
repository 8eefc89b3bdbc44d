#pragma once
// Our own declaration of SA:MP's RakNet client interface: the 55 slots of its
// table of virtual functions, the signatures of the slots this plug-in calls
// or detours, and the packet record Receive hands out. Everything here is
// data; the hooks and the wrapper read it.
#include <cstdint>
#include <type_traits>

namespace RakNet {
class BitStream;
}

// SA:MP's interface is a C++ class of a 32-bit MSVC build: every member
// function takes its object in ecx and pops its own stack arguments. A 64-bit
// build compiles the same declarations without the convention (never called).
#if defined(__i386__)
#define KX_THISCALL __attribute__((thiscall))
#else
#define KX_THISCALL
#endif

namespace kx::sdk {

inline constexpr uint32_t kRakClientSlotCount = 55;

// The slots this plug-in names; the order of the interface is SA:MP's.
enum RakClientSlot : uint32_t {
  kSlotDestructor = 0,
  kSlotConnect = 1,
  kSlotDisconnect = 2,
  kSlotSendStream = 6,
  kSlotSendData = 7,
  kSlotReceive = 8,
  kSlotDeallocatePacket = 9,
  kSlotIsConnected = 18,
  kSlotRpcStream = 25,
  kSlotRpcData = 26,
  kSlotRpcStreamAlt = 27,
  kSlotGetStatistics = 51,
};

// The record Receive returns, laid out with natural 32-bit alignment (no
// packing), as the 32-bit build that hands it out lays it out.
struct PacketLayout {
  uint32_t index;       // u16 sender index
  uint32_t address;     // u32 sender address
  uint32_t port;        // u16 sender port
  uint32_t length;      // u32 byte count of data
  uint32_t bitSize;     // u32 bit count of data
  uint32_t data;        // pointer to the bytes
  uint32_t deleteData;  // bool
  uint32_t size;
};
inline constexpr PacketLayout kPacket{0, 4, 8, 12, 16, 20, 24, 28};

// Signatures of the slots used, all thiscall (object first).
using ConnectFn = bool(KX_THISCALL*)(void* self, const char* host, uint16_t serverPort, uint16_t clientPort,
                                     uint32_t depreciated, uint32_t threadSleepTimer);
using DisconnectFn = void(KX_THISCALL*)(void* self, uint32_t blockDuration, uint8_t orderingChannel);
using SendStreamFn = bool(KX_THISCALL*)(void* self, RakNet::BitStream* stream, int32_t priority,
                                        int32_t reliability, int8_t orderingChannel);
using SendDataFn = bool(KX_THISCALL*)(void* self, const char* data, int32_t length, int32_t priority,
                                      int32_t reliability, int8_t orderingChannel);
using ReceiveFn = void*(KX_THISCALL*)(void* self);
using DeallocatePacketFn = void(KX_THISCALL*)(void* self, void* packet);
using IsConnectedFn = bool(KX_THISCALL*)(void* self);
using RpcStreamFn = bool(KX_THISCALL*)(void* self, int32_t* id, RakNet::BitStream* stream, int32_t priority,
                                       int32_t reliability, int8_t orderingChannel, bool shiftTimestamp);
using RpcDataFn = bool(KX_THISCALL*)(void* self, int32_t* id, const char* data, uint32_t bitLength,
                                     int32_t priority, int32_t reliability, int8_t orderingChannel,
                                     bool shiftTimestamp);
using GetStatisticsFn = void*(KX_THISCALL*)(void* self);
// The wrapper's own slot 0 (a deleting destructor: flags in, object out).
using DestructorFn = void*(KX_THISCALL*)(void* self, uint32_t flags);
// SA:MP's incoming-RPC routine: thiscall on its receiver; address and port
// are the stack image of a by-value {u32, u16} pair, so it pops 16 bytes.
using HandleRpcPacketFn = bool(KX_THISCALL*)(void* self, const char* data, int32_t length, uint32_t address,
                                             uint32_t port);

namespace detail {
// Bytes one argument takes on a 32-bit stack.
template <class T>
constexpr uint32_t StackBytes() {
  if constexpr (std::is_pointer_v<T>) return 4;
  else return (static_cast<uint32_t>(sizeof(T)) + 3u) / 4u * 4u;
}
template <class Fn>
struct PoppedBytes;
template <class R, class Self, class... A>
struct PoppedBytes<R(KX_THISCALL*)(Self, A...)> {
  static constexpr uint32_t value = (0u + ... + StackBytes<A>());
};
}  // namespace detail

// Bytes a thiscall function of type Fn pops (its stack arguments).
template <class Fn>
inline constexpr uint32_t kPoppedBytes = detail::PoppedBytes<Fn>::value;

struct SlotSignature {
  uint32_t slot;
  const char* name;
  uint32_t poppedBytes;
};
// clang-format off
inline constexpr SlotSignature kUsedSlots[] = {
    {kSlotDestructor,       "~Wrapper",         kPoppedBytes<DestructorFn>},
    {kSlotConnect,          "Connect",          kPoppedBytes<ConnectFn>},
    {kSlotDisconnect,       "Disconnect",       kPoppedBytes<DisconnectFn>},
    {kSlotSendStream,       "Send(BitStream*)", kPoppedBytes<SendStreamFn>},
    {kSlotSendData,         "Send(char*)",      kPoppedBytes<SendDataFn>},
    {kSlotReceive,          "Receive",          kPoppedBytes<ReceiveFn>},
    {kSlotDeallocatePacket, "DeallocatePacket", kPoppedBytes<DeallocatePacketFn>},
    {kSlotIsConnected,      "IsConnected",      kPoppedBytes<IsConnectedFn>},
    {kSlotRpcStream,        "RPC(BitStream*)",  kPoppedBytes<RpcStreamFn>},
    {kSlotRpcData,          "RPC(char*)",       kPoppedBytes<RpcDataFn>},
    {kSlotRpcStreamAlt,     "RPC_",             kPoppedBytes<RpcStreamFn>},
    {kSlotGetStatistics,    "GetStatistics",    kPoppedBytes<GetStatisticsFn>},
};
// clang-format on
inline constexpr uint32_t kHandleRpcPacketPopped = kPoppedBytes<HandleRpcPacketFn>;
static_assert(kHandleRpcPacketPopped == 16);

// SA:MP's interface as we see it: an object whose first word is its table.
struct local_RakClientInterface {
  const void* const* vtable;
};

}  // namespace kx::sdk
