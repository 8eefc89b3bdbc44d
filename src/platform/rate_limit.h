#pragma once
// Rate limits for repeated diagnostics: the first few occurrences, then every
// Mth; at most once per interval; once; once per key. All are thread-safe.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace qv::platform {

// "First N, then every Mth": occurrence k (counting from 1) is logged when
// k <= N or k is divisible by M (M == 0: never after the first N).
class RateLimiter {
 public:
  constexpr RateLimiter(uint64_t firstN, uint64_t everyM) : first_(firstN), every_(everyM) {}

  // Counts one occurrence; true when it should be logged. The occurrence's
  // number goes to `occurrenceOut` either way.
  bool ShouldLog(uint64_t* occurrenceOut = nullptr) {
    uint64_t k = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (occurrenceOut) *occurrenceOut = k;
    return k <= first_ || (every_ != 0 && k % every_ == 0);
  }

  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  void Reset() { count_.store(0, std::memory_order_relaxed); }

 private:
  const uint64_t first_;
  const uint64_t every_;
  std::atomic<uint64_t> count_{0};
};

// At most once per interval of an injected millisecond clock (a GetTickCount
// value: compared by unsigned difference, so the 49-day wrap is harmless).
// The first call always passes.
class IntervalLimiter {
 public:
  constexpr explicit IntervalLimiter(uint32_t intervalMs) : interval_(intervalMs) {}

  bool ShouldLog(uint32_t nowMs) {
    uint64_t seen = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (seen & kEverBit) {
        uint32_t last = static_cast<uint32_t>(seen);
        if (static_cast<uint32_t>(nowMs - last) < interval_) return false;
      }
      if (state_.compare_exchange_weak(seen, kEverBit | nowMs, std::memory_order_relaxed)) return true;
    }
  }

  void Reset() { state_.store(0, std::memory_order_relaxed); }
  bool operator==(const IntervalLimiter& o) const {
    return interval_ == o.interval_ && state_.load(std::memory_order_relaxed) == o.state_.load(std::memory_order_relaxed);
  }

 private:
  static constexpr uint64_t kEverBit = uint64_t{1} << 32;
  const uint32_t interval_;
  std::atomic<uint64_t> state_{0};  // bit 32: passed once; low half: when
};

// True exactly once, for the first caller.
class OnceFlag {
 public:
  constexpr OnceFlag() = default;
  bool First() { return !done_.exchange(true, std::memory_order_acq_rel); }
  bool Done() const { return done_.load(std::memory_order_acquire); }
  void Reset() { done_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> done_{false};
};

// True the first time each key is seen. Keys often come from outside input,
// so the set is capped: once full, unseen keys are refused (not logged) rather
// than letting the set grow without bound.
class OncePerKey {
 public:
  explicit OncePerKey(size_t maxKeys = 4096) : max_(maxKeys) {}

  bool First(uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.count(key)) return false;
    if (seen_.size() >= max_) return false;
    seen_.insert(key);
    return true;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
  }

 private:
  const size_t max_;
  mutable std::mutex mutex_;
  std::unordered_set<uint64_t> seen_;
};

}  // namespace qv::platform
