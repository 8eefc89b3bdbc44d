// The channel fuzz's after-input check. It walks every slot of the HUD owners
// on every input, so the fuzz tier builds it without coverage counters or
// comparison tracing (see CMakeLists.txt): its loops are not code under test.
#include "rpc/rpc_channel_oracle.h"

#include <cfloat>
#include <cmath>

#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"

namespace qv::test {
namespace {

using namespace qv::overlay;

bool ToastInRange(const Toast& t) {
  return t.type <= 3 && t.title.size() <= kToastTitleMax && t.body.size() <= kToastBodyMax &&
         t.durationMs <= kToastMaxMs && t.durationMs >= kServerToastMinMs && !(t.title.empty() && t.body.empty());
}

bool CombatEventInRange(const CombatEvent& e) { return e.kind <= 2 && e.jitter >= -30.0f && e.jitter <= 30.0f; }

// A stored element is finite and within the bounds the store promises.
bool HudElementInRange(const HudElement& e) {
  const float limit = kHudFractionLimit;
  for (float f : {e.x, e.y, e.w, e.h})
    if (!(f >= -limit && f <= limit)) return false;
  if (!std::isfinite(e.value)) return false;
  switch (e.kind) {
    case kHudBar:
    case kHudDial:
      if (!((e.value >= 0.0f && e.value <= 1.0f) || e.value == FLT_MAX)) return false;
      break;
    case kHudLine:
    case kHudRect:
      if (!(e.value >= 0.0f && e.value <= kHudThicknessLimit)) return false;
      break;
    case kHudCircle:
      if (!(e.value >= 0.0f && e.value <= kHudRadiusLimit)) return false;
      break;
    default:
      break;
  }
  return e.kind <= kHudImage && e.anchor <= kHudCentre && e.text.size() <= kHudTextMax;
}

}  // namespace

bool HudStateWithinLimits() {
  for (const Toast& t : NotificationManager::Instance().slots)
    if (t.active && !ToastInRange(t)) return false;
  for (const CombatEvent& e : CombatFeed::Instance().slots)
    if (e.active && !CombatEventInRange(e)) return false;
  for (const HudElement& e : HudManager::Instance().elements)
    if (e.active && !HudElementInRange(e)) return false;
  return true;
}

}  // namespace qv::test
