/*
 * Keeps the bound source in one atomic pointer and hands out a constant fallback while that
 * pointer is null.
 */
#include "network/lagcomp/lag_comp_view.h"

#include <atomic>

namespace qv::network {
namespace {

LagCompSyncView NotReady(uint16_t) { return LagCompSyncView{}; }

constexpr LagCompViewSource kDefault{&NotReady};
std::atomic<const LagCompViewSource*> g_bound{nullptr};

}  // namespace

const LagCompViewSource& CurrentLagCompView() {
  const LagCompViewSource* s = g_bound.load(std::memory_order_acquire);
  return s ? *s : kDefault;
}

const LagCompViewSource* BindLagCompView(const LagCompViewSource* source) {
  // Only the pointer is stored, so the source must outlive its readers.
  return g_bound.exchange(source, std::memory_order_acq_rel);
}

}  // namespace qv::network
