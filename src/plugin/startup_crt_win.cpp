/*
 * Registers the handler through the C runtime's global, not per-thread, setter.
 */
#include <stdlib.h>

#include "core/crash/crash_reporter_crt.h"
#include "plugin/startup_crt.h"

namespace qv::core {

void InstallCrtInvalidParameterHandler() { _set_invalid_parameter_handler(&CrtInvalidParameterHandler); }

}  // namespace qv::core
