#pragma once
// What the ped-body and clothes fixes reach outside themselves: the hook
// manager, the log, the Direct3D calls, the millisecond clock and the
// addresses of our detours. Production fills every field with the
// process-wide piece; a test swaps fields for the length of a case.
#include <cstddef>
#include <cstdint>

#include "core/hooks/hook_manager.h"
#include "core/log/line_sink.h"
#include "fixes/crash/fix_device.h"
#include "platform/printf_like.h"

namespace qv::fixes::pedbody {

// The functions these fixes detour, one trampoline each.
enum class PedDetour : uint8_t { kCreateRwObject, kBuildClothesPiece, kClothesTxdLookup };
inline constexpr size_t kPedDetourCount = 3;

struct PedBodyEnv {
  core::HookManager* hooks;
  core::LineSink* log;
  crash::FixDevice* device;
  uint32_t (*tickMs)();  // GetTickCount
  void* (*detour)(PedDetour which);
};

PedBodyEnv DefaultPedBodyEnv();
PedBodyEnv& Env();

void PedLine(core::LogLevel level, const char* fmt, ...) QV_PRINTF_LIKE(2, 3);

// Our detours in this build (32-bit x86: the functions; elsewhere markers).
void* NativePedDetour(PedDetour which);

// Where the hook manager keeps each trampoline; null while it is not hooked.
void*& TrampolineSlot(PedDetour which);
uint32_t PedTrampoline(PedDetour which);

}  // namespace qv::fixes::pedbody
