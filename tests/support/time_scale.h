#pragma once
// Time limits in tests that drive whole processes, stretched where the tier
// runs slower than the machine: the win32 tier under the i386 emulator sets
// QV_TEST_TIME_SCALE (scripts/wine32-run passes the probe's factor through).
#include <cstdint>
#include <cstdlib>

namespace qv::test {

inline uint32_t TimeScale() {
  const char* text = std::getenv("QV_TEST_TIME_SCALE");
  if (text == nullptr) return 1;
  const long scale = std::strtol(text, nullptr, 10);
  return scale >= 1 && scale <= 100 ? static_cast<uint32_t>(scale) : 1;
}

// `ms` as the limit on this tier.
inline uint32_t ScaledMs(uint32_t ms) { return ms * TimeScale(); }

}  // namespace qv::test
