/*
 * Keeps the bound toast row in an atomic pointer, with a do-nothing row standing in while none is
 * bound.
 */
#include "render/toast_ops.h"

#include <atomic>

namespace qv::render {
namespace {

constexpr ToastOps kNoToasts{};
std::atomic<const ToastOps*> g_toastOps{nullptr};

}  // namespace

void NoToast(ToastType, const char*, const char*, uint32_t) {}

const ToastOps& CurrentToastOps() {
  const ToastOps* ops = g_toastOps.load(std::memory_order_acquire);
  return ops ? *ops : kNoToasts;
}

// Only the pointer is stored, so the row must outlive its binding.
const ToastOps* BindToastOps(const ToastOps* ops) {
  return g_toastOps.exchange(ops, std::memory_order_acq_rel);
}

}  // namespace qv::render
