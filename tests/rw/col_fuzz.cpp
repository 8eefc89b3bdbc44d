// Hostile bytes as a collision file: the check never reads outside the input
// and accepts nothing whose header InstallCollision would refuse.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "assets/rw/rw_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (qv::assets::rw::ValidateCol(data, size) == 0) {
    uint32_t declared = 0;
    std::memcpy(&declared, data + 4, 4);
    if (size < 48 || std::memcmp(data, "COL", 3) != 0 || declared < 24 ||
        static_cast<uint64_t>(declared) + 8 > size)
      __builtin_trap();
  }
  return 0;
}
