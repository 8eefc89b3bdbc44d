#pragma once
// Writes a stage gathers and makes in one go at its end: one guard for all of
// them in the shipped build instead of one per object. For a stage whose
// writes no read of the same stage depends on (each object written once, read
// before it is written).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/game_memory.h"

namespace qv::platform {

class WriteBatch {
 public:
  // Inline: a stage adds a few small writes per object, and a Put's size is
  // known here, so its copy is a move or two.
  [[gnu::always_inline]] void Add(uint32_t addr, const void* in, uint32_t n) {
    if (n == 0) return;
    if (n > bytes_.size() - used_) Grow(n);
    std::memcpy(bytes_.data() + used_, in, n);
    pieces_.push_back(WritePiece{addr, reinterpret_cast<const void*>(used_), n});  // an offset: bytes_ may move
    used_ += n;
  }
  template <class T>
  [[gnu::always_inline]] void Put(uint32_t addr, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    Add(addr, &v, sizeof(T));
  }
  bool empty() const { return pieces_.empty(); }
  size_t size() const { return pieces_.size(); }

  // Writes everything gathered through Mem() and empties the batch. When the
  // batch as a whole fails, each write is made on its own, so one bad object
  // costs only its own writes. Returns how many writes were made.
  size_t Flush();
  // Forgets everything gathered.
  void Clear();

 private:
  // Room for at least n more bytes after the used ones.
  void Grow(uint32_t n);

  std::vector<uint8_t> bytes_;  // [0, used_) gathered, the rest room kept between frames
  size_t used_ = 0;
  std::vector<WritePiece> pieces_;  // `in` holds an offset into bytes_ until Flush
};

}  // namespace qv::platform
