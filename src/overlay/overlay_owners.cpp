#include "overlay/overlay_owners.h"

#include <atomic>

namespace qv::overlay {
namespace {

bool No() { return false; }
bool NotConsumed(uint32_t, uintptr_t, intptr_t) { return false; }
bool NotHandled(uint32_t, bool, bool, bool) { return false; }
void Nothing() {}

constexpr OverlayOwners kDefault{&No,      &NotConsumed, &No,      &NotHandled, &Nothing, &Nothing, &Nothing, &Nothing,
                                 &Nothing, &Nothing,     &Nothing, &Nothing,    &Nothing, &Nothing, &Nothing, &Nothing};
std::atomic<const OverlayOwners*> g_bound{nullptr};

}  // namespace

const OverlayOwners& CurrentOverlayOwners() {
  const OverlayOwners* o = g_bound.load(std::memory_order_acquire);
  return o ? *o : kDefault;
}

const OverlayOwners* BindOverlayOwners(const OverlayOwners* owners) {
  return g_bound.exchange(owners, std::memory_order_acq_rel);
}

}  // namespace qv::overlay
