#pragma once
// Eight spectrum band levels of what the radio plays, taken with Goertzel's
// recurrence over the newest 4096 values of the first channel and released
// only once playback has reached them, so the visualiser follows what is heard.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace qv::render {

inline constexpr int kRadioBands = 8;
using BandArray = std::array<float, kRadioBands>;
inline constexpr std::array<float, kRadioBands> kRadioBandHz = {60, 120, 250, 500, 1000, 2000, 4000, 8000};

// One band's magnitude over `n` values (0 when 2f reaches the rate).
float GoertzelMagnitude(const float* values, size_t n, float frequency, uint32_t rate);

class SpectrumAnalyser {
 public:
  static constexpr size_t kRing = 4096;
  static constexpr size_t kMinValues = 1024;
  static constexpr float kPeakDecay = 0.9985f;
  static constexpr float kPeakFloor = 0.01f;
  // Results not yet reached by playback; older ones go first when it stalls.
  static constexpr size_t kMaxQueued = 512;

  explicit SpectrumAnalyser(uint32_t rate);
  // Forgets queued results and the frame count (after a re-seek).
  void Restart();
  // Interleaved 16-bit samples; the first channel is analysed.
  void Feed(const int16_t* samples, size_t frames, uint16_t channels);
  // The newest result taken at or before `frame`, dropping all of those.
  bool PopUpTo(uint64_t frame, BandArray* levels);

  uint64_t FramesFed() const { return framesFed_; }
  uint32_t ChunkFrames() const { return chunk_; }
  const BandArray& Peaks() const { return peaks_; }

 private:
  void Analyse();

  uint32_t rate_;
  uint32_t chunk_;
  std::array<float, kRing> ring_{};
  size_t head_ = 0;   // next write
  size_t valid_ = 0;
  uint64_t framesFed_ = 0;
  uint32_t sinceChunk_ = 0;
  BandArray peaks_;
  struct Result {
    uint64_t frame;
    BandArray levels;
  };
  std::deque<Result> queue_;
};

// waveOut's played-sample count, extrapolated by the clock while it stands
// still (drivers report in steps), by at most rate / 8 samples.
class AudiblePosition {
 public:
  uint64_t Update(uint32_t position, uint32_t nowMs, uint32_t rate);
  void Restart() { known_ = false; }

 private:
  bool known_ = false;
  uint32_t last_ = 0;
  uint32_t sinceMs_ = 0;
};

// The eight levels as one consistent set between the worker and the HUD (a
// sequence lock over atomics: readers retry while a write is under way).
class PublishedLevels {
 public:
  void Publish(const BandArray& levels);
  BandArray Read() const;

 private:
  std::atomic<uint32_t> seq_{0};
  std::array<std::atomic<float>, kRadioBands> values_{};
};

}  // namespace qv::render
