/*
 * Keeps the bound table in one atomic pointer, where null stands for the real system's table.
 */
#include "platform/plugin_os.h"

#include <atomic>

namespace qv::core {
namespace {
// Not owned: a bound table must outlive its binding.
std::atomic<const PluginOs*> gBound{nullptr};
}

const PluginOs& Os() {
  const PluginOs* bound = gBound.load(std::memory_order_acquire);
  return bound ? *bound : RealPluginOs();
}

const PluginOs* BindPluginOs(const PluginOs* os) { return gBound.exchange(os, std::memory_order_acq_rel); }

}  // namespace qv::core
