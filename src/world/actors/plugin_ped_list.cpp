/*
 * Keeps a fixed array of unique ped addresses, of which the first Count() are valid. Adding
 * refuses duplicates, which lets removal stop at the first match.
 */
#include "world/actors/plugin_ped_list.h"

namespace qv::gta {

PluginPedList& PluginPedList::Instance() {
  static PluginPedList list;
  return list;
}

bool PluginPedList::Contains(uint32_t ped) const {
  const int32_t n = Count();
  for (int32_t i = 0; i < n; ++i)
    if (peds_[i] == ped) return true;
  return false;
}

bool PluginPedList::Add(uint32_t ped) {
  const int32_t n = Count();
  if (n >= kCapacity || Contains(ped)) return false;
  peds_[n] = ped;
  count_.exchange(n + 1, std::memory_order_acq_rel);
  return true;
}

bool PluginPedList::Remove(uint32_t ped) {
  const int32_t n = Count();
  for (int32_t i = 0; i < n; ++i) {
    if (peds_[i] != ped) continue;
    // Removing A from A, B, C leaves C, B; the old last slot falls outside the count.
    peds_[i] = peds_[n - 1];
    count_.exchange(n - 1, std::memory_order_acq_rel);
    return true;
  }
  return false;
}

}  // namespace qv::gta
