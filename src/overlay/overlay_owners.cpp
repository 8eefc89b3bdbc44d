/*
 * Keeps one process-wide pointer to the bound table of owner callbacks and falls back to a table
 * of do-nothing entries, so callers can call through the result without a null check.
 */
#include "overlay/overlay_owners.h"

#include <atomic>

namespace qv::overlay {
namespace {

bool No() { return false; }
bool NotConsumed(uint32_t, uintptr_t, intptr_t) { return false; }
bool NotHandled(uint32_t, bool, bool, bool) { return false; }
void DoNothing() {}

constexpr OverlayOwners kDefaultOwners{&No,      &NotConsumed, &No,      &NotHandled, &DoNothing, &DoNothing, &DoNothing, &DoNothing,
                                 &DoNothing, &DoNothing,     &DoNothing, &DoNothing,    &DoNothing, &DoNothing, &DoNothing, &DoNothing};
std::atomic<const OverlayOwners*> g_boundOwners{nullptr};

}  // namespace

const OverlayOwners& CurrentOverlayOwners() {
  const OverlayOwners* o = g_boundOwners.load(std::memory_order_acquire);
  return o ? *o : kDefaultOwners;
}

// Stores the pointer, not a copy, so the table must outlive its binding.
const OverlayOwners* BindOverlayOwners(const OverlayOwners* owners) {
  return g_boundOwners.exchange(owners, std::memory_order_acq_rel);
}

}  // namespace qv::overlay
