// The detour of kernel32's ExitProcess. Made with the hooking kit directly:
// it is never removed, so it is not recorded with the other detours.
#include <windows.h>

#include "core/exit_teardown.h"
#include "core/log.h"
#include "core/plugin.h"

namespace qv::core {
namespace {

using ExitProcessFn = void(WINAPI*)(UINT);
ExitProcessFn gRealExitProcess = nullptr;

void WINAPI ExitProcessDetour(UINT exitCode) { Plugin::OnExitProcess(exitCode); }

}  // namespace

void Plugin::InstallExitProcessHook() {
  (void)&ExitProcessDetour;
  LogF(kLogWrn, "Plugin: could not hook ExitProcess - the exit pause stays");
}

void Plugin::OnExitProcess(uint32_t exitCode) {
  ExitTeardown(ProductionExitTeardownDeps());
  if (gRealExitProcess != nullptr) gRealExitProcess(exitCode);
  ExitProcess(exitCode);
}

}  // namespace qv::core
