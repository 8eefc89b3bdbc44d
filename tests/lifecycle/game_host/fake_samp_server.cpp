// The stand-in samp.dll of a recognised build for the server session, one
// source for every build (QV_FAKE_SAMP_R4_2 picks 0.3.7-R4-2, else 0.3.7-R5):
// the build's stamp in its header, at its net-game slot a net-game object
// whose first word (the client slot of both) is a RakNet client, and at its
// offsets SA:MP's incoming-RPC routine and its chat command routine, each
// with SA:MP's calling convention. Every client slot
// the module hooks or calls is a function of the right stack size; the send
// slots record what is sent, the incoming-RPC routine what reached SA:MP,
// the command routine the commands SA:MP itself would run, the receive
// slot hands out the server's packets queued by the host (QvFakeSampQueuePacket)
// and the release slot records each packet given back. The game host
// takes those records every frame (QvFakeSampTake). A shown dialog sits at
// the build's dialog slot, with SA:MP's dialog-rectangle update in the code, so the
// dialog placement can move it. Built once more as R5 with a stamp no build
// on record carries: the not-recognised build.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Where a build keeps what the module reaches: its header stamp, the net-game
// slot, SA:MP's incoming-RPC routine, its chat-command routine and the shown
// dialog's slot. R4-2 has no incoming-RPC routine on the module's record:
// SA:MP's own stands at R4's place there, out of the module's reach.
struct BuildLayout {
  uint32_t stamp;
  uint32_t sampInfo;
  uint32_t handleRpc;
  uint32_t sendCommand;
  uint32_t dialogSlot;
  uint32_t actorPoolSlot;    // in the pools block
  uint32_t vehiclePoolSlot;
};
constexpr BuildLayout kR5{0x6372C39Eu, 0x26EB94, 0x3ADE0, 0x69900, 0x26EB50, 0x10, 0x0};
constexpr BuildLayout kR4_2{0x6094ACABu, 0x26EA0C, 0x3AD90, 0x698C0, 0x26E9C8, 0x4, 0xC};

#if defined(QV_FAKE_SAMP_R4_2)
constexpr BuildLayout kBuild = kR4_2;
#else
constexpr BuildLayout kBuild = kR5;
#endif
#ifdef QV_FAKE_SAMP_STAMP
constexpr uint32_t kStamp = QV_FAKE_SAMP_STAMP;
#else
constexpr uint32_t kStamp = kBuild.stamp;
#endif

constexpr uint32_t kStampOffset = 0x120;
constexpr uint32_t kSampInfoOffset = kBuild.sampInfo;
constexpr uint32_t kHandleRpcOffset = kBuild.handleRpc;
constexpr uint32_t kSendCommandOffset = kBuild.sendCommand;
constexpr uint32_t kDialogSlotOffset = kBuild.dialogSlot;
constexpr int kSlots = 55;

// Room for the net-game slot inside this image's data.
__attribute__((section(".data"))) unsigned char gImageSpace[0x300000];

CRITICAL_SECTION gLock;
std::string gRecord;

void Record(const std::string& line) {
  EnterCriticalSection(&gLock);
  gRecord += line;
  gRecord += '\n';
  LeaveCriticalSection(&gLock);
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// RakNet's bit stream as SA:MP's code reads it: bits used first, the data pointer at +12.
struct StreamView {
  int32_t bitsUsed;
  int32_t bitsAllocated;
  int32_t readOffset;
  const uint8_t* data;
};

void RecordSent(const char* kind, int32_t id, const uint8_t* data, uint32_t bits) {
  char head[64];
  std::snprintf(head, sizeof head, "sent %s id=%ld bits=%lu ", kind, static_cast<long>(id),
                static_cast<unsigned long>(bits));
  Record(head + (data != nullptr ? Hex(data, (bits + 7) / 8) : std::string()));
}

#define THISCALL __attribute__((thiscall, noinline))

volatile uint32_t gIdle[kSlots];
template <int N>
THISCALL uint32_t Unused(void*) {
  gIdle[N] = gIdle[N] + 1;
  return 0;
}

THISCALL bool Connect(void*, const char* host, uint16_t port, uint16_t, uint32_t, uint32_t) {
  char line[96];
  std::snprintf(line, sizeof line, "samp-connect %s:%u", host != nullptr ? host : "?", static_cast<unsigned>(port));
  Record(line);
  return true;
}
THISCALL void Disconnect(void*, uint32_t, uint8_t) { Record("samp-disconnect"); }
THISCALL bool SendStream(void*, StreamView* stream, int32_t, int32_t, int8_t) {
  if (stream != nullptr) RecordSent("packet", -1, stream->data, static_cast<uint32_t>(stream->bitsUsed));
  return true;
}
THISCALL bool SendData(void*, const char* data, int32_t length, int32_t, int32_t, int8_t) {
  RecordSent("packet", -1, reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length) * 8u);
  return true;
}
// RakNet's packet as SA:MP reads it: sender index, address, port, byte
// count, bit count, data, delete flag.
struct Packet {
  uint16_t index;
  uint16_t pad;
  uint32_t address;
  uint16_t port;
  uint16_t pad2;
  uint32_t length;
  uint32_t bitSize;
  uint8_t* data;
  uint32_t deleteData;
  uint32_t size;
};

// The server's packets waiting for SA:MP's next receive, oldest first.
std::string gQueued[64];
int gQueuedHead = 0, gQueuedCount = 0;

THISCALL void* Receive(void*) {
  EnterCriticalSection(&gLock);
  if (gQueuedCount == 0) {
    LeaveCriticalSection(&gLock);
    return nullptr;
  }
  const std::string bytes = gQueued[gQueuedHead];
  gQueuedHead = (gQueuedHead + 1) % 64;
  --gQueuedCount;
  LeaveCriticalSection(&gLock);
  auto* p = new Packet{};
  p->index = 0;
  p->address = 0x0100007F;
  p->port = 7777;
  p->length = static_cast<uint32_t>(bytes.size());
  p->bitSize = p->length * 8;
  p->data = p->length != 0 ? new uint8_t[p->length] : nullptr;
  if (p->data != nullptr) std::memcpy(p->data, bytes.data(), p->length);
  p->deleteData = 1;
  return p;
}

// Every packet handed out comes back here once: its first bytes name it.
THISCALL void Deallocate(void*, void* packet) {
  auto* p = static_cast<Packet*>(packet);
  if (p == nullptr) {
    Record("packet-freed none");
    return;
  }
  Record("packet-freed " + Hex(p->data, p->length < 3 ? p->length : 3));
  delete[] p->data;
  delete p;
}
THISCALL bool IsConnected(void*) { return true; }
THISCALL bool RpcStream(void*, int32_t* id, StreamView* stream, int32_t, int32_t, int8_t, bool) {
  if (id != nullptr && stream != nullptr)
    RecordSent("rpc", *id & 0xFF, stream->data, static_cast<uint32_t>(stream->bitsUsed));
  return true;
}
THISCALL bool RpcData(void*, int32_t* id, const char* data, uint32_t bits, int32_t, int32_t, int8_t, bool) {
  if (id != nullptr) RecordSent("rpc", *id & 0xFF, reinterpret_cast<const uint8_t*>(data), bits);
  return true;
}
THISCALL bool RpcStreamAlt(void*, int32_t* id, StreamView* stream, int32_t, int32_t, int8_t, bool) {
  if (id != nullptr && stream != nullptr)
    RecordSent("rpc_", *id & 0xFF, stream->data, static_cast<uint32_t>(stream->bitsUsed));
  return true;
}
uint32_t gStatistics[64];
THISCALL void* Statistics(void*) { return gStatistics; }

const void* gVtable[kSlots];
uint32_t gClient[4];       // first word: the table
uint32_t gNetGame[0x100];  // first word (R5's client slot): the client

template <int... N>
void FillTable(std::integer_sequence<int, N...>) {
  ((gVtable[N] = reinterpret_cast<const void*>(&Unused<N>)), ...);
}

// SA:MP's incoming-RPC routine: the packet as it reached SA:MP.
THISCALL bool HandleRpcBody(void*, const char* data, int32_t length, uint32_t, uint32_t) {
  if (data == nullptr || length <= 0) {
    Record("samp-in none");
    return false;
  }
  Record("samp-in " + Hex(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)));
  return true;
}

// SA:MP's chat-input routine: the command as SA:MP would run it.
THISCALL void SendCommandBody(void*, const char* text) { Record(std::string("samp-command ") + (text ? text : "")); }

// Code room up to past the chat routine's offset, filled with int3.
asm(".section .text\n"
    ".p2align 12\n"
    "qv_fake_samp_room:\n"
    ".fill 0x70000, 1, 0xCC\n"
    "qv_fake_samp_room_end:\n"
    // The dialog-rectangle update: x and y into the dialog and its DXUT dialog.
    ".byte 0x89,0x4E,0x04,0x89,0x46,0x08,0x89,0x8A,0x16,0x01,0x00,0x00,0x89,0x82,0x1A,0x01,0x00,0x00\n"
    ".byte 0xCC,0xCC,0xCC,0xCC\n"
    ".globl _qv_fake_samp_room_start\n"
    ".set _qv_fake_samp_room_start, qv_fake_samp_room\n"
    ".globl _qv_fake_samp_room_stop\n"
    ".set _qv_fake_samp_room_stop, qv_fake_samp_room_end\n"
    ".text\n");
extern "C" unsigned char qv_fake_samp_room_start[];
extern "C" unsigned char qv_fake_samp_room_stop[];

// At `at`, SA:MP's usual entry (mov edi,edi ; push ebp ; mov ebp,esp), then
// pop ebp and a jump to the body, which takes the same stack.
bool PlaceRoutine(uintptr_t at, const void* body) {
  const uintptr_t room = reinterpret_cast<uintptr_t>(qv_fake_samp_room_start);
  if (at < room || at + 16 > reinterpret_cast<uintptr_t>(qv_fake_samp_room_stop)) return false;
  uint8_t bytes[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xE9, 0, 0, 0, 0};
  const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(body) - (at + sizeof bytes));
  std::memcpy(bytes + 7, &rel, 4);
  DWORD old = 0;
  if (!VirtualProtect(reinterpret_cast<void*>(at), sizeof bytes, PAGE_EXECUTE_READWRITE, &old)) return false;
  std::memcpy(reinterpret_cast<void*>(at), bytes, sizeof bytes);
  VirtualProtect(reinterpret_cast<void*>(at), sizeof bytes, old, &old);
  FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), sizeof bytes);
  return true;
}

// SA:MP's shown dialog: 300 x 200 at (5, 7), active, with its DXUT dialog
// holding the same corner.
int32_t gSampDialog[12];
uint8_t gSampDxutDialog[0x120];

void LayOutShownDialog(uintptr_t slot) {
  gSampDialog[1] = 5;    // +4 x
  gSampDialog[2] = 7;    // +8 y
  gSampDialog[3] = 300;  // +12 width
  gSampDialog[4] = 200;  // +16 height
  gSampDialog[7] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(gSampDxutDialog));  // +28
  gSampDialog[10] = 1;   // +40 shown
  const int32_t corner[2] = {5, 7};
  std::memcpy(gSampDxutDialog + 0x116, corner, 8);
  *reinterpret_cast<uint32_t*>(slot) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gSampDialog));
}

void LayOut(HMODULE self) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(self);
  const uintptr_t slot = base + kSampInfoOffset;
  const uintptr_t space = reinterpret_cast<uintptr_t>(gImageSpace);
  if (slot < space || slot + 4 > space + sizeof gImageSpace) return;

  FillTable(std::make_integer_sequence<int, kSlots>{});
  gVtable[1] = reinterpret_cast<const void*>(&Connect);
  gVtable[2] = reinterpret_cast<const void*>(&Disconnect);
  gVtable[6] = reinterpret_cast<const void*>(&SendStream);
  gVtable[7] = reinterpret_cast<const void*>(&SendData);
  gVtable[8] = reinterpret_cast<const void*>(&Receive);
  gVtable[9] = reinterpret_cast<const void*>(&Deallocate);
  gVtable[18] = reinterpret_cast<const void*>(&IsConnected);
  gVtable[25] = reinterpret_cast<const void*>(&RpcStream);
  gVtable[26] = reinterpret_cast<const void*>(&RpcData);
  gVtable[27] = reinterpret_cast<const void*>(&RpcStreamAlt);
  gVtable[51] = reinterpret_cast<const void*>(&Statistics);
  gClient[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gVtable));
  gNetGame[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gClient));
  *reinterpret_cast<uint32_t*>(slot) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gNetGame));
  const uintptr_t dialogSlot = base + kDialogSlotOffset;
  if (dialogSlot >= space && dialogSlot + 4 <= space + sizeof gImageSpace) LayOutShownDialog(dialogSlot);

  PlaceRoutine(base + kHandleRpcOffset, reinterpret_cast<const void*>(&HandleRpcBody));
  PlaceRoutine(base + kSendCommandOffset, reinterpret_cast<const void*>(&SendCommandBody));

  DWORD old = 0;
  auto* stamp = reinterpret_cast<uint32_t*>(base + kStampOffset);
  if (VirtualProtect(stamp, 4, PAGE_READWRITE, &old)) {
    *stamp = kStamp;
    VirtualProtect(stamp, 4, old, &old);
  }
}


}  // namespace

// The records since the last call, one per line; the buffer ends with a NUL.
extern "C" __declspec(dllexport) void QvFakeSampTake(char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  EnterCriticalSection(&gLock);
  const size_t n = gRecord.size() < size - 1 ? gRecord.size() : size - 1;
  std::memcpy(out, gRecord.data(), n);
  out[n] = '\0';
  gRecord.erase(0, n);
  LeaveCriticalSection(&gLock);
}

// The client object and table, the incoming-RPC routine and the chat routine,
// as SA:MP's own code reaches them.
extern "C" __declspec(dllexport) void QvFakeSampEntries(uint32_t* client, uint32_t* handleRpc, uint32_t* command) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA("samp.dll"));
  *client = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gClient));
  *handleRpc = static_cast<uint32_t>(base + kHandleRpcOffset);
  *command = static_cast<uint32_t>(base + kSendCommandOffset);
}

// A packet for SA:MP's next receive from the client; false when the queue is full.
extern "C" __declspec(dllexport) bool QvFakeSampQueuePacket(const uint8_t* bytes, uint32_t length) {
  EnterCriticalSection(&gLock);
  const bool room = gQueuedCount < 64;
  if (room) {
    gQueued[(gQueuedHead + gQueuedCount) % 64].assign(reinterpret_cast<const char*>(bytes), length);
    ++gQueuedCount;
  }
  LeaveCriticalSection(&gLock);
  return room;
}

namespace {

// SA:MP's pools, made when the first actor or vehicle appears: the net
// game's pools block, the actor pool (its count, then the game ped of each
// id from word 2001 on) and the vehicle pool (the game vehicle of each id
// from +0x4FB4 on).
constexpr uint32_t kPoolsAt = 0x3DE;
constexpr uint32_t kActorPeds = 0x1F44, kVehicles = 0x4FB4;
uint32_t gPoolsBlock[16];
uint32_t gActorPool[(kActorPeds + 4 * 1000) / 4];
uint32_t gVehiclePool[(kVehicles + 4 * 2000) / 4];

void ShareThePools() {
  auto word = [](uint32_t* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  gPoolsBlock[kBuild.actorPoolSlot / 4] = word(gActorPool);
  gPoolsBlock[kBuild.vehiclePoolSlot / 4] = word(gVehiclePool);
  const uint32_t block = word(gPoolsBlock);
  std::memcpy(reinterpret_cast<uint8_t*>(gNetGame) + kPoolsAt, &block, 4);
}

}  // namespace

// SA:MP shows actor `id` with the game's ped `ped` (0: hides it).
extern "C" __declspec(dllexport) bool QvFakeSampShowActor(uint32_t id, uint32_t ped) {
  if (id >= 1000) return false;
  ShareThePools();
  uint32_t& slot = gActorPool[kActorPeds / 4 + id];
  if (slot == 0 && ped != 0) ++gActorPool[0];
  if (slot != 0 && ped == 0) --gActorPool[0];
  slot = ped;
  return true;
}

// SA:MP adds vehicle `id`, the game's vehicle `vehicle` (0: removes it).
extern "C" __declspec(dllexport) bool QvFakeSampAddVehicle(uint32_t id, uint32_t vehicle) {
  if (id >= 2000) return false;
  ShareThePools();
  gVehiclePool[kVehicles / 4 + id] = vehicle;
  return true;
}

// Where the shown dialog is now: the dialog's x and y, then its DXUT dialog's.
extern "C" __declspec(dllexport) void QvFakeSampDialogCorner(int32_t out[4]) {
  out[0] = gSampDialog[1];
  out[1] = gSampDialog[2];
  std::memcpy(out + 2, gSampDxutDialog + 0x116, 8);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&gLock);
    LayOut(self);
  }
  return TRUE;
}
