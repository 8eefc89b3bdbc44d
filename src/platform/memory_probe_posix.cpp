/*
 * Tests a range for readability by copying it through GuardedCopy in pieces of at most 32 bytes,
 * and holds a per-thread depth value.
 */
#include "platform/memory_probe.h"

#include "platform/guarded_copy.h"

namespace qv::platform {
namespace detail {

thread_local int tProbeDepth = 0;
int ProbeDepth() { return tProbeDepth; }
void SetProbeDepth(int depth) { tProbeDepth = depth; }

}  // namespace detail

bool IsMemoryReadable(uintptr_t address, size_t length) {
  if (length == 0) return true;
  // Comparing length - 1 lets a range end exactly on the highest address without overflowing.
  if (address == 0 || length - 1 > UINTPTR_MAX - address) return false;
  uint8_t piece[32];
  for (size_t done = 0; done < length;) {
    size_t n = length - done < sizeof(piece) ? length - done : sizeof(piece);
    if (!GuardedCopy(piece, reinterpret_cast<const void*>(address + done), n)) return false;
    done += n;
  }
  return true;
}

}  // namespace qv::platform
