#include "world/actors/ped_prefetch.h"

#include <algorithm>
#include <cstring>

#include "game/game_layout.h"
#include "platform/object_copy.h"

namespace qv::gta {

namespace L = layout;
using qv::platform::BlockPrefetch;

PedPrefetch& PedPrefetch::Instance() {
  static PedPrefetch instance;
  return instance;
}

bool PedPrefetch::Begin() {
  if (blocks_.installed()) blocks_.Uninstall();  // left by a frame a fault cut short
  groupEnd_ = 0;
  group_ = kFirstGroup;
  return blocks_.Install();
}

void PedPrefetch::End() { blocks_.Uninstall(); }

void PedPrefetch::Refill(const ActorState* table, const ActorManager::InUseIds& inUse, uint32_t index) {
  const ActorState& r = table[index];
  const bool inGroup = index < groupEnd_;
  if (!blocks_.installed() || !r.inUse || r.ped == 0 || blocks_.Holds(r.ped, kPedStepSize, kPedStepGap)) return;
  // A group cut short by a game call runs the next one shorter; a group used
  // to its end, the next one longer.
  group_ = inGroup ? std::max(kMinGroup, group_ / 2) : std::min(kMaxGroup, group_ * 2);
  FetchGroup(table, inUse, index);
}

void PedPrefetch::FetchGroup(const ActorState* table, const ActorManager::InUseIds& inUse, uint32_t index) {
  BlockPrefetch::Block peds[kMaxGroup], linked[2 * kMaxGroup];
  uint32_t n = 0, i = inUse.Next(index);
  for (; i != ActorManager::InUseIds::kEnd && n < group_; i = inUse.Next(i + 1))
    if (table[i].ped != 0) peds[n++] = {table[i].ped, kPedStepSize, kPedStepGap};
  // The walk stops at the first id the group leaves out: no id between the
  // group's last and it is in use, so it serves as one past the group's end.
  groupEnd_ = i;
  groupEpoch_ = qv::platform::GameObjectsEpoch();
  blocks_.Clear();
  const uint8_t* bytes[kMaxGroup];
  blocks_.Fetch(peds, n, bytes);
  // What the peds point at, from the bytes just read: no guard of its own.
  static_assert(L::kEntityMatrix + 4 <= kPedStepGap.from && L::kPedIntelligence >= kPedStepGap.to &&
                L::kPedIntelligence + 4 <= kPedStepSize);
  uint32_t m = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* ped = bytes[k];
    if (ped == nullptr) continue;
    uint32_t matrix = 0, intelligence = 0;
    std::memcpy(&matrix, ped + L::kEntityMatrix, 4);
    std::memcpy(&intelligence, ped + L::kPedIntelligence, 4);
    linked[m++] = {matrix, L::kMatrixSize};
    linked[m++] = {intelligence, L::kIntelligenceTaskSpan};
  }
  blocks_.Fetch(linked, m);
}

}  // namespace qv::gta
