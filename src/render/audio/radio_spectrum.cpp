/*
 * Turns played samples into band levels timed to playback. Feed writes the first channel into a
 * ring and, about 40 times a second, has Analyse measure it and queue a result stamped with the
 * frame count. PopUpTo releases results up to a given playback frame, which must count from the
 * same start as framesFed_. AudiblePosition smooths such a count, and PublishedLevels passes one
 * set of levels between threads. The analyser itself takes no lock, so its calls must not overlap.
 */
#include "render/audio/radio_spectrum.h"

#include <cmath>

namespace qv::render {
namespace {

constexpr double kSpectrumTwoPi = 6.283185307179586;
constexpr uint32_t kChunksPerSecond = 40;
constexpr uint32_t kLowRateChunk = 1102;  // 44100 / 40
constexpr uint32_t kExtrapolationDivisor = 8;

}  // namespace

float GoertzelMagnitude(const float* values, size_t n, float frequency, uint32_t rate) {
  // A band at or above half the rate reads 0: at 16000 Hz that is the 8000 Hz band.
  if (n == 0 || rate == 0 || 2.0 * frequency >= double(rate)) return 0.0f;
  const double coeff = 2.0 * std::cos(kSpectrumTwoPi * frequency / double(rate));
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = values[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Dividing by n / 2 brings a full-scale sine at this frequency to about 1; rounding can push the
  // power just below zero, hence the clamp.
  return float(std::sqrt(power > 0 ? power : 0) / (double(n) / 2.0));
}

SpectrumAnalyser::SpectrumAnalyser(uint32_t rate)
    : rate_(rate), chunk_(rate >= kChunksPerSecond ? rate / kChunksPerSecond : kLowRateChunk) {
  peaks_.fill(kPeakFloor);
}

void SpectrumAnalyser::Restart() {
  queue_.clear();
  framesFed_ = 0;
  sinceChunk_ = 0;
}

void SpectrumAnalyser::Feed(const int16_t* samples, size_t frames, uint16_t channels) {
  if (channels == 0) channels = 1;
  for (size_t f = 0; f < frames; ++f) {
    ring_[head_] = float(samples[f * channels]) / 32768.0f;
    head_ = (head_ + 1) % kRing;
    if (valid_ < kRing) ++valid_;
    ++framesFed_;
    if (++sinceChunk_ >= chunk_) {
      sinceChunk_ = 0;
      // At 8000 Hz a chunk is 200 frames, so five pass unmeasured and the sixth, at 1200 values,
      // is the first analysed.
      if (valid_ >= kMinValues) Analyse();
    }
  }
}

void SpectrumAnalyser::Analyse() {
  // The newest `valid_` values, oldest first.
  std::array<float, kRing> ordered;
  // Once the ring is full, head_ is the oldest value; adding kRing first keeps the unsigned
  // subtraction from wrapping.
  const size_t start = (head_ + kRing - valid_) % kRing;
  for (size_t i = 0; i < valid_; ++i) ordered[i] = ring_[(start + i) % kRing];

  Result r{framesFed_, {}};
  for (int b = 0; b < kRadioBands; ++b) {
    const float mag = GoertzelMagnitude(ordered.data(), valid_, kRadioBandHz[b], rate_);
    float& peak = peaks_[b];
    peak = mag > peak ? mag : peak * kPeakDecay;
    // Keeps the divisor above zero in silence, and faint noise from showing as a full level.
    if (peak < kPeakFloor) peak = kPeakFloor;
    const float ratio = std::fmin(1.0f, mag / peak);
    // The ratio to the power 1.5: half the peak shows as about 0.35.
    r.levels[b] = ratio * std::sqrt(ratio);
  }
  if (queue_.size() >= kMaxQueued) queue_.pop_front();
  queue_.push_back(r);
}

bool SpectrumAnalyser::PopUpTo(uint64_t frame, BandArray* levels) {
  bool any = false;
  while (!queue_.empty() && queue_.front().frame <= frame) {
    *levels = queue_.front().levels;
    queue_.pop_front();
    any = true;
  }
  return any;
}

uint64_t AudiblePosition::Update(uint32_t position, uint32_t nowMs, uint32_t rate) {
  if (!known_ || position != last_) {
    known_ = true;
    last_ = position;
    sinceMs_ = nowMs;
    return position;
  }
  // The unsigned difference survives the tick's wrap. At 44100 Hz, 50 ms of standstill adds 2205
  // frames; from 125 ms on the cap of 5512 holds.
  const uint64_t ahead = uint64_t(nowMs - sinceMs_) * rate / 1000u;
  const uint64_t cap = rate / kExtrapolationDivisor;
  return uint64_t(position) + (ahead < cap ? ahead : cap);
}

void PublishedLevels::Publish(const BandArray& levels) {
  // One writer at a time: two overlapping would make the count even while values are still
  // changing.
  seq_.fetch_add(1, std::memory_order_acq_rel);  // odd: writing
  for (int b = 0; b < kRadioBands; ++b) values_[b].store(levels[b], std::memory_order_relaxed);
  seq_.fetch_add(1, std::memory_order_release);
}

BandArray PublishedLevels::Read() const {
  BandArray out;
  for (;;) {
    const uint32_t before = seq_.load(std::memory_order_acquire);
    if (before & 1u) continue;
    for (int b = 0; b < kRadioBands; ++b) out[b] = values_[b].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == before) return out;
  }
}

}  // namespace qv::render
