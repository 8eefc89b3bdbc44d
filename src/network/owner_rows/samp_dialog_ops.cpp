/*
 * Routes dialog queries to the bound row through an atomic pointer; with none bound, a constant
 * row answers false.
 */
#include "network/owner_rows/samp_dialog_ops.h"

#include <atomic>

namespace qv::fixes {
namespace {

bool Unavailable() { return false; }
// Leaves the four outputs unwritten, so callers must test the result before using them.
bool NoDialog(int32_t*, int32_t*, int32_t*, int32_t*) { return false; }

constexpr SampDialogOps kDefault{&Unavailable, &Unavailable, &NoDialog, &Unavailable};
std::atomic<const SampDialogOps*> g_bound{nullptr};

}  // namespace

const SampDialogOps& CurrentSampDialogOps() {
  const SampDialogOps* o = g_bound.load(std::memory_order_acquire);
  return o ? *o : kDefault;
}

const SampDialogOps* BindSampDialogOps(const SampDialogOps* ops) {
  return g_bound.exchange(ops, std::memory_order_acq_rel);
}

}  // namespace qv::fixes
