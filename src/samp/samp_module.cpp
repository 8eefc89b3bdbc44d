/*
 * Asks the platform layer for samp.dll's base and drops the size.
 */
#include "samp/samp_module.h"

#include "platform/os_env.h"

namespace kx::sdk {

uint32_t FindSampDll() {
  uint32_t base = 0;
  uint32_t size = 0;
  return qv::platform::Os().FindModule("samp.dll", &base, &size) ? base : 0;
}

}  // namespace kx::sdk
