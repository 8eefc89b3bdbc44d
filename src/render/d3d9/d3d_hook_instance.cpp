// Production wiring of the process-wide Direct3D hook.
#include "core/frame/idle_guard.h"
#include "core/hooks/hook_manager.h"
#include "core/settings/config.h"
#include "platform/minhook/minhook.h"
#include "render/d3d9/d3d_system.h"

namespace qv::render {
namespace {

// Binds the process-wide Direct3D hook to the real system: thin adapters give the MinHook calls
// and the settings the plain function shapes that the hook's dependency struct takes. Instance()
// builds the single D3DHook from them on first use, and the detours reach their trampolines
// through that same object. The settings are looked up at each call, so no value is copied here.
int KitInitialize() { return platform::MH_Initialize(); }
int KitCreate(void* target, void* detour, void** original) { return platform::MH_CreateHook(target, detour, original); }
int KitEnable(void* target) { return platform::MH_EnableHook(target); }
int KitDisable(void* target) { return platform::MH_DisableHook(target); }
int KitRemove(void* target) { return platform::MH_RemoveHook(target); }

std::string Vsync() { return core::Config::Instance().GetString("vsync", "auto"); }
bool Coerce10Bit() { return core::Config::Instance().GetBool("coerce_10bit", true); }
bool Borderless() { return core::Config::Instance().GetBool("borderless_fullscreen", false); }
bool Recovery() { return core::Config::Instance().GetBool("device_lost_recovery", true); }
bool NoDialog() { return false; }

}  // namespace

const HookKit& MinHookKit() {
  static const HookKit kit{&KitInitialize, &KitCreate, &KitEnable, &KitDisable, &KitRemove};
  return kit;
}

D3DHook& D3DHook::Instance() {
  // Positional initialisation: the entries must stay in the field order of D3DHookDeps, the nested
  // settings readers included.
  static D3DHook hook(D3DHookDeps{&SystemD3dDevice(),
                                  MinHookKit(),
                                  {&Vsync, &Coerce10Bit, &Borderless, &Recovery},
                                  &core::ProcessLog(),
                                  &core::IdleGuard::Check,
                                  &core::HookManager::IsBackendReady,
                                  &SystemNullRefTable,
                                  &SystemStackWords,
                                  &NoDialog,
                                  SystemDetours()});
  return hook;
}

// Two separate atomic loads from the record that FirstPresent and OnReset write; both pointers
// must be non-null.
void D3DHook::BackBufferSize(uint32_t* width, uint32_t* height) {
  const BackBufferRecord& r = Instance().BackBuffer();
  *width = r.width.load();
  *height = r.height.load();
}

}  // namespace qv::render
