/*
 * Makes the game's splash routine draw the artwork after it has run. InstallSplashHook checks the
 * bytes at the site, lets the supplied installer lead the routine to the forwarding thunk, and
 * then gives the thunk the trampoline and DrawSplashAfterDisplay. The outcome is written to the
 * caller's buffer.
 */
#include "render/loadscreen_art/splash_hook.h"

#include <cstdio>
#include <cstring>

#include "platform/game_memory.h"
#include "render/d3d9/d3d_hook.h"
#include "render/loadscreen_art/loadscreen_art.h"
#include "render/model_preview/forward_thunk.h"

namespace qv::render {
namespace {

// Filled by the installer through the address in the HookSite. InstallSplashHook judges success by
// it, so it must stay null unless the hook is in place.
void* g_splashTrampoline = nullptr;

}  // namespace

bool LoadscreenArt::CheckHookSite() {
  uint8_t bytes[sizeof kDisplaySplashScreenBytes] = {};
  if (!platform::Mem().Read(kDisplaySplashScreen, bytes, sizeof bytes)) return false;
  return std::memcmp(bytes, kDisplaySplashScreenBytes, sizeof bytes) == 0;
}

void DrawSplashAfterDisplay() { LoadscreenArt::Instance().DrawGuarded(D3DHook::Instance().CurrentDevice(), false); }

bool InstallSplashHook(SplashHookInstaller install, char* line, size_t lineSize) {
  if (!LoadscreenArt::CheckHookSite()) {
    std::snprintf(line, lineSize,
                  "LoadscreenArt: DisplaySplashScreen @0x%08X does not match the 1.0 US signature - custom loading "
                  "screens are OFF on this build.",
                  kDisplaySplashScreen);
    return false;
  }
  if (g_splashTrampoline == nullptr) {
    // The thunk's slot is filled once the trampoline exists; the game's main
    // thread cannot reach the routine while the module is still attaching.
    const core::HookSite site{"DisplaySplashScreen", kDisplaySplashScreen,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(ForwardThunkAddress(ForwardSlot::kSplash))),
                              &g_splashTrampoline};
    // Both tests are needed: the thunk gets its target only when there is a real address to go
    // back to.
    if (install(site).ok() && g_splashTrampoline != nullptr) {
      SetForwardTarget(ForwardSlot::kSplash, SplashTrampoline(), &DrawSplashAfterDisplay);
    } else {
      // Discards whatever a failed install left behind, so the check below reports the failure and
      // a later call can try again.
      g_splashTrampoline = nullptr;
    }
  }
  if (g_splashTrampoline == nullptr) {
    std::snprintf(line, lineSize, "LoadscreenArt: could not hook DisplaySplashScreen @0x%08X", kDisplaySplashScreen);
    return false;
  }
  std::snprintf(line, lineSize,
                "LoadscreenArt: DisplaySplashScreen @0x%08X hooked - splash_enable decides whether it draws anything",
                kDisplaySplashScreen);
  return true;
}

uint32_t SplashTrampoline() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_splashTrampoline)); }

// Clears the pointer and the thunk's slot together so that they agree; the bytes at the hooked
// address are not touched.
void ResetSplashHookForTest() {
  g_splashTrampoline = nullptr;
  SetForwardTarget(ForwardSlot::kSplash, 0, nullptr);
}

}  // namespace qv::render
