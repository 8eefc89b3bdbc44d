// A stand-in for another overlay that hooks Present after us: it puts its own
// jump over the entry and keeps what it found there (our jump) as its
// trampoline, so calling through chains into our old jump. While it swallows,
// the game's Presents stop at it and never reach our detour.
#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

using PresentFn = HRESULT(WINAPI*)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);

uint8_t* gTrampoline = nullptr;
volatile LONG gCalls = 0;
volatile LONG gSwallow = 0;

HRESULT WINAPI ForeignPresent(IDirect3DDevice9* device, const RECT* src, const RECT* dst, HWND window,
                              const RGNDATA* dirty) {
  InterlockedIncrement(&gCalls);
  if (gSwallow != 0) return D3D_OK;
  return reinterpret_cast<PresentFn>(gTrampoline)(device, src, dst, window, dirty);
}

bool WriteJump(uint8_t* at, const void* to) {
  uint8_t jump[5] = {0xE9};
  const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(to) - (reinterpret_cast<uintptr_t>(at) + 5));
  std::memcpy(jump + 1, &rel, 4);
  DWORD old = 0;
  if (!VirtualProtect(at, sizeof jump, PAGE_EXECUTE_READWRITE, &old)) return false;
  std::memcpy(at, jump, sizeof jump);
  VirtualProtect(at, sizeof jump, old, &old);
  FlushInstructionCache(GetCurrentProcess(), at, sizeof jump);
  return true;
}

}  // namespace

// Hooks `entry`, which must start with a relative jump (ours); false otherwise.
extern "C" __declspec(dllexport) BOOL ForeignHookPresent(void* entry) {
  auto* at = static_cast<uint8_t*>(entry);
  if (at == nullptr || at[0] != 0xE9 || gTrampoline != nullptr) return FALSE;
  int32_t rel = 0;
  std::memcpy(&rel, at + 1, 4);
  const uintptr_t chained = reinterpret_cast<uintptr_t>(at) + 5 + rel;
  gTrampoline = static_cast<uint8_t*>(VirtualAlloc(nullptr, 16, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  if (gTrampoline == nullptr) return FALSE;
  if (!WriteJump(gTrampoline, reinterpret_cast<const void*>(chained))) return FALSE;
  return WriteJump(at, reinterpret_cast<const void*>(&ForeignPresent)) ? TRUE : FALSE;
}

extern "C" __declspec(dllexport) void ForeignSwallow(BOOL on) { InterlockedExchange(&gSwallow, on ? 1 : 0); }
extern "C" __declspec(dllexport) LONG ForeignCalls() { return gCalls; }
extern "C" __declspec(dllexport) void* ForeignDetour() { return reinterpret_cast<void*>(&ForeignPresent); }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
