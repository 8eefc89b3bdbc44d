/*
 * Reads one element off the stream, rejects what has no usable id, text or numbers, and brings the
 * rest within the stored limits. The fields go into a local element that reaches the caller only
 * at the end, so a rejected message leaves the output untouched.
 */
#include "overlay/hud/hud_decode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "wire/bitstream.h"
#include "wire/protocol.h"
#include "platform/utf.h"

namespace qv::overlay {

float StoredHudValue(uint8_t kind, float value) {
  // Turns infinities into +-FLT_MAX first, so the dial's test below also lets +infinity through as
  // the marker.
  value = std::clamp(value, -FLT_MAX, FLT_MAX);
  switch (kind) {
    case kHudBar:
    case kHudDial:
      return value >= FLT_MAX ? value : std::clamp(value, 0.0f, 1.0f);
    case kHudLine:
    case kHudRect:
      return std::clamp(value, 0.0f, kHudThicknessLimit);
    case kHudCircle:
      return std::clamp(value, 0.0f, kHudRadiusLimit);
    default:
      return value;
  }
}

const char* DroppedHudSetReason(HudSetStatus status) {
  switch (status) {
    case HudSetStatus::kBadId:
      return "the element id is missing or above 255";
    case HudSetStatus::kNoText:
      return "the text is cut short or longer than 128 bytes";
    case HudSetStatus::kNonFinite:
      return "a position, size or value is not a finite number";
    case HudSetStatus::kOk:
      break;
  }
  return "unreadable";
}

HudSetStatus DecodeHudSet(RakNet::BitStream& s, HudSet& out) {
  uint16_t id = 0;
  if (!s.Read(id) || id >= kHudElements) return HudSetStatus::kBadId;

  // A short message leaves these at their defaults; only the text decides.
  HudElement e;
  // The reads follow the order on the wire; swapping two would shift the fields after them.
  s.Read(e.kind);
  s.Read(e.x);
  s.Read(e.y);
  s.Read(e.w);
  s.Read(e.h);
  s.Read(e.colour);
  s.Read(e.value);
  s.Read(e.flags);
  std::string text;
  if (!network::ReadString8(&s, text, kHudTextMax)) return HudSetStatus::kNoText;
  // A message that ends after its text is still accepted, anchored top left.
  if (!s.Read(e.anchor) || e.anchor > kHudCentre) e.anchor = kHudTopLeft;

  // The value may be infinite, but NaN must stop here: it compares false with both bounds, so a
  // clamp would pass it on.
  if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.w) || !std::isfinite(e.h) ||
      std::isnan(e.value))
    return HudSetStatus::kNonFinite;

  // Settled before the value, whose bounds depend on the kind.
  if (e.kind < kHudBar || e.kind > kHudImage) e.kind = kHudText;
  e.x = std::clamp(e.x, -kHudFractionLimit, kHudFractionLimit);
  e.y = std::clamp(e.y, -kHudFractionLimit, kHudFractionLimit);
  e.w = std::clamp(e.w, -kHudFractionLimit, kHudFractionLimit);
  e.h = std::clamp(e.h, -kHudFractionLimit, kHudFractionLimit);
  e.value = StoredHudValue(e.kind, e.value);
  // The code-page repair may lengthen a text past its limit.
  e.text = platform::CutUtf8(text, kHudTextMax);
  e.active = true;
  out.id = id;
  out.element = std::move(e);
  return HudSetStatus::kOk;
}

}  // namespace qv::overlay
