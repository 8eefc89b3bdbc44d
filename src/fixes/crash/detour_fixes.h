#pragma once
// Crash fixes that detour a whole game function through the hook manager: the
// detour tests what crashes the game and either calls the game through the
// trampoline with unchanged arguments or answers what its callers handle. The
// decisions are plain functions over Mem() with the trampoline call handed in;
// the detours only forward to them.
#include <cstdint>

#include "fixes/crash/crash_fix_env.h"
#include "platform/function_ref.h"

namespace qv::fixes::crash {

using platform::FunctionRef;

// Install and uninstall of each entry.
bool InstallRadarFix();
bool UninstallRadarFix();
bool InstallColShadowFix();
bool UninstallColShadowFix();
bool InstallEnvMapFix();
bool UninstallEnvMapFix();
bool InstallAnimAssocFix();
bool UninstallAnimAssocFix();
bool InstallVehicleFadeFix();
bool UninstallVehicleFadeFix();
bool InstallTexFindFix();
bool UninstallTexFindFix();
bool InstallDynVbFix();
bool UninstallDynVbFix();

// The trampoline of a detoured function; 0 while it is not hooked.
uint32_t Trampoline(Detour which);

// The decisions. A `bool` answer is "call the game".
bool RadarCallsGame(FunctionRef<uint32_t()> cameraMode);
bool ColShadowCallsGame(uint32_t record, uint32_t function, FunctionRef<uint32_t(uint32_t entity)> colModel);
bool EnvMapUseCallsGame(uint32_t object);
// Runs `rebuild` when the device is usable, under a fault guard.
uint32_t EnvMapRebuild(FunctionRef<uint32_t()> rebuild);
bool AnimAssocCallsGame(uint32_t clump);
bool VehicleFadeCallsGame(uint32_t vehicle);
bool TexFindCallsGame(uint32_t dictionary, uint32_t name);
// game: the trampoline call, or nothing when there is none (the answer is then 0).
int32_t CreateDynamicVertexBuffer(uint32_t size, uint32_t out, FunctionRef<int32_t()> game, bool haveGame);

// The spare vertex buffer and the device it was made on (0: none).
uintptr_t SpareVertexBuffer();
uintptr_t SpareVertexBufferDevice();

void ResetDetourFixesForTest();

}  // namespace qv::fixes::crash
