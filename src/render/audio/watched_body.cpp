#include "render/audio/watched_body.h"

namespace qv::render {

bool WatchedBody::Read(uint8_t* out, uint32_t size, uint32_t* got) {
  *got = 0;
  if (!body_->Read(out, size, got)) return false;
  if (*got > size) return false;  // a count past what was asked is no count
  read_ += *got;
  watch_->bytes.store(read_);
  const int64_t length = body_->Length();
  if (length >= 0 && read_ >= uint64_t(length)) watch_->readToItsEnd.store(true);
  return true;
}

}  // namespace qv::render
