#pragma once
// A set of ids below N as a bitmap. Walking it with Next visits the ids in
// ascending order and skips 64 absent ids per word, so a frame over a few
// actors does not pay for the whole table.
#include <bit>
#include <cstdint>

namespace qv::gta {

template <uint32_t N>
class IdSet {
 public:
  static constexpr uint32_t kEnd = N;  // what Next returns past the last id

  void Add(uint32_t id) {
    if (id < N) words_[id >> 6] |= Bit(id);
  }
  void Remove(uint32_t id) {
    if (id < N) words_[id >> 6] &= ~Bit(id);
  }
  bool Has(uint32_t id) const { return id < N && (words_[id >> 6] & Bit(id)) != 0; }
  void Clear() {
    for (uint64_t& w : words_) w = 0;
  }
  // The first id at or after `from`, or kEnd. Reads the set as it is now, so
  // a walk sees an id added or removed ahead of it.
  uint32_t Next(uint32_t from) const {
    if (from >= N) return kEnd;
    uint32_t w = from >> 6;
    uint64_t bits = words_[w] & (~uint64_t{0} << (from & 63));
    while (bits == 0) {
      if (++w == kWords) return kEnd;
      bits = words_[w];
    }
    return (w << 6) + static_cast<uint32_t>(std::countr_zero(bits));
  }
  uint32_t Count() const {
    uint32_t n = 0;
    for (uint64_t w : words_) n += static_cast<uint32_t>(std::popcount(w));
    return n;
  }

 private:
  static constexpr uint32_t kWords = (N + 63) / 64;
  static constexpr uint64_t Bit(uint32_t id) { return uint64_t{1} << (id & 63); }
  uint64_t words_[kWords] = {};
};

}  // namespace qv::gta
