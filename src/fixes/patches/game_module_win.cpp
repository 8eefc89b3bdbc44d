/*
 * Asks Windows for the process's own executable, selected by the null name.
 */
#include <windows.h>

#include "fixes/patches/game_module.h"

namespace qv::fixes {

uintptr_t GameModuleHandle() { return reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)); }

}  // namespace qv::fixes
