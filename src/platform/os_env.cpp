/*
 * Resolves Os() through one process-wide atomic pointer that scoped bindings swap; null selects
 * RealOs().
 */
#include "platform/os_env.h"

#include <atomic>

namespace qv::platform {

namespace {
std::atomic<OsEnv*> g_boundOsEnv{nullptr};
}

OsEnv& Os() {
  OsEnv* env = g_boundOsEnv.load(std::memory_order_acquire);
  return env ? *env : RealOs();
}

ScopedOsBinding::ScopedOsBinding(OsEnv& env)
    : previous_(g_boundOsEnv.exchange(&env, std::memory_order_acq_rel)) {}

// Restores the pointer saved at construction, so nested bindings must end innermost first.
ScopedOsBinding::~ScopedOsBinding() { g_boundOsEnv.store(previous_, std::memory_order_release); }

}  // namespace qv::platform
