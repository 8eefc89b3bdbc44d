#pragma once
// A set of ids below N as a bitmap, with one more word that marks the bitmap's
// non-empty words. Walking it with Next visits the ids in ascending order and
// jumps straight to the next non-empty word, so a frame over a few ids does
// not pay for the whole table.
#include <bit>
#include <cstdint>

namespace qv::gta {

template <uint32_t N>
class IdSet {
 public:
  static constexpr uint32_t kEnd = N;  // what Next returns past the last id

  void Add(uint32_t id) {
    if (id >= N) return;
    words_[id >> 6] |= Bit(id);
    used_ |= Bit(id >> 6);
  }
  void Remove(uint32_t id) {
    if (id >= N) return;
    const uint32_t w = id >> 6;
    words_[w] &= ~Bit(id);
    if (words_[w] == 0) used_ &= ~Bit(w);
  }
  bool Has(uint32_t id) const { return id < N && (words_[id >> 6] & Bit(id)) != 0; }
  bool Empty() const { return used_ == 0; }
  void Clear() {
    for (uint64_t u = used_; u != 0; u &= u - 1) words_[LowestBit(u)] = 0;
    used_ = 0;
  }
  // The first id at or after `from`, or kEnd. Reads the set as it is now, so
  // a walk sees an id added or removed ahead of it.
  uint32_t Next(uint32_t from) const {
    if (from >= N) return kEnd;
    uint32_t w = from >> 6;
    const uint64_t bits = words_[w] & (~uint64_t{0} << (from & 63));
    if (bits != 0) return (w << 6) + LowestBit(bits);
    const uint64_t later = w + 1 < 64 ? used_ & (~uint64_t{0} << (w + 1)) : 0;
    if (later == 0) return kEnd;
    w = LowestBit(later);
    return (w << 6) + LowestBit(words_[w]);
  }
  // Calls f(id) for every id in ascending order; f must not change the set.
  template <class F>
  void ForEach(F&& f) const {
    for (uint64_t u = used_; u != 0; u &= u - 1) {
      const uint32_t w = LowestBit(u);
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) f((w << 6) + LowestBit(bits));
    }
  }
  uint32_t Count() const {
    uint32_t n = 0;
    for (uint64_t u = used_; u != 0; u &= u - 1) n += static_cast<uint32_t>(std::popcount(words_[LowestBit(u)]));
    return n;
  }

 private:
  static constexpr uint32_t kWords = (N + 63) / 64;
  static_assert(kWords <= 64, "one word marks the non-empty words");
  static constexpr uint64_t Bit(uint32_t i) { return uint64_t{1} << (i & 63); }
  // countr_zero of a 64-bit word is a library call on i686; two 32-bit halves are one instruction each.
  static uint32_t LowestBit(uint64_t x) {
    const auto lo = static_cast<uint32_t>(x);
    return lo != 0 ? static_cast<uint32_t>(std::countr_zero(lo))
                   : 32 + static_cast<uint32_t>(std::countr_zero(static_cast<uint32_t>(x >> 32)));
  }
  uint64_t words_[kWords] = {};
  uint64_t used_ = 0;  // bit w: words_[w] holds an id
};

}  // namespace qv::gta
