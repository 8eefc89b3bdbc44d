#pragma once
// The call to RenderEffects inside the game's Idle, rewritten to call our
// forwarding thunk: the old target still runs first (another module's
// redirect included), then the in-frame preview draw.
#include <cstdint>

#include "platform/code_patch.h"
#include "render/model_preview/forward_thunk.h"

namespace qv::render {

inline constexpr uint32_t kIdleEntry = 0x53E920;
inline constexpr uint32_t kIdleCallSite = 0x53EAD3;  // Idle + 0x1B3: CALL rel32
inline constexpr uint32_t kStockRenderEffects = 0x53E170;
// A call target this low is no code of any module.
inline constexpr uint32_t kLowestPlausibleTarget = 0xFFFF;

class IdleCallSplice {
 public:
  // Attempted once per process; later calls return the first outcome. The
  // call is pointed at the slot's thunk, which is told the old target and
  // `after` before the write.
  bool Install(ForwardSlot slot, ForwardAfter after);
  // Puts the old call back, unless another module changed the site since.
  bool Revert();
  uint32_t OriginalTarget() const { return original_; }
  bool Installed() const { return patch_.IsApplied(); }

 private:
  bool TryInstall(ForwardSlot slot, ForwardAfter after);

  int outcome_ = -1;  // -1 not tried, 0 failed, 1 spliced
  uint32_t original_ = 0;
  platform::CodePatch patch_;
};

// The five bytes of a CALL rel32 at `site` to `target`.
void EncodeCall(uint32_t site, uint32_t target, uint8_t out[5]);

}  // namespace qv::render
