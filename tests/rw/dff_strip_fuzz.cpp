// Hostile bytes as a preview DFF: the stripper never reads outside the input,
// leaves refused or clean files untouched, and its output is already clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "assets/rw/dff_strip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::assets::rw::StripDffPluginData;
  const std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> bytes = input;
  const int64_t dropped = StripDffPluginData(bytes);
  if (dropped <= 0 && bytes != input) {
    std::fprintf(stderr, "result %lld but the bytes changed\n", static_cast<long long>(dropped));
    __builtin_trap();
  }
  if (dropped > 0) {
    if (bytes.size() + static_cast<uint64_t>(dropped) > input.size()) __builtin_trap();
    std::vector<uint8_t> again = bytes;
    if (StripDffPluginData(again) != 0) {
      std::fprintf(stderr, "a stripped file still had plug-in data to drop\n");
      __builtin_trap();
    }
  }
  return 0;
}
