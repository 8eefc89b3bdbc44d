/*
 * Answers with the bound row, or with a constant one that spells the default key.
 */
#include "network/owner_rows/overlay_hotkey.h"

#include <atomic>

namespace qv::overlay {
namespace {

std::string DefaultToggleKey() { return "ALT+S"; }

constexpr OverlayHotkeyView kDefault{&DefaultToggleKey};
std::atomic<const OverlayHotkeyView*> g_bound{nullptr};

}  // namespace

const OverlayHotkeyView& CurrentOverlayHotkeyView() {
  const OverlayHotkeyView* v = g_bound.load(std::memory_order_acquire);
  return v ? *v : kDefault;
}

// The exchange returns the old row in the same step, so a caller can put it back later.
const OverlayHotkeyView* BindOverlayHotkeyView(const OverlayHotkeyView* view) {
  return g_bound.exchange(view, std::memory_order_acq_rel);
}

}  // namespace qv::overlay
