/*
 * Asks the platform layer once for the module and publishes its base and size in the shared
 * plug-in state.
 */
#include "plugin/samp_module.h"

#include <cstdint>

#include "core/log/log.h"
#include "platform/plugin_os.h"
#include "plugin/plugin_state.h"

namespace qv::core {

bool ResolveSampDll() {
  SampModule& samp = GetPluginState().samp;
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Os().findModule("samp.dll", &base, &size)) {
    LogF(kLogErr, "Plugin: samp.dll not found in process");
    return false;
  }
  samp.base = base;
  samp.sizeOfImage = size;
  // Set after both numbers; on failure the function returns before reaching any of the three.
  samp.resolved = true;
  LogF(kLogInf, "Plugin: samp.dll base=0x%08X size=0x%X", base, size);
  return true;
}

}  // namespace qv::core
