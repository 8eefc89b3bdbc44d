#include "game/game_blocks.h"

#include <atomic>
#include <cstdlib>

namespace qv::gta {
namespace {

class HeapBlocks final : public GameBlockAllocator {
 public:
  uint32_t Allocate(size_t size) override {
    if constexpr (sizeof(void*) != 4) {
      // A 64-bit block has no 32-bit game address; there is no game here anyway.
      return 0;
    } else {
      void* p = std::calloc(1, size ? size : 1);
      if (!p) return 0;
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    }
  }
  void Free(uint32_t block) override {
    if constexpr (sizeof(void*) == 4) std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(block)));
  }
};

HeapBlocks g_heap;
std::atomic<GameBlockAllocator*> g_bound{nullptr};

}  // namespace

GameBlockAllocator& GameBlocks() {
  GameBlockAllocator* a = g_bound.load(std::memory_order_acquire);
  return a ? *a : g_heap;
}

GameBlockAllocator* BindGameBlocks(GameBlockAllocator* allocator) {
  GameBlockAllocator* previous = g_bound.exchange(allocator, std::memory_order_acq_rel);
  return previous;
}

}  // namespace qv::gta
