#pragma once
// Region queries and protection changes on this process's own memory, with
// Windows' state and protection numbers on every platform (game_memory.h).
#include <cstddef>
#include <cstdint>

#include "platform/game_memory.h"

namespace qv::platform {

bool QueryProcessRegion(uintptr_t address, MemRegion* out);
bool ChangeProcessProtection(uintptr_t address, size_t n, uint32_t protect, uint32_t* oldProtect);

}  // namespace qv::platform
