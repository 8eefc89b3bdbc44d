#pragma once
// The per-frame dispatcher's state. Written only by the game's main thread
// (FrameDispatch); the watchdog reads it from its own thread and takes the
// timing sums (read and zero in one step), so everything it touches is atomic.
#include <atomic>
#include <cstdint>

namespace qv::core {

struct FrameSums {
  double gameMs = 0;
  double pluginMs = 0;
  uint64_t frames = 0;
};

struct FrameStats {
  std::atomic<uint32_t> mainThreadId{0};      // thread of the first frame; 0 before
  std::atomic<uint32_t> frameCounter{0};      // +1 at the start of every frame (wraps)
  std::atomic<uint32_t> lastIdleArgument{0};  // argument of the current Idle call

  // Main thread only.
  int64_t qpcFrequency = 0;
  int64_t lastMarkQpc = 0;
  double slowestStageMs = 0;
  const char* slowestStageLabel = "";
  uint32_t lastPerfReportTick = 0;

  // This frame's values (read by diagnostics on other threads).
  std::atomic<double> gameFrameMs{0};
  std::atomic<double> pluginFrameMs{0};

  // Running sums; the watchdog takes them once per alive line.
  std::atomic<double> gameMsSum{0};
  std::atomic<double> pluginMsSum{0};
  std::atomic<uint64_t> framesSummed{0};

  std::atomic<uint32_t> faultCount{0};  // faults caught by the stage guards

  // Adds one frame to the sums (main thread).
  void AddFrame(double gameMs, double pluginMs) {
    gameMsSum.fetch_add(gameMs, std::memory_order_relaxed);
    pluginMsSum.fetch_add(pluginMs, std::memory_order_relaxed);
    framesSummed.fetch_add(1, std::memory_order_relaxed);
  }

  // Reads and zeroes the sums (any thread). Each sum is exchanged on its own,
  // so a frame added in between may split across two takes; diagnostics only.
  FrameSums TakeSums() {
    FrameSums s;
    s.frames = framesSummed.exchange(0, std::memory_order_relaxed);
    s.gameMs = gameMsSum.exchange(0, std::memory_order_relaxed);
    s.pluginMs = pluginMsSum.exchange(0, std::memory_order_relaxed);
    return s;
  }
};

// The one process-wide instance.
FrameStats& GetFrameStats();

}  // namespace qv::core
