/*
 * Both reads test all four bytes with IsReadableRange first; the short circuit keeps the actual
 * read from ever running on a refused address.
 */
#include "samp/pools/readable_memory.h"

namespace qv::network {

using qv::platform::Mem;

uint32_t ReadPtrSafe(uint32_t address) {
  if (address == 0 || !IsReadableRange(address, 4)) return 0;
  return Mem().ReadOrInline<uint32_t>(address, 0);
}

bool ReadWordSafe(uint32_t address, uint32_t* out) {
  return IsReadableRange(address, 4) && Mem().ReadValueInline(address, *out);
}

bool IsBadReadRange(uint32_t address, uint32_t length) { return !IsReadableRange(address, length); }

}  // namespace qv::network
