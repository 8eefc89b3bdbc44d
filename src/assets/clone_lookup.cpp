#include "assets/clone_lookup.h"

#include <atomic>

namespace qv::assets {
namespace {

int32_t NoClone(CloneBinding, uint16_t) { return 0; }

constexpr CloneLookup kDefault{&NoClone};
std::atomic<const CloneLookup*> g_bound{nullptr};

}  // namespace

const CloneLookup& CurrentCloneLookup() {
  const CloneLookup* l = g_bound.load(std::memory_order_acquire);
  return l ? *l : kDefault;
}

const CloneLookup* BindCloneLookup(const CloneLookup* lookup) {
  return g_bound.exchange(lookup, std::memory_order_acq_rel);
}

}  // namespace qv::assets
