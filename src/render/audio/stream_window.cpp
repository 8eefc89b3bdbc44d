/*
 * Keeps part of a body that arrives once and in order, so a reader can step back in it. ReadAt
 * answers from the kept bytes if it can; otherwise it calls FetchMore until the position is
 * covered, the body ends or a read fails. head_ holds the beginning and stays, while tail_ slides
 * along with the newest bytes. mutex_ guards what is kept, fetchMutex_ lets one reader download at
 * a time, and where both are held fetchMutex_ is taken first.
 */
#include "render/audio/stream_window.h"

#include <algorithm>
#include <cstring>

namespace qv::render {
namespace {

constexpr uint32_t kFetchStep = 16 * 1024;

}  // namespace

StreamWindow::StreamWindow(std::unique_ptr<StreamBody> body) : body_(std::move(body)) {
  const int64_t length = body_->Length();
  if (length >= 0 && length <= int64_t{kWholeFileBytes}) {
    headLimit_ = kWholeFileBytes;
    head_.reserve(size_t(length));  // bounded: at most the cap, whatever was announced
  }
}

void StreamWindow::FetchMore() {
  uint8_t chunk[kFetchStep];
  uint32_t got = 0;
  // Read with only the reader's lock held: a download is no wait for what is kept.
  const bool ok = body_->Read(chunk, kFetchStep, &got) && got <= kFetchStep;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ok) {
    failed_ = true;
    return;
  }
  if (got == 0) {
    ended_ = true;
    return;
  }
  uint32_t used = 0;
  // With room for 10000 more bytes in the head, a 16384-byte chunk puts 10000 there and 6384 in
  // the tail.
  if (tail_.empty() && head_.size() < headLimit_) {
    used = std::min<uint32_t>(got, headLimit_ - uint32_t(head_.size()));
    head_.insert(head_.end(), chunk, chunk + used);
    tailStart_ = head_.size();
  }
  tail_.insert(tail_.end(), chunk + used, chunk + got);
  // Trimming from over twice the window down to one keeps the costly erase rare; tailStart_
  // advances by the same amount so positions still map to the right bytes.
  if (tail_.size() > 2u * kWindowBytes) {
    const size_t drop = tail_.size() - kWindowBytes;
    tail_.erase(tail_.begin(), tail_.begin() + ptrdiff_t(drop));
    tailStart_ += drop;
  }
}

bool StreamWindow::CopyKept(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got, bool* answered) const {
  *answered = true;
  // Bytes fetched before a failure remain readable; the failure shows only past them.
  if (position >= Fetched()) {
    *answered = ended_ || failed_;
    return !failed_;  // the end: nothing more
  }
  if (position < head_.size()) {
    const uint32_t n = uint32_t(std::min<uint64_t>(size, head_.size() - position));
    std::memcpy(out, head_.data() + position, n);
    *got = n;
    return true;
  }
  // `answered` stays true here, because fetching further cannot bring these bytes back.
  if (position < tailStart_) return false;  // dropped
  const uint64_t at = position - tailStart_;
  const uint32_t n = uint32_t(std::min<uint64_t>(size, tail_.size() - at));
  std::memcpy(out, tail_.data() + at, n);
  *got = n;
  return true;
}

bool StreamWindow::ReadAt(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got) {
  *got = 0;
  if (size == 0) return true;
  bool answered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool ok = CopyKept(position, out, size, got, &answered);
    if (answered) return ok;
  }
  std::lock_guard<std::mutex> reading(fetchMutex_);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Looked up again because another reader may have fetched these bytes while this one waited
      // for fetchMutex_.
      const bool ok = CopyKept(position, out, size, got, &answered);
      if (answered) return ok;
    }
    FetchMore();  // its end or its failure is answered above
  }
}

bool StreamWindow::ReadFull(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got) {
  *got = 0;
  // ReadAt may stop short where the head meets the tail or the fetched bytes run out, so the rest
  // is asked for again.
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
  // Standing past the last fetched byte is not enough: until ended_ is set, more may come.
  return ended_ && position >= Fetched();
}

}  // namespace qv::render
