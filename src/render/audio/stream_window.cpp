#include "render/audio/stream_window.h"

#include <algorithm>
#include <cstring>

namespace qv::render {
namespace {

constexpr uint32_t kFetchStep = 16 * 1024;

}  // namespace

StreamWindow::StreamWindow(std::unique_ptr<StreamBody> body) : body_(std::move(body)) {}

bool StreamWindow::FetchMore() {
  if (ended_ || failed_) return false;
  uint8_t chunk[kFetchStep];
  uint32_t got = 0;
  if (!body_->Read(chunk, kFetchStep, &got) || got > kFetchStep) {
    failed_ = true;
    return false;
  }
  if (got == 0) {
    ended_ = true;
    return false;
  }
  uint32_t used = 0;
  if (tail_.empty() && head_.size() < kHeadBytes) {
    used = std::min<uint32_t>(got, kHeadBytes - uint32_t(head_.size()));
    head_.insert(head_.end(), chunk, chunk + used);
    tailStart_ = head_.size();
  }
  tail_.insert(tail_.end(), chunk + used, chunk + got);
  if (tail_.size() > 2u * kWindowBytes) {
    const size_t drop = tail_.size() - kWindowBytes;
    tail_.erase(tail_.begin(), tail_.begin() + ptrdiff_t(drop));
    tailStart_ += drop;
  }
  return true;
}

bool StreamWindow::ReadAt(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got) {
  std::lock_guard<std::mutex> lock(mutex_);
  *got = 0;
  if (size == 0) return true;
  while (position >= Fetched()) {
    if (!FetchMore()) return !failed_;  // the end: nothing more
  }
  if (position < head_.size()) {
    const uint32_t n = uint32_t(std::min<uint64_t>(size, head_.size() - position));
    std::memcpy(out, head_.data() + position, n);
    *got = n;
    return true;
  }
  if (position < tailStart_) return false;  // dropped
  const uint64_t at = position - tailStart_;
  const uint32_t n = uint32_t(std::min<uint64_t>(size, tail_.size() - at));
  std::memcpy(out, tail_.data() + at, n);
  *got = n;
  return true;
}

bool StreamWindow::ReadFull(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got) {
  *got = 0;
  while (*got < size) {
    uint32_t n = 0;
    if (!ReadAt(position + *got, out + *got, size - *got, &n)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

bool StreamWindow::EndAt(uint64_t position) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_ && position >= Fetched();
}

}  // namespace qv::render
