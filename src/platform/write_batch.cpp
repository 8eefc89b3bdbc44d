#include "platform/write_batch.h"

#include <cstring>

namespace qv::platform {

void WriteBatch::Add(uint32_t addr, const void* in, uint32_t n) {
  if (n == 0) return;
  const size_t at = bytes_.size();
  bytes_.resize(at + n);
  std::memcpy(bytes_.data() + at, in, n);
  pieces_.push_back(WritePiece{addr, reinterpret_cast<const void*>(at), n});  // an offset: bytes_ may move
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
  bytes_.clear();
  pieces_.clear();
}

}  // namespace qv::platform
