#pragma once
// The ExitProcess detour: the orderly teardown runs from it, while the process
// is still healthy.
#include <cstdint>

namespace qv::core {

void InstallExitProcessHook();
[[noreturn]] void OnExitProcess(uint32_t exitCode);

}  // namespace qv::core
