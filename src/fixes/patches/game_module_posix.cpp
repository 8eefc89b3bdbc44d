/*
 * Answers 0, for which GtaPatches::Init substitutes its default base.
 */
#include "fixes/patches/game_module.h"

namespace qv::fixes {

uintptr_t GameModuleHandle() { return 0; }

}  // namespace qv::fixes
