// Hostile bytes as a collision file: the check never reads outside the input,
// accepts nothing whose header InstallCollision would refuse, and a file it
// accepts never makes the loader's own walk read outside the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "assets/rw/rw_validate.h"
#include "rw_reader_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (qv::assets::rw::ValidateCol(data, size) != 0) return 0;
  uint32_t declared = 0;
  std::memcpy(&declared, data + 4, 4);
  if (size < 48 || std::memcmp(data, "COL", 3) != 0 || declared < 24 || static_cast<uint64_t>(declared) + 8 > size)
    __builtin_trap();
  const std::string finding = qv::test::rwwalk::WalkCollision(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "accepted file, loader walk: %s\n", finding.c_str());
    __builtin_trap();
  }
  return 0;
}
