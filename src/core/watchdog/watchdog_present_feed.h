#pragma once
// What the Direct3D Present detour counts for the watchdog. Nothing writes it
// until the Direct3D hook is in, so the watchdog then reads zeros.
#include <atomic>
#include <cstdint>

namespace qv::core {

struct PresentFeed {
  std::atomic<uint32_t> presentCount{0};
  std::atomic<uint64_t> inPresentTicks{0};
  std::atomic<uint64_t> inPresentSamples{0};
  std::atomic<uint64_t> ourPresentTicks{0};
  std::atomic<uint64_t> ourPresentSamples{0};
};

PresentFeed& GetPresentFeed();

}  // namespace qv::core
