/*
 * Gives the cutscene manager a RunProbes that does nothing.
 */
#include "gta/cutscene/cutscene_manager.h"

namespace qv::gta {

void CutsceneManager::RunProbes() {}

}  // namespace qv::gta
