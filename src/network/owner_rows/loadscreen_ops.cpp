/*
 * Hands out the loading screen's callbacks through one atomic pointer; a null pointer selects a
 * constant row of no-ops, so callers need no check.
 */
#include "network/owner_rows/loadscreen_ops.h"

#include <atomic>

namespace qv::ui {
namespace {

void Nothing() {}

constexpr LoadscreenOps kDefault{&Nothing, &Nothing};
std::atomic<const LoadscreenOps*> g_bound{nullptr};

}  // namespace

const LoadscreenOps& CurrentLoadscreenOps() {
  const LoadscreenOps* o = g_bound.load(std::memory_order_acquire);
  return o ? *o : kDefault;
}

const LoadscreenOps* BindLoadscreenOps(const LoadscreenOps* ops) {
  return g_bound.exchange(ops, std::memory_order_acq_rel);
}

}  // namespace qv::ui
