#pragma once
// Vehicles' suspension lines kept consistent with a new clump: lines are
// marked for the game's own suspension setup to re-derive from the wheels,
// and a watch checks that the setup consumed the mark, putting the stock
// lines back when it did not. Game thread only.
#include <cstdint>
#include <vector>

namespace qv::assets::rw {

// The re-derive marker: a line's start z set to 99999.99.
inline constexpr uint32_t kSuspensionMarkBits = 0x47C34FFF;
inline constexpr float kSuspensionMarkLow = 99998.99f, kSuspensionMarkHigh = 100000.99f;
inline constexpr uint32_t kSuspensionLinesAllocated = 4;

struct SuspensionWatch {
  int32_t modelId = 0;
  uint32_t armedAt = 0;  // tick
  uint32_t windowMs = 0;
  uint8_t armed = 1;
  uint8_t lineCount = 0;
  uint32_t array = 0;           // the line array the backup was taken from
  std::vector<uint8_t> backup;  // the stock lines, or empty
};

// What a tick decided about one watch.
enum class WatchResult { kWatching = 0, kRederived = 1, kRestored = 2, kLinesGone = 3 };

class SuspensionLines {
 public:
  static SuspensionLines& Instance();
  SuspensionLines() = default;
  SuspensionLines(const SuspensionLines&) = delete;
  SuspensionLines& operator=(const SuspensionLines&) = delete;

  // Gives a vehicle whose collision data has no line array the four lines the
  // game's own caller would have, marked for re-derivation. True when the lines
  // are there afterwards; false at a missing link, a failed allocation or a fault.
  bool EnsureSuspensionLines(uint32_t vehicle);
  bool MarkSuspensionForRederivation(uint32_t modelId, uint32_t windowMs);
  void AddSuspensionWatch(uint32_t modelId, uint8_t count, const uint8_t* backup, uint32_t windowMs);
  void SuspensionWatchTick();
  void DropSuspensionWatch(uint32_t modelId);

  const std::vector<SuspensionWatch>& Watches() const { return watches_; }

 private:
  WatchResult Check(SuspensionWatch& watch, uint32_t now);
  std::vector<SuspensionWatch> watches_;
  uint32_t noLinesLines_ = 0;  // WRN lines written for models without lines
};

// The per-frame row.
void SuspensionWatchTick();

// A model's suspension lines as its collision data holds them; false when the
// model has no collision data or it cannot be read.
struct ModelLines {
  uint32_t data = 0;
  uint8_t count = 0;
  uint32_t array = 0;
};
bool ReadModelLines(uint32_t modelId, ModelLines* out);
// The vehicle's model (a signed id, 0..19999) has collision data holding a
// suspension-line array; false at a missing link or a fault.
bool VehicleHasSuspensionLines(uint32_t vehicle);

}  // namespace qv::assets::rw
