/*
 * Gives the window's reads at absolute offsets a single moving position, as a file has. The lock
 * covers the position alone and is not held while the window waits for bytes, so Position stays
 * answerable during a slow read.
 */
#include "render/audio/stream_cursor.h"

namespace qv::render {

bool StreamCursor::Read(uint8_t* out, uint32_t size, uint32_t* read) {
  *read = 0;
  const uint64_t at = Position();
  uint32_t got = 0;
  if (!window_.ReadFull(at, out, size, &got)) return false;
  SetPosition(at + got);
  *read = got;
  return true;
}

bool StreamCursor::Seek(From from, int64_t offset, uint64_t* position) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t base = from == From::kCurrent ? position_ : 0;
  // Unsigned negation gives the size of the step back even for INT64_MIN. From position 100, -101
  // is refused, while -30 wraps in the addition below to 70.
  if (offset < 0 && uint64_t(0) - uint64_t(offset) > base) return false;
  if (offset > 0 && uint64_t(offset) > kUnknownLength - base) return false;
  position_ = base + uint64_t(offset);
  if (position != nullptr) *position = position_;
  return true;
}

uint64_t StreamCursor::Position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

void StreamCursor::SetPosition(uint64_t position) {
  std::lock_guard<std::mutex> lock(mutex_);
  position_ = position;
}

bool StreamCursor::AtEnd() const {
  const uint64_t at = Position();
  const int64_t length = window_.Length();
  // Without a length, the end shows only after a fetch has come back empty.
  return (length >= 0 && at >= uint64_t(length)) || window_.EndAt(at);
}

uint64_t StreamCursor::Length() const {
  const int64_t length = window_.Length();
  return length >= 0 ? uint64_t(length) : kUnknownLength;
}

}  // namespace qv::render
