#pragma once
// What the game hooks reach outside PostFX: the hook manager, their device
// calls, the PostFX the detours run on and the addresses of our detours.
// Production fills every field with the process-wide piece; a test swaps
// fields for the length of a case.
#include <cstdint>

#include "core/hooks/hook_manager.h"
#include "render/postfx/postfx_hook_device.h"

namespace qv::render {

class PostFX;

enum class PostFxDetour : uint8_t { kShininess, kRenderScene, kRender2dStuff };

struct PostFxHookEnv {
  core::HookManager* hooks;
  PostFxHookDevice* device;
  PostFX* (*fx)();                      // the object the detours run on
  void* (*detour)(PostFxDetour which);  // our function for each detour
  // The full path of the loaded module at `module` (GetModuleFileNameW
  // contract, UTF-16 units); 0 where it cannot be told.
  uint32_t (*modulePath)(uintptr_t module, wchar_t* buf, uint32_t size);
};

PostFxHookEnv DefaultPostFxHookEnv();
PostFxHookEnv& HookEnv();

// Our detours in this build (32-bit x86: the functions; elsewhere markers).
void* NativePostFxDetour(PostFxDetour which);

}  // namespace qv::render
