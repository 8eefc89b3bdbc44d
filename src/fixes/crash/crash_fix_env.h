#pragma once
// What the crash fixes reach outside themselves: the hook manager, the log,
// the Direct3D calls, the plug-in's current device and the addresses of our
// replacement functions and detours. Production fills every field with the
// process-wide piece; a test swaps fields for the length of a case.
#include <cstddef>
#include <cstdint>

#include "core/hooks/hook_manager.h"
#include "core/log/line_sink.h"
#include "fixes/crash/crash_fix_layout.h"
#include "fixes/crash/fix_device.h"
#include "platform/printf_like.h"

namespace qv::fixes::crash {

// The functions the detour fixes replace, one trampoline each.
enum class Detour : uint8_t {
  kRadar,
  kColShadowRegister,
  kColShadowUse,
  kEnvMapUse,
  kEnvMapRebuild,
  kAnimAssoc,
  kVehicleFade,
  kTexFind,
  kDynVb,
};
inline constexpr size_t kDetourCount = 9;

struct CrashFixEnv {
  core::HookManager* hooks;
  core::LineSink* log;
  FixDevice* device;
  uintptr_t (*currentDevice)();             // the device the plug-in draws on; 0: none
  uint32_t (*replacement)(Redirect which);  // 0: no replacement can run in this build
  void* (*detour)(Detour which);
};

// The production pieces.
CrashFixEnv DefaultCrashFixEnv();
// The one in use.
CrashFixEnv& Env();

// One formatted line into Env().log.
void FixLine(core::LogLevel level, const char* fmt, ...) QV_PRINTF_LIKE(2, 3);

// The replacement functions and detours of this build (32-bit x86: our
// functions; elsewhere no game code can run: 0 and markers).
uint32_t NativeReplacement(Redirect which);
void* NativeDetour(Detour which);

// Where our objects handed to the game live (x86: our statics; elsewhere markers).
uint32_t DummyTaskAddress();
uint32_t DummyAnimBlockAddress();
uint32_t ScratchBufferAddress();
uint32_t CutsceneTextureFindAddress();

}  // namespace qv::fixes::crash
