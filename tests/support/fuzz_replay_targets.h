// The fuzz targets one corpus-replay program holds: each harness's entry is
// compiled under its own name (see qv_fuzz_target), listed in a generated table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::test {

struct ReplayTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

extern const ReplayTarget kReplayTargets[];
extern const size_t kReplayTargetCount;

}  // namespace qv::test
