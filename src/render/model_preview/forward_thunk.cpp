#include "render/model_preview/forward_thunk.h"

// The slots' targets, read by the thunks' code (32-bit) by their C names.
extern "C" {
uint32_t qv_forward_original[qv::render::kForwardSlots];
qv::render::ForwardAfter qv_forward_after[qv::render::kForwardSlots];
uint32_t qv_forward_return[qv::render::kForwardSlots];
}

namespace qv::render {

void SetForwardTarget(ForwardSlot slot, uint32_t original, ForwardAfter after) {
  const int i = static_cast<int>(slot);
  qv_forward_original[i] = original;
  qv_forward_after[i] = after;
}

uint32_t ForwardOriginal(ForwardSlot slot) { return qv_forward_original[static_cast<int>(slot)]; }

#if !(defined(__i386__) || defined(_M_IX86))
uint32_t ForwardThunkAddress(ForwardSlot slot) { return kForwardThunkMarker + 0x10 * static_cast<uint32_t>(slot); }
#endif

}  // namespace qv::render
