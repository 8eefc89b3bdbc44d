/*
 * Checks that memory can be read before it is touched, and reads single words from pages that need
 * their protection lifted first.
 */
#include "samp/memory_access.h"

#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"

namespace kx::sdk {
namespace {

using namespace qv::platform;

// The four plain read protections; the copy-on-write forms are left out.
constexpr uint32_t kReadableMask = kPageReadOnly | kPageReadWrite | kPageExecuteRead | kPageExecuteReadWrite;
static_assert(kReadableMask == kReadMaskPlain);

// Compares the whole value instead of testing bits, so a readable page that also carries
// PAGE_GUARD does not pass.
bool PlainlyReadable(uint32_t protect) {
  return protect == kPageReadOnly || protect == kPageReadWrite || protect == kPageExecuteRead ||
         protect == kPageExecuteReadWrite;
}

}  // namespace

uint32_t ReadableBytes(uint32_t address, uint32_t max) {
  if (address == 0) return 0;
  return PassingBytes(address, max, kReadableMask);
}

bool IsReadablePtr(uint32_t address, uint32_t width) {
  // Without this a null address with width 0 would pass, as 0 readable bytes equal 0 wanted.
  if (width == 0) width = 1;
  return ReadableBytes(address, width) == width;
}

uint32_t ReadDwordForced(uint32_t address) {
  GameMemory& mem = Mem();
  MemRegion region;
  if (mem.QueryRegion(address, &region) && PlainlyReadable(region.protect)) return mem.ReadOr<uint32_t>(address, 0);
  uint32_t old = 0;
  if (!mem.ChangeProtection(address, sizeof(uint32_t), kPageExecuteRead, &old)) return 0;
  uint32_t value = 0;
  const bool read = mem.ReadValue(address, value);
  uint32_t lifted = 0;
  // Done even after a failed read, so the page is not left with the temporary protection.
  const bool restored = mem.ChangeProtection(address, sizeof(uint32_t), old, &lifted);
  return read && restored ? value : 0;
}

}  // namespace kx::sdk
