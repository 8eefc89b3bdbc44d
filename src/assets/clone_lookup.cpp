/*
 * Routes clone lookups through an atomically swapped row pointer and falls back to the asset
 * manager's bindings while none is bound.
 */
#include "assets/clone_lookup.h"

#include <atomic>

#include "assets/asset_manager.h"

namespace qv::assets {
namespace {

int32_t BoundClone(CloneBinding binding, uint16_t entityId) {
  AssetManager& manager = AssetManager::Instance();
  return binding == CloneBinding::PlayerSkin ? manager.LookupSkinClone(entityId) : manager.LookupObjectClone(entityId);
}

constexpr CloneLookup kDefault{&BoundClone};
std::atomic<const CloneLookup*> g_bound{nullptr};

}  // namespace

const CloneLookup& CurrentCloneLookup() {
  const CloneLookup* l = g_bound.load(std::memory_order_acquire);
  return l ? *l : kDefault;
}

// Only the pointer is kept, so the row must outlive its binding.
const CloneLookup* BindCloneLookup(const CloneLookup* lookup) {
  return g_bound.exchange(lookup, std::memory_order_acq_rel);
}

}  // namespace qv::assets
