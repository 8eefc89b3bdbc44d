/*
 * Replays a scripted server session frame by frame against the samp.dll in this process and prints
 * what comes of it. The snapshot has to be taken before the module patches anything, since the
 * comparison on the way out reports every difference from it. The clock and wave watches come
 * after the module is loaded, because they rewrite its import table. The script is parsed once and
 * shared by the shot, await and play steps, which each pick out their own lines by frame and kind.
 * The held clock and the wave counters are the state shared between those steps and the hooks the
 * module calls.
 */
#include "lifecycle/game_host/server_session.h"
#include "lifecycle/game_host/model_stand_ins.h"

#include <mmsystem.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lifecycle/game_host/game_host_layout.h"
#include "lifecycle/game_host/world_stand_ins.h"

namespace qv::test::game_host {
namespace {

// Half-open range: the snapshot covers 0x400000 up to, but not including, 0xD00000.
constexpr uint32_t kGameStart = 0x400000;
constexpr uint32_t kGameEnd = 0xD00000;
// Words this program itself writes while it runs: its layout words and the
// game's device pointer.
constexpr uint32_t kHostWordsStart = 0xC00000;
constexpr uint32_t kHostWordsEnd = 0xC00020;
constexpr uint32_t kRwDeviceGlobal = 0xC97C28;

// One run of memory as it was before the module: bytes[0] was read from address start. The label
// in where also picks the form of the exit-diff line, so "samp" must stay spelled as CompareAtExit
// tests it.
struct Region {
  const char* where;
  uint32_t start;
  std::vector<uint8_t> bytes;
};
// Filled once by SnapshotBeforeModule and only read again by CompareAtExit.
std::vector<Region> gSnapshot;

// Zeros mean samp.dll does not offer its entries, so callers test client before they go through
// its virtual table.
struct Entries {
  uint32_t client = 0, handleRpc = 0, command = 0;
};

// Null when samp.dll is not loaded or lacks the export. Fn is taken on trust from the caller, so
// its signature and calling convention must match the export.
template <class Fn>
Fn SampExport(const char* name) {
  HMODULE samp = GetModuleHandleA("samp.dll");
  return samp ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(samp, name))) : nullptr;
}

Entries SampEntries() {
  Entries e;
  if (auto fn = SampExport<void(__cdecl*)(uint32_t*, uint32_t*, uint32_t*)>("QvFakeSampEntries"))
    fn(&e.client, &e.handleRpc, &e.command);
  return e;
}

const uint8_t* At(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

// Readable, committed pages of [start, end) as regions.
void TakeReadable(const char* where, uint32_t start, uint32_t end) {
  uint32_t at = start;
  // Each pass handles one run of pages with the same state and protection, then continues at its
  // end. VirtualQuery rounds the address down to its page, so the end is counted from BaseAddress
  // and not from at, and is then cut to the range asked for.
  while (at < end) {
    MEMORY_BASIC_INFORMATION mbi = {};
    if (VirtualQuery(At(at), &mbi, sizeof mbi) == 0) return;
    const uint32_t stop = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize);
    const uint32_t to = stop < end ? stop : end;
    // Guard pages are left out as well as no-access ones: reading a guard page raises an exception
    // and clears its guard.
    const bool readable = mbi.State == MEM_COMMIT && !(mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD));
    if (readable) gSnapshot.push_back({where, at, std::vector<uint8_t>(At(at), At(to))});
    at = to;
  }
}

// Writes straight to the handle, because TerminateProcess follows the comparison and does not
// flush stdio's buffers.
void Out(const char* text) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
}

// The game's FindPlayerPed, which the script may make hand out a player.
constexpr uint32_t kFindPlayerPed = 0x56E210;
// Length of the patch PlacePlayer writes: five bytes of mov eax, imm32 and one of ret.
constexpr uint32_t kFindPlayerPedBytes = 6;

// Addresses whose changes come from this program and not from the module. CompareAtExit treats
// them as unchanged; a new place this program writes inside the snapshot range needs an entry
// here, or it shows up as a difference.
bool HostWord(uint32_t address) {
  return (address >= kHostWordsStart && address < kHostWordsEnd) ||
         (address >= kRwDeviceGlobal && address < kRwDeviceGlobal + 4) ||
         (address >= kFindPlayerPed && address < kFindPlayerPed + kFindPlayerPedBytes);
}

// Every run of changed bytes (gaps under 16 bytes joined): "exit-diff <where> 0x<address> <length>".
void CompareAtExit() {
  // Differences in samp.dll are printed relative to this base, so the lines stay the same wherever
  // the DLL was loaded.
  const uint32_t samp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleA("samp.dll")));
  int runs = 0;
  char line[128];
  Out("exit-compare\n");
  std::vector<uint8_t> now;
  for (const Region& r : gSnapshot) {
    const uint32_t n = static_cast<uint32_t>(r.bytes.size());
    // Read through the system: a page the run made unreadable is reported, not faulted on.
    now.assign(n, 0);
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), At(r.start), now.data(), n, &got) || got != n) {
      std::snprintf(line, sizeof line, "exit-unreadable %s 0x%08X %lu\n", r.where, static_cast<unsigned>(r.start),
                    static_cast<unsigned long>(n));
      Out(line);
      ++runs;
      continue;
    }
    uint32_t i = 0;
    while (i < n) {
      const uint32_t a = r.start + i;
      if (HostWord(a) || now[i] == r.bytes[i]) {
        ++i;
        continue;
      }
      uint32_t last = i, j = i + 1;
      // last is the latest changed byte and j looks ahead of it. With changes at offsets 0, 10 and
      // 40, the one at 10 moves last to 10, the search gives up at j = 26, and the run is 11 bytes
      // long; 40 starts a run of its own. Host words never start or extend a run, but those lying
      // between two changed bytes count in its length.
      while (j < n && j - last < 16) {
        if (!HostWord(r.start + j) && now[j] != r.bytes[j]) last = j;
        ++j;
      }
      if (std::strcmp(r.where, "samp") == 0) {
        std::snprintf(line, sizeof line, "exit-diff samp samp.dll+0x%X %lu\n", static_cast<unsigned>(a - samp),
                      static_cast<unsigned long>(last - i + 1));
      } else {
        std::snprintf(line, sizeof line, "exit-diff game 0x%08X %lu\n", static_cast<unsigned>(a),
                      static_cast<unsigned long>(last - i + 1));
      }
      Out(line);
      ++runs;
      // Resumes right after the last changed byte. The bytes already looked at beyond it are equal
      // or host words, so the outer loop steps over them.
      i = last + 1;
    }
  }
  std::snprintf(line, sizeof line, "exit-compared regions=%u runs=%d\n", static_cast<unsigned>(gSnapshot.size()), runs);
  Out(line);
}

// The process's way out after the module's own exit detour: the bytes are
// compared there, once the module's teardown is done and before any thread is
// stopped, and the process ends. Not inlined: its entry must stay a hookable
// function of its own, as the module's exit hook may land on it.
__attribute__((noinline)) void WINAPI LeaveAfterTeardown(UINT code) {
  // Must come first: nothing in this process runs after the termination.
  CompareAtExit();
  TerminateProcess(GetCurrentProcess(), code);
}

// ntdll's RtlExitUserProcess, where kernel32's ExitProcess ends, jumps to
// LeaveAfterTeardown. DLL detach at exit is no place for this: under the
// emulator the process may not live to reach it.
void DivertProcessExit() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto* target = ntdll ? reinterpret_cast<uint8_t*>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlExitUserProcess")))
                       : nullptr;
  if (target == nullptr) return;
  uint8_t jump[5] = {0xE9};
  // A near jump's operand counts from the end of its five bytes. For a target at 0x1000 and a
  // destination at 0x3000 it is 0x3000 - 0x1005 = 0x1FFB.
  const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&LeaveAfterTeardown) -
                                           (reinterpret_cast<uintptr_t>(target) + 5));
  std::memcpy(jump + 1, &rel, 4);
  DWORD old = 0;
  // Code pages are normally not writable, so without this the copy would fault. The old protection
  // is put back after it, and the instruction cache flushed so that the new bytes are the ones
  // executed.
  if (!VirtualProtect(target, 5, PAGE_EXECUTE_READWRITE, &old)) return;
  std::memcpy(target, jump, 5);
  VirtualProtect(target, 5, old, &old);
  FlushInstructionCache(GetCurrentProcess(), target, 5);
}

// Reads pairs of hex digits with or without blanks between them: "0a ff" and "0aff" both give
// 0x0A, 0xFF. It stops at the first thing that is not a full pair, so "0a f" gives only 0x0A, and
// empty text gives no bytes.
std::vector<uint8_t> ParseHex(const char* text) {
  std::vector<uint8_t> bytes;
  while (*text) {
    while (*text == ' ' || *text == '\t') ++text;
    if (!std::isxdigit(static_cast<unsigned char>(text[0])) || !std::isxdigit(static_cast<unsigned char>(text[1]))) break;
    const char two[3] = {text[0], text[1], 0};
    bytes.push_back(static_cast<uint8_t>(std::strtoul(two, nullptr, 16)));
    text += 2;
  }
  return bytes;
}

// RakNet's bit stream as SA:MP hands it to its client: bits used, bits
// allocated, read offset, data, copy flag, inline buffer.
struct SampStream {
  // The order and sizes of these fields are the layout the called routines read in 32-bit code,
  // where data lies at offset 12 and inlineBytes at 17. Reordering or widening a field breaks the
  // calls that take a stream.
  int32_t bitsUsed;
  int32_t bitsAllocated;
  int32_t readOffset;
  uint8_t* data;
  bool copyData;
  uint8_t inlineBytes[256];
};

using RpcFn = bool(__attribute__((thiscall)) *)(void*, int32_t*, SampStream*, int32_t, int32_t, int8_t, bool);
using SendStreamFn = bool(__attribute__((thiscall)) *)(void*, SampStream*, int32_t, int32_t, int8_t);
using SendDataFn = bool(__attribute__((thiscall)) *)(void*, const char*, int32_t, int32_t, int32_t, int8_t);
using ReceiveFn = void*(__attribute__((thiscall)) *)(void*);
using DeallocateFn = void(__attribute__((thiscall)) *)(void*, void*);
using ConnectFn = bool(__attribute__((thiscall)) *)(void*, const char*, uint16_t, uint16_t, uint32_t, uint32_t);
using HandleRpcFn = bool(__attribute__((thiscall)) *)(void*, const char*, int32_t, uint32_t, uint32_t);
using CommandFn = void(__attribute__((thiscall)) *)(void*, const char*);

// The client's first word points to its virtual table. The slot number is not checked, and client
// must not be 0.
const void* Slot(uint32_t client, int slot) {
  const void* const* table = *reinterpret_cast<const void* const* const*>(static_cast<uintptr_t>(client));
  return table[slot];
}

// The module's waveOutWrite calls: on the game thread, and on any other.
using WaveOutWriteFn = MMRESULT(WINAPI*)(HWAVEOUT, LPWAVEHDR, UINT);
// What the module's import held before WatchWaveOut redirected it; CountedWaveOutWrite passes its
// calls on to it.
WaveOutWriteFn gRealWaveOutWrite = nullptr;
DWORD gGameThread = 0;
// The two are read differently: the game count is taken and reset each frame, while the worker
// count only grows, so that an await can ask whether any worker write has happened yet.
std::atomic<uint32_t> gWaveGame{0}, gWaveWorker{0};

// Sorts the call by the thread it arrives on, then forwards it unchanged, so the module gets the
// real result.
MMRESULT WINAPI CountedWaveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  (GetCurrentThreadId() == gGameThread ? gWaveGame : gWaveWorker).fetch_add(1);
  return gRealWaveOutWrite(device, header, size);
}

// The module's clock (its import of GetTickCount): the wall clock until the
// script holds it; held, it moves a frame's step per game frame and as far
// as the script says, so what lives by it (toasts, freshness) is judged on
// the case's time however slow a frame is.
constexpr uint32_t kHeldFrameStepMs = 16;
std::atomic<bool> gClockHeld{false};
std::atomic<uint32_t> gHeldClock{0};
std::atomic<uint32_t> gClockOffset{0};

// Replaces GetTickCount for the module alone; this program's own calls still read the wall clock.
// The sum is unsigned and wraps as the tick count itself does.
DWORD WINAPI ModuleTickCount() {
  return gClockHeld.load() ? gHeldClock.load() : GetTickCount() + gClockOffset.load();
}

// Does nothing while the clock runs, so callers can step it every frame without asking which mode
// is on.
void StepHeldClock(uint32_t ms) {
  if (gClockHeld.load()) gHeldClock.fetch_add(ms);
}

// The local player's ped, outside the game's range: a ped of the game's
// class (its table inside the image), its matrix facing +x at the script's
// place, full health, standing still and on foot.
uint8_t* gPlayerPed = nullptr;
float* gPlayerMatrix = nullptr;

// "player <x> <y> <z>" (whole units): the ped put there, and FindPlayerPed
// made to return it (mov eax, ped ; ret). Whole units, read as integers.
void PlacePlayer(int frame, const char* rest) {
  // Takes three numbers, as in "10 -20 3". If one is missing, it returns before anything is
  // allocated, moved or printed.
  float at[3] = {};
  char* end = const_cast<char*>(rest);
  for (float& v : at) {
    const char* from = end;
    v = static_cast<float>(std::strtol(from, &end, 10));
    if (end == from) return;
  }
  // Only the first placement builds the ped and patches FindPlayerPed; later ones just move the
  // same ped. VirtualAlloc hands out zeroed memory, so every field not set here reads as 0.
  if (gPlayerPed == nullptr) {
    gPlayerPed = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (gPlayerPed == nullptr) return;
    // The matrix shares the ped's 0x1000-byte block, in its upper half, and the ped points to it
    // from offset 0x14.
    gPlayerMatrix = reinterpret_cast<float*>(gPlayerPed + 0x800);
    const uint32_t table = 0x86D168, matrix = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gPlayerMatrix));
    const float health = 100.0f;
    std::memcpy(gPlayerPed + 0x00, &table, 4);
    std::memcpy(gPlayerPed + 0x14, &matrix, 4);
    std::memcpy(gPlayerPed + 0x540, &health, 4);
    gPlayerMatrix[4] = 1.0f;  // forward
    gPlayerMatrix[10] = 1.0f;  // up
    // The four zeros are the operand of mov eax and are filled with the ped's address just below.
    uint8_t code[kFindPlayerPedBytes] = {0xB8, 0, 0, 0, 0, 0xC3};
    const uint32_t ped = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gPlayerPed));
    std::memcpy(code + 1, &ped, 4);
    DWORD old = 0;
    void* entry = reinterpret_cast<void*>(static_cast<uintptr_t>(kFindPlayerPed));
    if (VirtualProtect(entry, sizeof code, PAGE_EXECUTE_READWRITE, &old)) {
      std::memcpy(entry, code, sizeof code);
      VirtualProtect(entry, sizeof code, old, &old);
      FlushInstructionCache(GetCurrentProcess(), entry, sizeof code);
    }
  }
  // Floats 12 to 14 are the matrix's position row. This runs on every call, while the direction
  // rows are set only once.
  std::memcpy(gPlayerMatrix + 12, at, sizeof at);
  std::printf("frame=%d player %ld %ld %ld\n", frame, static_cast<long>(at[0]), static_cast<long>(at[1]),
              static_cast<long>(at[2]));
}

// "clock hold", "clock +<ms>" (held), "clock run".
void PlayClock(int frame, const char* rest) {
  if (std::strcmp(rest, "hold") == 0) {
    // The value is stored before the flag, so a thread that sees the clock held also finds the
    // time to read. Holding an already held clock changes nothing, as ModuleTickCount then returns
    // the held value itself.
    gHeldClock.store(ModuleTickCount());
    gClockHeld.store(true);
  } else if (std::strcmp(rest, "run") == 0) {
    // Lets the clock go on from where it was held, without a jump. Held at 5000 with the wall
    // clock at 5200, the offset is -200 modulo 2^32, and the next reading is 5200 - 200 = 5000.
    // Here too the value is set before the flag.
    gClockOffset.store(gHeldClock.load() - GetTickCount());
    gClockHeld.store(false);
  } else if (rest[0] == '+') {
    // "clock +250" moves a held clock 250 ms on; on a running clock it has no effect, and the line
    // printed below shows "running".
    StepHeldClock(static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 10)));
  }
  std::printf("frame=%d clock %s %lu\n", frame, gClockHeld.load() ? "held" : "running",
              static_cast<unsigned long>(ModuleTickCount()));
}

// Where SA:MP's shown dialog is, and the game window's client size.
void PrintDialog(int frame) {
  using CornerFn = void (*)(int32_t*);
  HMODULE samp = GetModuleHandleA("samp.dll");
  auto corner = samp != nullptr ? reinterpret_cast<CornerFn>(
                                      reinterpret_cast<void*>(GetProcAddress(samp, "QvFakeSampDialogCorner")))
                                : nullptr;
  // The -1 values are what gets printed when samp.dll is absent or has no such export; likewise
  // the client size stays 0x0 when the window is not found.
  int32_t at[4] = {-1, -1, -1, -1};
  if (corner != nullptr) corner(at);
  RECT client{};
  if (HWND window = FindWindowA("Grand theft auto San Andreas", nullptr)) GetClientRect(window, &client);
  std::printf("frame=%d samp-dialog corner=%ld,%ld dxut=%ld,%ld client=%ldx%ld\n", frame, static_cast<long>(at[0]),
              static_cast<long>(at[1]), static_cast<long>(at[2]), static_cast<long>(at[3]),
              static_cast<long>(client.right), static_cast<long>(client.bottom));
}


// Carries out one script line by calling into samp.dll or the client's virtual table. A kind that
// matches no branch does nothing, which lets the lines meant for ServerShots and AwaitServerFrame
// pass through. e.client must not be 0.
void PlayEntry(const Entries& e, const char* kind, const char* rest) {
  void* client = reinterpret_cast<void*>(static_cast<uintptr_t>(e.client));
  if (std::strcmp(kind, "in") == 0) {
    const std::vector<uint8_t> packet = ParseHex(rest);
    // SA:MP hands the routine the sender's address and port by value.
    reinterpret_cast<HandleRpcFn>(static_cast<uintptr_t>(e.handleRpc))(
        client, reinterpret_cast<const char*>(packet.data()), static_cast<int32_t>(packet.size()), 0x0100007F, 7777);
  } else if (std::strcmp(kind, "out") == 0) {
    char* end = nullptr;
    // The RPC number comes first, in decimal, and the payload starts where strtol stopped: "50 01
    // 02" is id 50 with two payload bytes, so bitsUsed becomes 16.
    int32_t id = static_cast<int32_t>(std::strtol(rest, &end, 10));
    const std::vector<uint8_t> payload = ParseHex(end);
    static SampStream stream;
    // The stream is static and keeps the last call's contents, so it is cleared before each use.
    std::memset(&stream, 0, sizeof stream);
    std::memcpy(stream.inlineBytes, payload.data(), payload.size() < 256 ? payload.size() : 256);
    stream.data = stream.inlineBytes;
    stream.bitsUsed = static_cast<int32_t>(payload.size() * 8);
    stream.bitsAllocated = 256 * 8;
    // The id goes in by pointer, as RpcFn declares it, which is why it is a plain local and not
    // const.
    reinterpret_cast<RpcFn>(const_cast<void*>(Slot(e.client, 25)))(client, &id, &stream, 1, 9, 0, false);
  } else if (std::strcmp(kind, "packet") == 0) {
    const std::vector<uint8_t> packet = ParseHex(rest);
    // Without the export, the line is skipped silently.
    if (auto queue = SampExport<bool(__cdecl*)(const uint8_t*, uint32_t)>("QvFakeSampQueuePacket"))
      queue(packet.data(), static_cast<uint32_t>(packet.size()));
  } else if (std::strcmp(kind, "send-stream") == 0 || std::strcmp(kind, "send-data") == 0) {
    // SA:MP's own sync going out: a stream (client slot 6) or bytes (slot 7).
    const std::vector<uint8_t> payload = ParseHex(rest);
    if (std::strcmp(kind, "send-stream") == 0) {
      static SampStream stream;
      std::memset(&stream, 0, sizeof stream);
      std::memcpy(stream.inlineBytes, payload.data(), payload.size() < 256 ? payload.size() : 256);
      stream.data = stream.inlineBytes;
      stream.bitsUsed = static_cast<int32_t>(payload.size() * 8);
      stream.bitsAllocated = 256 * 8;
      reinterpret_cast<SendStreamFn>(const_cast<void*>(Slot(e.client, 6)))(client, &stream, 1, 8, 0);
    } else {
      reinterpret_cast<SendDataFn>(const_cast<void*>(Slot(e.client, 7)))(
          client, reinterpret_cast<const char*>(payload.data()), static_cast<int32_t>(payload.size()), 1, 8, 0);
    }
  } else if (std::strcmp(kind, "connect") == 0) {
    reinterpret_cast<ConnectFn>(const_cast<void*>(Slot(e.client, 1)))(client, "127.0.0.1", 7777, 0, 0, 5);
  } else if (std::strcmp(kind, "command") == 0) {
    // Stands in for the object the command routine is called on: a zeroed block, since the routine
    // takes a this pointer.
    static uint32_t input[64];
    reinterpret_cast<CommandFn>(static_cast<uintptr_t>(e.command))(input, rest);
  }
}

// SA:MP's network step: every packet the client hands out (client slot 8),
// as SA:MP reads it, then given back (slot 9).
void ReceivePackets(const Entries& e, int frame) {
  void* client = reinterpret_cast<void*>(static_cast<uintptr_t>(e.client));
  const auto receive = reinterpret_cast<ReceiveFn>(const_cast<void*>(Slot(e.client, 8)));
  const auto release = reinterpret_cast<DeallocateFn>(const_cast<void*>(Slot(e.client, 9)));
  // At most 64 packets are taken in one frame, so a client that never runs dry cannot keep the
  // frame from ending.
  for (int n = 0; n < 64; ++n) {
    void* packet = receive(client);
    if (packet == nullptr) return;
    const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(packet));
    uint32_t length = 0, data = 0;
    // The packet's length is read at offset 12 and the pointer to its bytes at offset 20. If
    // either is 0, nothing is read through the pointer and the line says "none".
    std::memcpy(&length, At(at + 12), 4);
    std::memcpy(&data, At(at + 20), 4);
    std::string hex;
    for (uint32_t i = 0; i < length && data != 0; ++i) {
      char two[4];
      std::snprintf(two, sizeof two, i ? " %02x" : "%02x", *At(data + i));
      hex += two;
    }
    std::printf("frame=%d samp-packet %s\n", frame, length != 0 && data != 0 ? hex.c_str() : "none");
    // Given back only after its bytes are in hex, since they are read from the packet's own
    // memory.
    release(client, packet);
  }
}

// The slot of `name` in the module's import table of `dll`, or null.
void** ImportSlot(HMODULE module, const char* dll, const char* name) {
  // In a loaded module, the offsets in its headers count from its base address, so every table
  // here is reached as base plus offset. The DLL name is compared without regard to case, the
  // function name exactly.
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    // The loader overwrites the FirstThunk array with function addresses, so names are looked up
    // in the OriginalFirstThunk array where there is one. Both arrays run in parallel: the name at
    // index i belongs to the slot at index i.
    const DWORD lookup = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + lookup);
    auto* slots = reinterpret_cast<void**>(base + d->FirstThunk);
    for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
      // An import by ordinal carries no name to compare.
      if (names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) return &slots[i];
    }
  }
  return nullptr;
}

// One script line: the frame it belongs to, what to do, and the rest of the text, which each kind
// reads in its own way.
struct ScriptLine {
  int frame;
  std::string kind;
  std::string rest;
};

// A script that cannot be opened gives an empty list, the same as one with no usable lines. Lines
// keep their order in the file, which is the order they are played in within a frame.
std::vector<ScriptLine> ReadScript(const char* path) {
  std::vector<ScriptLine> lines;
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return lines;
  char buf[8192];
  while (std::fgets(buf, sizeof buf, f)) {
    buf[std::strcspn(buf, "\r\n")] = 0;
    if (buf[0] == '#' || buf[0] == 0) continue;
    char kind[16] = {};
    int frame = 0, used = 0;
    // "12 out 50 01 02" gives frame 12, kind "out" and rest "50 01 02". %n stores where the rest
    // begins but is not counted in the result, so 2 is a full match; lines without a number and a
    // kind are dropped.
    if (std::sscanf(buf, "%d %15s %n", &frame, kind, &used) < 2) continue;
    lines.push_back({frame, kind, buf + used});
  }
  std::fclose(f);
  return lines;
}

}  // namespace

// Null when the variable is unset or empty. The path is kept in a static buffer, so the pointer
// stays valid after the return.
const char* ServerScript() {
  static char path[MAX_PATH] = {};
  return GetEnvironmentVariableA("QV_GAME_HOST_SERVER", path, sizeof path) > 0 ? path : nullptr;
}

HMODULE LoadSampDll() {
  char path[MAX_PATH] = {};
  if (GetEnvironmentVariableA("QV_GAME_HOST_SAMP", path, sizeof path) > 0) return LoadLibraryA(path);
  return LoadLibraryA("samp.dll");
}

// Call it once samp.dll is loaded and before the module is. Without samp.dll it returns early, so
// process exit is not diverted and no comparison is printed.
void SnapshotBeforeModule() {
  TakeReadable("game", kGameStart, kGameEnd);
  HMODULE samp = GetModuleHandleA("samp.dll");
  if (samp == nullptr) return;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(samp);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const uint8_t*>(samp) + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(samp));
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    // Only executable sections are kept, so patches to samp.dll's code are reported and changes to
    // its other sections are not.
    if (s[i].Characteristics & IMAGE_SCN_MEM_EXECUTE)
      TakeReadable("samp", base + s[i].VirtualAddress, base + s[i].VirtualAddress + s[i].Misc.VirtualSize);
  }
  DivertProcessExit();
}

// The module's import of `name` in `dll` pointed at `hook`; false where it has none.
bool Redirect(HMODULE module, const char* dll, const char* name, void* hook, void** original) {
  void** slot = module != nullptr ? ImportSlot(module, dll, name) : nullptr;
  DWORD old = 0;
  if (slot == nullptr || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
  // Saved before the slot is overwritten, or the hook would have no way to reach the real
  // function.
  if (original != nullptr) *original = *slot;
  *slot = hook;
  VirtualProtect(slot, sizeof *slot, old, &old);
  return true;
}

// Passes no place for the original: ModuleTickCount reaches GetTickCount through this program's
// own import, which stays as it is.
void WatchModuleClock(HMODULE module) {
  std::printf("clock-watch %s\n",
              Redirect(module, "kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&ModuleTickCount), nullptr)
                  ? "import"
                  : "none");
}

void WatchWaveOut(HMODULE module) {
  // Whichever thread calls this counts as the game thread from then on, so it has to be called on
  // that one.
  gGameThread = GetCurrentThreadId();
  void* real = nullptr;
  const bool watched =
      Redirect(module, "winmm.dll", "waveOutWrite", reinterpret_cast<void*>(&CountedWaveOutWrite), &real);
  if (watched) gRealWaveOutWrite = reinterpret_cast<WaveOutWriteFn>(real);
  std::printf("wave-watch %s\n", watched ? "import" : "none");
}

void PrintSampHooks() {
  const Entries e = SampEntries();
  if (e.client == 0) return;
  int hooked = 0;
  // 0xE9 is the opcode of a near jump; a client function that begins with it is counted as hooked.
  // The comparison adds 1 or 0 for each of the 55 slots.
  for (int slot = 0; slot < 55; ++slot) hooked += *static_cast<const uint8_t*>(Slot(e.client, slot)) == 0xE9;
  std::printf("samp-hooks handle_rpc=%02X command=%02X client-slots=%d\n", *At(e.handleRpc), *At(e.command), hooked);
}

// Parsed on the first call only: later calls get the same lines, whatever path they pass.
const std::vector<ScriptLine>& Script(const char* path) {
  static const std::vector<ScriptLine> lines = ReadScript(path);
  return lines;
}

std::vector<std::string> ServerShots(const char* script, int frame) {
  std::vector<std::string> names;
  for (const ScriptLine& l : Script(script)) {
    if (l.frame == frame && l.kind == "shot") names.push_back(l.rest);
  }
  return names;
}

void AwaitServerFrame(const char* script, int frame, const char* log, void (*filler)(void*), void* context) {
  char scaleText[8] = {};
  // A missing, zero, negative or non-numeric scale counts as 1.
  const int given = GetEnvironmentVariableA("QV_TEST_TIME_SCALE", scaleText, sizeof scaleText) > 0 ? std::atoi(scaleText) : 0;
  const int scale = given > 0 ? given : 1;
  for (const ScriptLine& l : Script(script)) {
    if (l.frame != frame || l.kind != "await") continue;
    const bool wave = l.rest == "wave-worker";
    const char* text = l.rest.compare(0, 4, "log ") == 0 ? l.rest.c_str() + 4 : nullptr;
    // An await that is neither "wave-worker" nor "log <text>" never holds, so it runs to its time
    // limit and is reported as timed out.
    auto holds = [&] { return wave ? gWaveWorker.load() > 0 : text != nullptr && LogHolds(log, text); };
    const DWORD start = GetTickCount();
    int frames = 0;
    // The limit is measured on the wall clock, as the held clock moves only 16 ms a pass: a scale
    // of 3 allows 360000 ms. The unsigned subtraction stays right when the tick count wraps. The
    // filler runs between checks, so the awaited event has a chance to happen.
    while (!holds() && GetTickCount() - start < 120000u * static_cast<DWORD>(scale)) {
      filler(context);
      StepHeldClock(kHeldFrameStepMs);
      ++frames;
    }
    std::printf("frame=%d await %s %s\nframe=%d await-frames %d\n", frame, holds() ? "held" : "timed-out",
                l.rest.c_str(), frame, frames);
  }
}

// Order matters here: the held clock moves first, then the frame's script lines run, and only then
// are packets, world, wave writes and samp.dll's records reported, so the output shows what those
// lines caused. Without a client the script lines and packets are skipped, but the world is still
// printed.
void PlayServerFrame(const char* script, int frame) {
  StepHeldClock(kHeldFrameStepMs);
  const std::vector<ScriptLine>& lines = Script(script);
  const Entries e = SampEntries();
  if (e.client != 0) {
    for (const ScriptLine& l : lines) {
      if (l.frame != frame) continue;
      if (l.kind == "dialog") PrintDialog(frame);
      // The wall clock the module's timed things (toasts) run by, for the
      // case to tell what a slow emulated frame let expire.
      else if (l.kind == "tick") std::printf("frame=%d tick %lu\n", frame, static_cast<unsigned long>(GetTickCount()));
      else if (l.kind == "clock") PlayClock(frame, l.rest.c_str());
      else if (l.kind == "player") PlacePlayer(frame, l.rest.c_str());
      else if (l.kind == "model") PrintModel(frame, l.rest.c_str());
      else if (!PlayWorldEntry(frame, l.kind, l.rest)) PlayEntry(e, l.kind.c_str(), l.rest.c_str());
    }
  }
  if (e.client != 0) ReceivePackets(e, frame);
  PrintWorld(frame);
  // The worker count is never reset, so the writes since the last frame are a difference: with 5
  // seen before and 8 now, the line says worker=3.
  const uint32_t game = gWaveGame.exchange(0), worker = gWaveWorker.load();
  static uint32_t workerSeen = 0;
  if (game != 0 || worker != workerSeen)
    std::printf("frame=%d wave-writes game=%lu worker=%lu\n", frame, static_cast<unsigned long>(game),
                static_cast<unsigned long>(worker - workerSeen));
  workerSeen = worker;
  auto take = SampExport<void(__cdecl*)(char*, uint32_t)>("QvFakeSampTake");
  if (take == nullptr) return;
  static char records[1 << 16];
  // Asks again until an empty string comes back, because one buffer may not hold everything
  // recorded. strtok cuts the buffer up in place, which does no harm as the next take refills it.
  for (;;) {
    take(records, sizeof records);
    if (records[0] == 0) break;
    for (char* line = std::strtok(records, "\n"); line != nullptr; line = std::strtok(nullptr, "\n"))
      std::printf("frame=%d %s\n", frame, line);
  }
}

bool LogHolds(const char* path, const char* text) {
  // Opened afresh on each call, so a repeated check sees what was added since. The share flags let
  // the log be read while another handle has it open for writing.
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  static char buf[1 << 20];
  DWORD n = 0;
  // Reads at most 1048575 bytes from the start of the file, leaving one for the terminator strstr
  // needs.
  const BOOL ok = ReadFile(f, buf, sizeof buf - 1, &n, nullptr);
  CloseHandle(f);
  if (!ok) return false;
  buf[n] = '\0';
  return std::strstr(buf, text) != nullptr;
}

}  // namespace qv::test::game_host
