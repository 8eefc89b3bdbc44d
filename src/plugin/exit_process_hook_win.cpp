// The detour of kernel32's ExitProcess. Made with the hooking kit directly:
// it is never removed, so it is not recorded with the other detours.
#include <windows.h>

#include "plugin/exit_teardown.h"
#include "core/log/log.h"
#include "plugin/exit_process_hook.h"
#include "platform/minhook/minhook.h"

namespace qv::core {
namespace {

using ExitProcessFn = void(WINAPI*)(UINT);
ExitProcessFn gRealExitProcess = nullptr;

void WINAPI ExitProcessDetour(UINT exitCode) { OnExitProcess(exitCode); }

}  // namespace

void InstallExitProcessHook() {
  using namespace qv::platform;
  void* target = nullptr;
  void* original = nullptr;
  const MH_STATUS init = MH_Initialize();
  if ((init != MH_OK && init != MH_ERROR_ALREADY_INITIALIZED) ||
      MH_CreateHookApi(L"kernel32", "ExitProcess", reinterpret_cast<void*>(&ExitProcessDetour), &original, &target) !=
          MH_OK ||
      target == nullptr) {
    LogF(kLogWrn, "Plugin: could not hook ExitProcess - the exit pause stays");
    return;
  }
  gRealExitProcess = reinterpret_cast<ExitProcessFn>(original);
  if (MH_EnableHook(target) != MH_OK) {
    MH_RemoveHook(target);
    gRealExitProcess = nullptr;
    LogF(kLogWrn, "Plugin: could not enable the ExitProcess hook");
    return;
  }
  LogF(kLogInf, "Plugin: ExitProcess hook installed (orderly browser shutdown on quit)");
}

void OnExitProcess(uint32_t exitCode) {
  ExitTeardown(ProductionExitTeardownDeps());
  if (gRealExitProcess != nullptr) gRealExitProcess(exitCode);
  // Not reached: the real ExitProcess does not return.
  TerminateProcess(GetCurrentProcess(), exitCode);
  for (;;) {
  }
}

}  // namespace qv::core
