#pragma once
// Crash fixes at one call instruction: the five-byte call at a fixed site is
// pointed at a replacement that checks what the game does not and then calls
// the game's callee with the same arguments, or answers what the game's own
// code already handles. The decisions are plain functions over Mem() with the
// calls they may make handed in; the replacements only forward to them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fixes/crash/crash_fix_layout.h"
#include "platform/function_ref.h"

namespace qv::fixes::crash {

using platform::FunctionRef;

// Install: every site checked (a difference logs the row's text), then E8 and
// the displacement to `replacement` written with the stock call kept.
bool InstallRedirect(Redirect which);
bool UninstallRedirect(Redirect which);
bool RedirectInstalled(Redirect which);
// The catalogue's slot functions of one redirect.
template <Redirect R>
bool InstallRedirectFix() {
  return InstallRedirect(R);
}
template <Redirect R>
bool UninstallRedirectFix() {
  return UninstallRedirect(R);
}
// The five bytes found at the site when the redirect was written.
const uint8_t* SavedCall(Redirect which);

// The model id whose info is `info` in the model-info table; -1 when none or
// the table cannot be read.
int32_t FindModelId(uint32_t info);

// The decisions, one per fix.
uint32_t PedSkelHitCol(uint32_t info, uint32_t clump, FunctionRef<uint32_t(uint32_t clump)> skinnedAtomic,
                       FunctionRef<uint32_t()> build);
uint32_t PedActiveTask(FunctionRef<uint32_t()> activeTask, uint32_t dummyTask);
uint32_t AnimBlockByName(uint32_t name, FunctionRef<uint32_t()> find, uint32_t dummyBlock);
uint32_t BlendAnimation(uint32_t clump, int32_t group, int32_t anim, FunctionRef<uint32_t()> blend);
uint32_t ReadTexturePixels(uint32_t stream, uint32_t buffer, uint32_t length,
                           FunctionRef<uint32_t(uint32_t stream, uint32_t buffer, uint32_t length)> read,
                           uint32_t scratch);
uint32_t CutsceneVehicleRead(FunctionRef<void()> searchVehicle, FunctionRef<uint32_t(uint32_t)> setFindCallback,
                             uint32_t ourFind);
uint32_t CutsceneTextureFind(uint32_t name, FunctionRef<uint32_t(uint32_t)> vehicleFind,
                             FunctionRef<uint32_t(uint32_t)> chainFind);

// The text of a name in game memory, bounded; empty when null or unreadable.
std::string_view GameName(uint32_t name, char* buf, size_t size);

void ResetRedirectFixesForTest();

}  // namespace qv::fixes::crash
