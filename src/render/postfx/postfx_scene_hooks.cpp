// The scene-end hooks: the world into a target of ours (RenderScene) and the
// grade drawn before the HUD (Render2dStuff). Off unless the settings ask.
#include "core/settings/config.h"
#include "platform/fault_guard.h"
#include "platform/game_call.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_game_layout.h"
#include "render/postfx/postfx_hook_env.h"

namespace qv::render {
namespace {

namespace L = postfx_layout;

constexpr const char* kDrawingAtPresent =
    "drawing at Present (the scene-end hook is disabled: capturing the frame there needs StretchRect, which D3D9 "
    "forbids inside a scene and which produced flicker)";
constexpr const char* kSceneHookRefused = "MinHook refused to install the detour";
constexpr const char* kRenderSceneRefused = "MinHook refused the RenderScene detour";
constexpr const char* kOwnTargetMsaa =
    "the backbuffer is multisampled (AA is on) and a D3D9 texture cannot be; the grade draws at Present instead";
constexpr uint32_t kOwnTargetClear = 0xFF000000;  // opaque black

// Runs the game's displaced routine. The pointer is narrowed to 32 bits, which fits because the
// game is a 32-bit process; with a null trampoline nothing is called.
void CallTrampoline(void* trampoline, const char* name) {
  if (trampoline == nullptr) return;
  platform::GameRoutine<platform::CallConv::kCdecl, void()>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(trampoline)),
                                                            name)();
}

}  // namespace

// Render2dStuff is hooked first because the grade depends on it; RenderScene is an addition. A
// refusal of the first returns early, so RenderScene is not redirected without it, whereas a
// refusal of the second still leaves the scene-end grade working.
void PostFX::InstallSceneHooks(const core::Config& config) {
  options.ownTargetEnabled = config.GetBool("postfx_own_rt", false);
  options.sceneHook = config.GetBool("postfx_scene_hook", false);
  // 1.
  if (!options.ownTargetEnabled && !options.sceneHook) {
    sceneHookReason = kDrawingAtPresent;
    Log(core::kLogInf,
        "PostFX: scene-end hook off (postfx_scene_hook=0) - the grade draws at Present and will also cover the HUD");
    return;
  }
  // 2.
  Log(core::kLogWrn,
      "PostFX: postfx_scene_hook=1 - EXPERIMENTAL. The frame capture uses StretchRect inside BeginScene/EndScene, "
      "which D3D9 forbids; expect flicker and, on a 10-bit backbuffer, wrong colours.");
  PostFxHookEnv& env = HookEnv();
  const char* reason = nullptr;
  uint8_t code = 0;
  // 3.
  const L::SiteBytes& hud = L::kRender2dStuffSite;
  // On refusal reason points at the status text for the code, and the bytes found are logged so an
  // unexpected executable can be recognised.
  if (!ValidateHookSite(hud.address, hud.bytes, hud.length, &reason, &code)) {
    sceneHookReason = reason;
    Log(core::kLogWrn,
        "PostFX: not hooking Render2dStuff - %s; the grade will draw at Present instead (it will also tint the HUD)",
        reason);
    LogHookSiteBytes(hud.name, hud.address, hud.length);
    return;
  }
  // 4.
  if (!env.hooks->Install(core::GameHookSite(L::kRender2dStuff, env.detour(PostFxDetour::kRender2dStuff),
                                             &render2dStuffTrampoline))
           .ok()) {
    sceneHookReason = kSceneHookRefused;
    Log(core::kLogWrn,
        "PostFX: Render2dStuff detour failed to install - drawing at Present instead (the grade will also tint the HUD)");
    return;
  }
  // 5.
  if (options.ownTargetEnabled) {
    const L::SiteBytes& scene = L::kRenderSceneSite;
    if (!ValidateHookSite(scene.address, scene.bytes, scene.length, &reason, &code)) {
      ownTargetReason = reason;
      // Clearing the option makes the rest of the class behave as if the target had not been asked
      // for.
      options.ownTargetEnabled = false;
      Log(core::kLogWrn,
          "PostFX: not hooking RenderScene - %s; scene render-target ownership disabled, the grade draws over the HUD "
          "as before",
          reason);
      LogHookSiteBytes(scene.name, scene.address, scene.length);
    } else if (env.hooks->Install(core::GameHookSite(L::kRenderScene, env.detour(PostFxDetour::kRenderScene),
                                                     &renderSceneTrampoline))
                   .ok()) {
      renderSceneHooked = true;
      Log(core::kLogInf, "PostFX: RenderScene detour installed - the world renders into our own target (postfx_own_rt=1)");
    } else {
      ownTargetReason = kRenderSceneRefused;
      options.ownTargetEnabled = false;
      Log(core::kLogWrn, "PostFX: RenderScene detour failed - scene render-target ownership disabled");
    }
  }
  // 6.
  sceneHookInstalled = true;
  sceneHookReason = nullptr;
  Log(core::kLogInf, "PostFX: Render2dStuff detour installed - the grade now draws under the HUD");
}

// Redirects the world into our texture by binding it just before the game's routine runs. Any step
// that fails falls through to the same call, so the world is still drawn, into whatever target was
// bound.
void PostFX::RenderSceneDetour() {
  // Cleared at the start of each world pass and set again only after the target is bound.
  // DrawAtSceneEnd reads it to leave a redirected world for Present.
  worldInOwnTarget = false;
  const uintptr_t device = lastDevice;
  if (options.ownTargetEnabled && device != 0) {
    PostFxHookDevice& d = *HookEnv().device;
    SurfaceDesc bb;
    if (d.BackBufferDesc(device, &bb)) {
      if (bb.multiSampleType != 0) {
        // The stored reason doubles as a logged-once mark. It is emptied when the target works
        // again, so a later switch to anti-aliasing is reported anew.
        if (ownTargetReason.empty()) {
          ownTargetReason = kOwnTargetMsaa;
          Log(core::kLogWrn, "PostFX: scene RT ownership unavailable - MSAA backbuffer");
        }
      } else if (EnsureOwnTarget(device, bb.width, bb.height) && d.SetRenderTarget0(device, ownTargetSurface) >= 0) {
        // Must follow the bind, because the clear is given a device and no surface and acts on the
        // current target.
        d.ClearTarget(device, kOwnTargetClear);
        ownTargetInUse = true;
        worldInOwnTarget = true;
        ownTargetReason.clear();
      }
    }
  }
  CallTrampoline(renderSceneTrampoline, L::kRenderScene.Name());
}

// The grade goes first and the game's 2D drawing second, which is what puts the HUD on top of it.
void PostFX::Render2dStuffDetour() {
  // A fault in our drawing is caught here so that the HUD call below still happens.
  if (!platform::RunGuarded([&] { DrawAtSceneEnd(); })) LogSceneEndFault();
  CallTrampoline(render2dStuffTrampoline, L::kRender2dStuff.Name());
}

}  // namespace qv::render
