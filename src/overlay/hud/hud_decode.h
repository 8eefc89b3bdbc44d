#pragma once
// The server's "set element" command read into an element, with nothing
// stored: the store takes the result only when it says so.
#include <cstdint>

#include "overlay/hud/hud_element.h"

namespace RakNet {
class BitStream;
}

namespace qv::overlay {

enum class HudSetStatus : uint8_t {
  kOk,
  kBadId,      // unreadable or above 255
  kNoText,     // the text could not be read (short, or longer than the limit)
  kNonFinite,  // a non-finite position or size, or a NaN value
};

// What the dropped-set line says for a status other than kOk.
const char* DroppedHudSetReason(HudSetStatus status);

struct HudSet {
  uint16_t id = 0;
  HudElement element;
};

// Reads the stream after the command byte. On kOk `out.element` is active and
// within the stored bounds (kind and anchor mapped, fractions, value,
// thickness and radius clamped); otherwise `out` says nothing.
HudSetStatus DecodeHudSet(RakNet::BitStream& stream, HudSet& out);

// The stored value for a kind: +-infinity as +-FLT_MAX, a bar or dial's value
// in 0..1 unless it is at least FLT_MAX (the speedometer's marker), a line or
// outline thickness in 0..64 px, a circle radius in 0..4096 px. `value` is
// not NaN.
float StoredHudValue(uint8_t kind, float value);

}  // namespace qv::overlay
