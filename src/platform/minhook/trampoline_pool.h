#pragma once
// Fixed-size trampoline slots carved from executable blocks, so a few dozen
// hooks cost a page or two of the game's address space instead of one
// allocation granule each.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::platform {

class TrampolinePool {
 public:
  static constexpr size_t kSlotSize = 64;
  static constexpr size_t kBlockSize = 4096;

  // A free slot, or nullptr when no executable memory could be had.
  uint8_t* Acquire();
  // Makes an unused slot (its code never ran) available again.
  void Release(uint8_t* slot);
  // Frees every block; only when no trampoline can run any more.
  void FreeAll();

 private:
  std::vector<uint8_t*> blocks_;
  std::vector<uint8_t*> free_;
};

}  // namespace qv::platform
