// Hostile bytes as a model or dictionary file: the checks never read outside
// the input, and a file they accept never makes the reader's own walk read
// outside the file or an array it sized.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "assets/rw/rw_validate.h"
#include "rw_reader_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::assets::rw::ValidateRwChunks;
  for (const uint32_t top : {0x10u, 0x16u}) {
    if (!ValidateRwChunks(data, size, top).ok()) continue;
    const std::string finding =
        top == 0x10 ? qv::test::rwwalk::WalkClump(data, size) : qv::test::rwwalk::WalkDictionary(data, size);
    if (!finding.empty()) {
      std::fprintf(stderr, "accepted file, reader walk: %s\n", finding.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
