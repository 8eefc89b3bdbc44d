#pragma once
// The game streamer's memory budget: probed once (a failed probe is final),
// set from `streaming_memory_mb` on the first frame and by the settings page,
// and read back for that page. Game's main thread only.
#include <cstdint>

namespace qv::fixes {

namespace streaming {
inline constexpr uint32_t kMemoryAvailable = 0x8A5A80;  // u32, the budget in bytes
inline constexpr uint32_t kMemoryUsed = 0x8E4CB4;       // u32, the streamer's current use
inline constexpr uint32_t kGameDefault = 25600000;
// A plausible budget; anything else means another build or a foreign layout.
inline constexpr uint32_t kPlausibleMin = 0x800000;
inline constexpr uint32_t kPlausibleMax = 0x80000000;
// The most a 32-bit process can sensibly give the streamer.
inline constexpr int32_t kMaxMb = 2048;
}  // namespace streaming

class Streaming {
 public:
  static Streaming& Instance();
  Streaming() = default;
  Streaming(const Streaming&) = delete;
  Streaming& operator=(const Streaming&) = delete;

  // The budget variable is usable. The first call decides for good.
  bool Probe();
  // The current budget and use in bytes; 0 when the read faults. No probe.
  uint32_t GetAvailable();
  uint32_t GetUsed();
  // mb above 0 (at most 2048) sets that many megabytes, 0 or less the stock
  // value. `quiet` leaves the success line out: a slider drag calls this every
  // frame; its release, the first frame and "Stock" log.
  bool SetBudgetMb(int32_t mb, bool quiet = false);
  // The frame row: on the first call only, the setting's value when above 0.
  void ApplyOnFirstFrame(int32_t (*readSettingMb)());

  uint32_t StockBudget() const { return stockBudget_; }
  void ResetForTest() {
    probeState_ = -1;
    stockBudget_ = 0;
    firstFrameDone_ = false;
  }

 private:
  int8_t probeState_ = -1;  // -1 not probed, 0 unusable, 1 usable
  uint32_t stockBudget_ = 0;
  bool firstFrameDone_ = false;
};

}  // namespace qv::fixes
