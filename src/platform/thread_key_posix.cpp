#include "platform/thread_key.h"

#include <atomic>

namespace qv::platform::detail {

uint32_t NewThreadKey() {
  static std::atomic<uint32_t> last{0};
  tThreadKey = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return tThreadKey;
}

}  // namespace qv::platform::detail
