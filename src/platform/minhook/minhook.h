#pragma once
// Our detour engine for 32-bit x86, offered under the hooking kit's customary
// operation names so callers read as usual:
//   MH_Initialize, MH_CreateHook (target, detour, &original), MH_EnableHook,
//   MH_DisableHook, MH_RemoveHook, MH_CreateHookApi (module + export), MH_Uninitialize.
// The entry of a hooked function becomes `E9 rel32` straight to the detour; the
// trampoline holds the stolen instructions (branch targets kept, short branches
// widened) and a jump back. All operations are serialised by one lock. x86-64
// code is refused with MH_ERROR_UNSUPPORTED_ARCHITECTURE.
#include <cstdint>

namespace qv::platform {

enum MH_STATUS : int {
  MH_UNKNOWN = -1,
  MH_OK = 0,
  MH_ERROR_ALREADY_INITIALIZED = 1,
  MH_ERROR_NOT_INITIALIZED = 2,
  MH_ERROR_ALREADY_CREATED = 3,
  MH_ERROR_NOT_CREATED = 4,
  MH_ERROR_ENABLED = 5,
  MH_ERROR_DISABLED = 6,
  MH_ERROR_NOT_EXECUTABLE = 7,
  MH_ERROR_UNSUPPORTED_FUNCTION = 8,   // too short, loop branch, or too large to relocate
  MH_ERROR_MEMORY_ALLOC = 9,
  MH_ERROR_MEMORY_PROTECT = 10,        // a code write failed
  MH_ERROR_MODULE_NOT_FOUND = 11,
  MH_ERROR_FUNCTION_NOT_FOUND = 12,
  MH_ERROR_UNKNOWN_INSTRUCTION = 13,   // the decoder refused an entry instruction
  MH_ERROR_BRANCH_INTO_STOLEN = 14,    // a relative jump lands inside the overwritten bytes
  MH_ERROR_CODE_CHANGED = 15,          // the entry no longer holds the bytes the hook was built from (enable),
                                       // or another module's jump is over ours (disable: the hook stays on)
  MH_ERROR_UNSUPPORTED_ARCHITECTURE = 16,
  MH_ERROR_THREADS_NOT_HELD = 17,      // the other threads' stop could not be confirmed: nothing written
};

MH_STATUS MH_Initialize();
// Disables and removes every hook and frees the trampolines.
MH_STATUS MH_Uninitialize();

// Builds the trampoline and stores it in *original (before the hook can be
// enabled, so before the detour can run). Does not enable.
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);
// The same for a function exported by an already loaded module; an import
// thunk or jump stub at the export is followed to the code behind it, and that
// address (the one to enable, disable and remove) is stored in *target.
MH_STATUS MH_CreateHookApi(const wchar_t* module, const char* procName, void* detour, void** original,
                           void** target = nullptr);

MH_STATUS MH_EnableHook(void* target);
// A hook another module has hooked on top of stays enabled (its detour is still
// reached through the other module's trampoline): MH_ERROR_CODE_CHANGED.
MH_STATUS MH_DisableHook(void* target);
// Disables first; a hook that stays enabled is not removed.
MH_STATUS MH_RemoveHook(void* target);

const char* MH_StatusToString(MH_STATUS status);

// MH_CreateHookApi after the export lookup: follows thunks from `exportAddress`
// and creates the hook on the code behind them.
MH_STATUS CreateHookFollowingThunks(void* exportAddress, void* detour, void** original, void** target);

}  // namespace qv::platform
