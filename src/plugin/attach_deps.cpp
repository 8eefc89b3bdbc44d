// The outside pieces behind the attach rows, as production runs them.
#include "core/guards/attach_guards.h"
#include "plugin/attach_steps.h"
#include "core/lifecycle/game_version.h"
#include "plugin/plugin.h"
#include "platform/os_env.h"
#include "core/gate/server_gate.h"
#include "core/pool/vehicle_pool_enlarger.h"
#include "core/pool/vehicle_struct_pool_patch.h"
#include "core/hooks/hook_manager.h"
#include "render/loadscreen_art/splash_hook.h"

namespace qv::core {
namespace {

// These wrappers give member calls on singletons the plain function-pointer shape AttachDeps
// needs. Each fetches its singleton when called, so building the table touches none of them.
bool PreCheck() { return ServerGate::Instance().PreCheck(); }

// With the gate off the attach is allowed at once. Otherwise the verdict is only whether the
// command line named a host; the list read afterwards does not change it.
bool GateAllowsAttach() {
  ServerGate& gate = ServerGate::Instance();
  if (!gate.IsEnabled()) return true;
  const ServerTarget target = gate.ParseCommandLine();
  // The settings are not loaded yet, so this is the built-in list; the full
  // decision is the start-up thread's.
  gate.ReadServerList();
  return target.hasHost;
}

bool PinModule(void* module) { return platform::Os().PinModule(module); }
bool InstallLineFix() { return AttachGuards::Instance().InstallLineFix(); }
bool StartPoolEnlarger() { return VehiclePoolEnlarger::Instance().Start(); }
bool InstallStructGuards() { return AttachGuards::Instance().InstallVehicleStructGuards(); }
bool InstallNullObjectGuard() { return AttachGuards::Instance().InstallNullObjectGuard(); }

HookResult InstallHook(const HookSite& site) { return HookManager::Instance().Install(site); }
bool InstallSplashHook(SplashLine* line) {
  // The size passed is the buffer's capacity only while `text` is an array member; for a pointer,
  // sizeof would give the pointer's size.
  return render::InstallSplashHook(&InstallHook, line->text, sizeof line->text);
}

void StartupThreadMain(void*) { gPlugin.InitThread(); }
// Starts the thread and leaves it. On Windows a new thread cannot reach its body while the loader
// lock is held, so waiting for it during attach would deadlock.
bool StartStartupThread() { return platform::Os().StartThread(&StartupThreadMain, nullptr); }

// The initialisers must keep the order of AttachDeps' fields. A field left out would be null, and
// the attach rows call these pointers without testing them.
constexpr AttachDeps kDeps{
    .preCheck = &PreCheck,
    .gateAllowsAttach = &GateAllowsAttach,
    .pinModule = &PinModule,
    .patchVehicleStructPool = &PatchVehicleStructPool,
    .gameVersionCheck = &GameVersionCheck,
    .installLineFix = &InstallLineFix,
    .startPoolEnlarger = &StartPoolEnlarger,
    .installVehicleStructGuards = &InstallStructGuards,
    .installNullObjectGuard = &InstallNullObjectGuard,
    .installSplashHook = &InstallSplashHook,
    .startStartupThread = &StartStartupThread,
};

}  // namespace

const AttachDeps& ProductionAttachDeps() { return kDeps; }

}  // namespace qv::core
