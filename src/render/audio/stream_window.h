#pragma once
// A decoder reads a stream as a file: at positions, now and then going back
// (a parser re-reading a header, a probe near the start, an index read at the
// end before the audio from the start). The response can only be read
// forward, so a file is kept whole, and of a live stream the first bytes and
// a window of the latest; a read before what is kept fails, and one past what
// has arrived reads on until it gets there. Thread-safe: one reader reads the
// body at a time, and what is kept is read meanwhile.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "render/audio/stream_body.h"

namespace qv::render {

class StreamWindow {
 public:
  // Kept for good: a parser's probes of the head. The window: a decoder's
  // step back; twice that is held before the oldest half goes.
  static constexpr uint32_t kHeadBytes = 256 * 1024;
  static constexpr uint32_t kWindowBytes = 1024 * 1024;
  // A response announcing at most this is a file, kept whole: its decoder may
  // read the index at its end first and the audio from its start, and nothing
  // is fetched twice. A song many times over; more would cost a 32-bit game's
  // address space, so a longer one is kept as a live stream is.
  static constexpr uint32_t kWholeFileBytes = 32 * 1024 * 1024;

  explicit StreamWindow(std::unique_ptr<StreamBody> body);

  // Up to `size` bytes at `position`; *got is 0 at the end of the body.
  // False when the position is no longer kept or the body's read failed.
  bool ReadAt(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got);
  // As ReadAt, but short only at the end of the body: a decoder may take a
  // short read for the end.
  bool ReadFull(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got);
  // The announced length, or -1.
  int64_t Length() const { return body_->Length(); }
  // The end of the body was read and `position` is at or past it.
  bool EndAt(uint64_t position) const;
  // Every byte read from the body stays readable (a file kept whole).
  bool KeepsAll() const { return headLimit_ == kWholeFileBytes; }
  const StreamBody& Body() const { return *body_; }

 private:
  // Under mutex_: `position` is kept or past the end; copies what is kept.
  bool CopyKept(uint64_t position, uint8_t* out, uint32_t size, uint32_t* got, bool* answered) const;
  // Under fetchMutex_: one read of the body, appended; its end or failure noted.
  void FetchMore();
  uint64_t Fetched() const { return tailStart_ + tail_.size(); }

  std::mutex fetchMutex_;  // the body's reader; taken before mutex_
  mutable std::mutex mutex_;
  std::unique_ptr<StreamBody> body_;
  uint32_t headLimit_ = kHeadBytes;
  std::vector<uint8_t> head_;  // bytes [0, head_.size())
  std::vector<uint8_t> tail_;  // bytes [tailStart_, tailStart_ + tail_.size()), after the head
  uint64_t tailStart_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace qv::render
