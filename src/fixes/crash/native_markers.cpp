// A 64-bit build runs no game code: no replacement can be called, and the
// objects handed to the game and the detours are markers a test can compare.
#include "fixes/crash/crash_fix_env.h"

#if !(defined(__i386__) || defined(_M_IX86))
namespace qv::fixes::crash {

uint32_t NativeReplacement(Redirect) { return 0; }
void* NativeDetour(Detour which) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0xD0000 + static_cast<uint32_t>(which))); }
uint32_t DummyTaskAddress() { return 0x00DA0000; }
uint32_t DummyAnimBlockAddress() { return 0x00DA0100; }
uint32_t ScratchBufferAddress() { return 0x00DA1000; }
uint32_t CutsceneTextureFindAddress() { return 0x00DA0200; }

}  // namespace qv::fixes::crash
#endif
