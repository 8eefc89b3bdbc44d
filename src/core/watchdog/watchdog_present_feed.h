#pragma once
// What the Direct3D Present detour counts for the watchdog and the detach
// note (performance-counter ticks). Zeros until the first hooked Present.
#include <atomic>
#include <cstdint>

namespace qv::core {

struct PresentFeed {
  std::atomic<uint32_t> presentCount{0};
  std::atomic<uint32_t> lastPresentTick{0};  // GetTickCount of the last Present; 0 before
  std::atomic<uint64_t> inPresentTicks{0};
  std::atomic<uint64_t> inPresentSamples{0};
  std::atomic<uint64_t> ourPresentTicks{0};
  std::atomic<uint64_t> ourPresentSamples{0};
};

PresentFeed& GetPresentFeed();

}  // namespace qv::core
