/*
 * Makes one lookup, without waiting or retrying, and fills the shared SampModule that later
 * start-up rows read.
 */
#include "plugin/samp_dll_lookup.h"

#include <cstdint>

#include "core/log/log.h"
#include "platform/os_env.h"
#include "plugin/plugin_state.h"

namespace qv::core {

bool ResolveSampDll() {
  SampModule& samp = GetPluginState().samp;
  uint32_t base = 0;
  uint32_t size = 0;
  if (!platform::Os().FindModule("samp.dll", &base, &size)) {
    LogF(kLogErr, "Plugin: samp.dll not found in process");
    return false;
  }
  // Written only after a successful lookup, so a failed one leaves the record untouched.
  samp.base = base;
  samp.sizeOfImage = size;
  samp.resolved = true;
  LogF(kLogInf, "Plugin: samp.dll base=0x%08X size=0x%X", base, size);
  return true;
}

}  // namespace qv::core
