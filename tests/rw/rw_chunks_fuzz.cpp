// Hostile bytes as a model or dictionary file: the chunk walk never reads
// outside the input, for either top-level chunk type.
#include <cstddef>
#include <cstdint>

#include "assets/rw/rw_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::assets::rw::ValidateRwChunks(data, size, 0x10);
  qv::assets::rw::ValidateRwChunks(data, size, 0x16);
  return 0;
}
