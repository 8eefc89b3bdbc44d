/*
 * Grows the batch's byte store and flushes its pieces, whose offsets become pointers only once the
 * store can no longer move.
 */
#include "platform/write_batch.h"

#include <algorithm>
#include <cstring>

namespace qv::platform {

void WriteBatch::Grow(uint32_t n) {
  // Doubling keeps regrowth rare: with 200 of 256 bytes used, adding 100 needs 300 and gets 512.
  bytes_.resize(std::max<size_t>({used_ + n, 2 * bytes_.size(), 256}));
}

size_t WriteBatch::Flush() {
  if (pieces_.empty()) return 0;
  for (WritePiece& p : pieces_) p.in = bytes_.data() + reinterpret_cast<uintptr_t>(p.in);
  GameMemory& mem = Mem();
  size_t written = pieces_.size();
  if (!mem.WriteAll(pieces_.data(), pieces_.size())) {
    written = 0;
    for (const WritePiece& p : pieces_) written += mem.Write(p.addr, p.in, p.n) ? 1 : 0;
  }
  Clear();
  return written;
}

void WriteBatch::Clear() {
  used_ = 0;
  pieces_.clear();
}

}  // namespace qv::platform
