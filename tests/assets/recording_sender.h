#pragma once
// A sender that records what would leave the asset channel.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "assets/asset_lock.h"
#include "assets/asset_sender.h"

namespace qv::test {

using Bytes = std::vector<uint8_t>;

class RecordingSender : public assets::AssetSender {
 public:
  std::atomic<bool> accept{true};
  std::atomic<int> sentUnderLock{0};

  bool Send(std::span<const uint8_t> payload) override {
    if (assets::HeldAssetLocks() != 0) ++sentUnderLock;
    std::lock_guard<std::mutex> lock(m_);
    sent_.emplace_back(payload.begin(), payload.end());
    cv_.notify_all();
    return accept.load();
  }
  // Everything sent so far, emptied.
  std::vector<Bytes> Take() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<Bytes> out;
    out.swap(sent_);
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_);
    return sent_.size();
  }
  // Waits (bounded) until at least n messages are recorded.
  bool WaitFor(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return sent_.size() >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Bytes> sent_;
};

}  // namespace qv::test
