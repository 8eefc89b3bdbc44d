#pragma once
// The game executable's module handle (the process's main module); 0 where
// there is none, as on the POSIX test tiers.
#include <cstdint>

namespace qv::fixes {

uintptr_t GameModuleHandle();

}  // namespace qv::fixes
