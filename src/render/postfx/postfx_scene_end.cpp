// The grade drawn before the HUD, from the Render2dStuff detour: the frame is
// captured inside the scene and graded while render target 0 is the back
// buffer. A world drawn into our own target is composed at Present instead.
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_hook_env.h"

namespace qv::render {

void PostFX::DrawAtSceneEnd() {
  const uintptr_t device = lastDevice;
  if (device == 0) return;
  PostFxHookDevice& d = *HookEnv().device;
  if (d.TestCooperativeLevel(device) != kD3dOk || worldInOwnTarget || !d.TargetIsBackBuffer(device)) return;
  PrepareFrame(device);
  Apply(device);
  drawnAtSceneEnd = true;
}

}  // namespace qv::render
