/*
 * Gives the base address of samp.dll as loaded in this process, or 0 when the lookup fails.
 */
#include "network/sdk/samp_module.h"

#include "platform/plugin_os.h"

namespace kx::sdk {

uint32_t FindSampDll() {
  uint32_t base = 0;
  uint32_t size = 0;
  return qv::core::Os().findModule("samp.dll", &base, &size) ? base : 0;
}

}  // namespace kx::sdk
