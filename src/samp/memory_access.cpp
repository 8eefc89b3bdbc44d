#include "samp/memory_access.h"

#include "platform/game_memory.h"

namespace kx::sdk {
namespace {

using namespace qv::platform;

constexpr uint32_t kReadableMask = kPageReadOnly | kPageReadWrite | kPageExecuteRead | kPageExecuteReadWrite;  // 0x66
constexpr uint32_t kRefusedMask = kPageGuard | kPageNoAccess;  // 0x101

bool PlainlyReadable(uint32_t protect) {
  return protect == kPageReadOnly || protect == kPageReadWrite || protect == kPageExecuteRead ||
         protect == kPageExecuteReadWrite;
}

}  // namespace

uint32_t ReadableBytes(uint32_t address, uint32_t max) {
  if (address == 0 || max == 0) return 0;
  GameMemory& mem = Mem();
  const uint64_t end = uint64_t{address} + max;
  uint64_t at = address;
  while (at < end && at <= UINT32_MAX) {
    MemRegion region;
    if (!mem.QueryRegion(static_cast<uint32_t>(at), &region)) break;
    if ((region.protect & kRefusedMask) || !(region.protect & kReadableMask)) break;
    if (region.end <= at) break;  // a region that does not move on
    at = region.end;
  }
  return static_cast<uint32_t>((at < end ? at : end) - address);
}

bool IsReadablePtr(uint32_t address, uint32_t width) {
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
  const bool restored = mem.ChangeProtection(address, sizeof(uint32_t), old, &lifted);
  return read && restored ? value : 0;
}

}  // namespace kx::sdk
