#pragma once
// Writes a stage gathers and makes in one go at its end: one guard for all of
// them in the shipped build instead of one per object. For a stage whose
// writes no read of the same stage depends on (each object written once, read
// before it is written).
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/game_memory.h"

namespace qv::platform {

class WriteBatch {
 public:
  void Add(uint32_t addr, const void* in, uint32_t n);
  template <class T>
  void Put(uint32_t addr, const T& v) {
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
  std::vector<uint8_t> bytes_;
  std::vector<WritePiece> pieces_;  // `in` holds an offset into bytes_ until Flush
};

}  // namespace qv::platform
