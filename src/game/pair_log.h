#pragma once
// Logs a repeated order once per (a, b) pair, then only every 500th call.
#include <cstdint>

namespace qv::gta {

struct PairLogTable {
  static constexpr int kEntries = 64;
  static constexpr uint32_t kEvery = 500;
  uint32_t pairs[kEntries][2] = {};
  uint32_t calls = 0;
};

// Counts the call; true for a pair not seen before (while there is room), and
// otherwise when the call count is a multiple of 500.
bool LogOncePerPair(uint32_t a, uint32_t b, PairLogTable& table);

}  // namespace qv::gta
