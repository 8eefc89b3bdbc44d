#pragma once
// The game peds the plug-in drives itself, read by the civilian-ped hook.
// Entries are written before the count is published, so a reader that takes
// the count first only sees written entries.
#include <atomic>
#include <cstdint>

namespace qv::gta {

class PluginPedList {
 public:
  static constexpr int32_t kCapacity = 256;

  static PluginPedList& Instance();

  // False when full (the actor still works; the hook does not see its ped) or
  // when the ped is listed already.
  bool Add(uint32_t ped);
  // Moves the last entry into the removed one's place; order is not kept.
  bool Remove(uint32_t ped);
  bool Contains(uint32_t ped) const;
  int32_t Count() const { return count_.load(std::memory_order_acquire); }
  uint32_t At(int32_t i) const { return peds_[i]; }

 private:
  std::atomic<int32_t> count_{0};
  uint32_t peds_[kCapacity] = {};
};

}  // namespace qv::gta
