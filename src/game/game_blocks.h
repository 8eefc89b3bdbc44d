#pragma once
// Memory of ours that the game reads by address (the script block, later
// dispatch tables and model records). Blocks are game addresses used through
// Mem(): the process heap in production, an arena in the simulated memory in
// host tests.
#include <cstddef>
#include <cstdint>

namespace qv::gta {

class GameBlockAllocator {
 public:
  virtual ~GameBlockAllocator() = default;
  // A zeroed block of `size` bytes, aligned as the C heap aligns; 0 when none can be had.
  virtual uint32_t Allocate(size_t size) = 0;
  virtual void Free(uint32_t block) = 0;
};

// The current binding: the process heap unless a test bound another.
GameBlockAllocator& GameBlocks();
// Binds `allocator` (nullptr: back to the heap); returns the previous binding.
GameBlockAllocator* BindGameBlocks(GameBlockAllocator* allocator);

}  // namespace qv::gta
