/*
 * Probes a single byte through ReadCodeBytes; null is refused before any read.
 */
#include "platform/minhook/code_read.h"

namespace qv::platform {

bool IsExecutableAddress(uintptr_t address) {
  uint8_t b;
  return address != 0 && ReadCodeBytes(address, &b, 1) == 1;
}

}  // namespace qv::platform
