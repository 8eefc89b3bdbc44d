/*
 * Points one CALL in the game's code at a forwarding thunk and can put the old bytes back. Install
 * runs TryInstall once under a fault guard and keeps the outcome; TryInstall decodes the present
 * target, hands it to the slot and then writes the new call.
 */
#include "render/model_preview/idle_call_splice.h"

#include <cstring>

#include "core/log/log.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::render {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;

void EncodeCall(uint32_t site, uint32_t target, uint8_t out[5]) {
  // The displacement counts from the end of the five-byte instruction, and unsigned wrap-around
  // handles targets below the site: from 0x1000 to 0x0F00 it is 0x0F00 - 0x1005 = 0xFFFFFEFB, that
  // is -261.
  const uint32_t rel = target - (site + 5);
  out[0] = 0xE8;
  std::memcpy(out + 1, &rel, 4);
}

bool IdleCallSplice::Install(ForwardSlot slot, ForwardAfter after) {
  if (outcome_ < 0) {
    bool ok = false;
    // A fault is recorded as a failure, so later opens get false without touching the site again.
    if (!platform::RunGuarded([&] { ok = TryInstall(slot, after); })) {
      LogF(kLogWrn, "ModelPreview: patching the Idle call site faulted - the model will not draw");
      ok = false;
    }
    outcome_ = ok ? 1 : 0;
  }
  return outcome_ == 1;
}

bool IdleCallSplice::TryInstall(ForwardSlot slot, ForwardAfter after) {
  uint8_t found[5] = {};
  if (!platform::Mem().Read(kIdleCallSite, found, sizeof found) || found[0] != 0xE8) {
    LogF(kLogWrn, "ModelPreview: Idle+0x%zX is not a CALL (found %02X %02X %02X %02X %02X) - the model will not draw",
         static_cast<size_t>(kIdleCallSite - kIdleEntry), found[0], found[1], found[2], found[3], found[4]);
    return false;
  }
  uint32_t rel = 0;
  std::memcpy(&rel, found + 1, 4);
  // The reverse of EncodeCall: the stock call holds -0x968, and 0x53EAD8 - 0x968 gives 0x53E170.
  const uint32_t target = kIdleCallSite + 5 + rel;
  if (target <= kLowestPlausibleTarget) {
    LogF(kLogWrn, "ModelPreview: the Idle call site points somewhere implausible - left alone");
    return false;
  }
  uint8_t ours[5];
  EncodeCall(kIdleCallSite, ForwardThunkAddress(slot), ours);
  // Exactly the call found: a change between this read and the write refuses the patch.
  patch_ = platform::CodePatch{};
  patch_.Add(kIdleCallSite, {found, found + 5}, {ours, ours + 5});
  original_ = target;
  // Must precede Apply: once the bytes are written, the next pass through Idle calls whatever the
  // slot holds.
  SetForwardTarget(slot, target, after);
  const platform::PatchResult r = patch_.Apply();
  if (!r.ok()) {
    LogF(kLogWrn, "ModelPreview: could not unprotect the Idle call site");
    original_ = 0;
    return false;
  }
  LogF(kLogInf,
       "ModelPreview: in-frame draw spliced into Idle's RenderEffects call - before the post pass (was going to "
       "0x%08zX%s - still is, right before our draw)",
       static_cast<size_t>(target),
       target == kStockRenderEffects ? ", the game's own RenderEffects" : ", already redirected by another mod");
  return true;
}

bool IdleCallSplice::Revert() {
  // Nothing applied counts as success, so this may be called without an Install.
  if (!patch_.IsApplied()) return true;
  const platform::PatchResult r = patch_.Revert();
  if (r.ok()) {
    LogF(kLogInf, "ModelPreview: Idle's RenderEffects call restored (0x%08X)", original_);
    return true;
  }
  if (r.error == platform::PatchError::kChangedSinceApply)
    LogF(kLogWrn, "ModelPreview: Idle's RenderEffects call was changed by another module since - left as it is");
  else
    LogF(kLogWrn, "ModelPreview: could not restore Idle's RenderEffects call (%s)", platform::PatchErrorName(r.error));
  return false;
}

}  // namespace qv::render
