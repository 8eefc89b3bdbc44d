/*
 * Empty counterpart for other platforms, so the start-up dependencies link unchanged.
 */
#include "plugin/startup_crt.h"

namespace qv::core {

void InstallCrtInvalidParameterHandler() {}

}  // namespace qv::core
