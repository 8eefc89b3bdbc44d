// The detour of kernel32's ExitProcess. Made with the hooking kit directly:
// it is never removed, so it is not recorded with the other detours.
#include <windows.h>

#include "core/hooks/hook_site.h"
#include "core/log/log.h"
#include "plugin/exit_process_hook.h"
#include "plugin/exit_teardown.h"
#include "platform/minhook/minhook.h"

namespace qv::core {
namespace {

using ExitProcessFn = void(WINAPI*)(UINT);
// The real ExitProcess, through the kit's trampoline; set before the detour can run.
void* gRealExitProcess = nullptr;

void WINAPI ExitProcessDetour(UINT exitCode) { OnExitProcess(exitCode); }

// The target is found by the kit from kernel32's export (thunks followed).
const HookSite kExitProcessSite{"ExitProcess", 0, reinterpret_cast<void*>(&ExitProcessDetour), &gRealExitProcess};

HookResult InstallExitProcessSite(const HookSite& site) {
  using namespace qv::platform;
  HookResult result;
  result.name = site.name;
  const MH_STATUS init = MH_Initialize();
  if (init != MH_OK && init != MH_ERROR_ALREADY_INITIALIZED) {
    result.error = HookError::kBackendDown;
    result.status = init;
    return result;
  }
  void* target = nullptr;
  const MH_STATUS created = MH_CreateHookApi(L"kernel32", site.name, site.detour, site.trampoline, &target);
  if (created != MH_OK || target == nullptr) {
    *site.trampoline = nullptr;
    result.error = HookError::kCreateFailed;
    result.status = created;
    return result;
  }
  const MH_STATUS enabled = MH_EnableHook(target);
  if (enabled != MH_OK) {
    MH_RemoveHook(target);
    *site.trampoline = nullptr;
    result.error = HookError::kEnableFailed;
    result.status = enabled;
  }
  return result;
}

}  // namespace

void InstallExitProcessHook() {
  const HookResult r = InstallExitProcessSite(kExitProcessSite);
  switch (r.error) {
    case HookError::kNone:
      LogF(kLogInf, "Plugin: ExitProcess hook installed (orderly browser shutdown on quit)");
      break;
    case HookError::kEnableFailed:
      LogF(kLogWrn, "Plugin: could not enable the ExitProcess hook");
      break;
    default:
      LogF(kLogWrn, "Plugin: could not hook ExitProcess - the exit pause stays");
      break;
  }
}

void OnExitProcess(uint32_t exitCode) {
  ExitTeardown(ProductionExitTeardownDeps());
  if (gRealExitProcess != nullptr) reinterpret_cast<ExitProcessFn>(gRealExitProcess)(exitCode);
  // Not reached: the real ExitProcess does not return.
  TerminateProcess(GetCurrentProcess(), exitCode);
  for (;;) {
  }
}

}  // namespace qv::core
