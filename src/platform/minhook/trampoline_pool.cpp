/*
 * Serves executable slots from a last-in, first-out free list, allocating a block of 64 slots when
 * the list is empty.
 */
#include "platform/minhook/trampoline_pool.h"

#include "platform/code_memory.h"

namespace qv::platform {

uint8_t* TrampolinePool::Acquire() {
  if (free_.empty()) {
    auto* block = static_cast<uint8_t*>(AllocExecutable(kBlockSize));
    if (!block) return nullptr;
    blocks_.push_back(block);
    // Hand out from the low end first.
    for (size_t off = kBlockSize; off >= kSlotSize; off -= kSlotSize) free_.push_back(block + off - kSlotSize);
  }
  uint8_t* slot = free_.back();
  free_.pop_back();
  return slot;
}

void TrampolinePool::Release(uint8_t* slot) {
  if (slot) free_.push_back(slot);
}

// Slots still handed out become invalid too, since they lie inside these blocks.
void TrampolinePool::FreeAll() {
  for (uint8_t* b : blocks_) FreeExecutable(b);
  blocks_.clear();
  free_.clear();
}

}  // namespace qv::platform
