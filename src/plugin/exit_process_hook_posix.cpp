// POSIX stand-in: no ExitProcess to detour on the test tiers.
#include <cstdlib>

#include "plugin/exit_teardown.h"
#include "plugin/exit_process_hook.h"

namespace qv::core {

void InstallExitProcessHook() {}

void OnExitProcess(uint32_t exitCode) {
  ExitTeardown(ProductionExitTeardownDeps());
  std::_Exit(static_cast<int>(exitCode));
}

}  // namespace qv::core
