// A path-node file from arbitrary bytes: refused whole, or every record read
// as an in-range position and split exactly at the vehicle count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "network/pathreport/path_node_file.h"

namespace {

// A trap still stops the run in a build that compiles assert out.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The coordinates are signed 16-bit eighths, so -32768 gives -4096 and 32767 gives 4095.875; the
// upper end is therefore exclusive, and eight times the value must be whole.
bool InRange(float v) { return std::isfinite(v) && v >= -4096.0f && v < 4096.0f && v * 8.0f == std::floor(v * 8.0f); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::network::PathNodePosition;
  // One entry is there beforehand, so the checks can tell a list that was appended to from one
  // that was cleared or overwritten.
  std::vector<PathNodePosition> vehicle{{0.5f, 0.5f, 0.5f}};
  std::vector<PathNodePosition> ped;
  const bool ok = qv::network::ParsePathNodeFile(std::span(data, size), vehicle, ped);
  if (!ok) {
    Check(vehicle.size() == 1 && ped.empty());
    return 0;
  }
  uint32_t count = 0, vehicles = 0;
  Check(size >= 8);
  std::memcpy(&count, data, 4);
  std::memcpy(&vehicles, data + 4, 4);
  Check(count >= 1 && count <= qv::network::kPathNodeMaxNodes && vehicles <= count);
  // Bytes behind the last record are allowed, hence no equality.
  Check(size >= 20 + 28 * static_cast<size_t>(count));
  Check(vehicle.size() == 1 + vehicles && ped.size() == count - vehicles);
  for (const auto* list : {&vehicle, &ped})
    for (const PathNodePosition& n : *list) Check(InRange(n.x) && InRange(n.y) && InRange(n.z));
  return 0;
}
