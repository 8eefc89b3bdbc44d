#include "platform/suspend_lock.h"

namespace qv::platform {

// Never destroyed: a detour may enable a hook while the process exits.
std::timed_mutex& ThreadSuspendMutex() {
  static auto* mu = new std::timed_mutex;
  return *mu;
}

}  // namespace qv::platform
