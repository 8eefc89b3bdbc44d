#pragma once
// The stretch of a game object's block that a copy or a prefetch leaves out.
// A step that reads a few fields at both ends of a large object (a ped's head
// and its state, far apart) copies the two ends and not the bytes between
// them; a read there is answered by the game. Offsets into the block.
#include <algorithm>
#include <cstdint>

namespace qv::platform {

struct BlockGap {
  uint32_t from = 0;
  uint32_t to = 0;  // from == to: no gap
};

// `gap` inside a block of `size` bytes; no gap is [size, size), which every
// range of the block ends before.
constexpr BlockGap GapIn(uint32_t size, BlockGap gap) {
  const uint32_t to = std::min(gap.to, size);
  return gap.from < to ? BlockGap{gap.from, to} : BlockGap{size, size};
}

// Whether [offset, offset + n) of a block misses its gap.
inline bool MissesGap(const BlockGap& gap, uint32_t offset, uint32_t n) { return offset + n <= gap.from || offset >= gap.to; }

// Whether [lo, hi) of a block has a byte outside its gap.
inline bool LeavesGap(const BlockGap& gap, uint32_t lo, uint32_t hi) { return lo < gap.from || hi > gap.to; }

// The held pieces of a block as (offset, n): before the gap and after it;
// n is 0 for a piece that is empty.
struct HeldPieces {
  uint32_t offset[2];
  uint32_t n[2];
};
constexpr HeldPieces PiecesOf(uint32_t size, const BlockGap& gap) { return {{0, gap.to}, {gap.from, size - gap.to}}; }

}  // namespace qv::platform
