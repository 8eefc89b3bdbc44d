/*
 * Edits and checks a handling block held as raw bytes. SetHandlingField looks up the field's rule
 * by id and either adjusts the incoming value or drops it without notice. HandlingToFileUnits
 * rescales the converted fields in place, and FirstInvalidHandlingField reports the first field,
 * in its own fixed order, that fails its range or finiteness test.
 */
#include "world/handling/handling_block.h"

#include <cmath>
#include <cstring>

namespace qv::gta {

namespace H = handling_offsets;

namespace {

float AsFloat(uint32_t raw) {
  float f;
  std::memcpy(&f, &raw, 4);
  return f;
}

float ClampFloat(float v, float lo, float hi) {
  // Non-finite input goes to the lower bound, even for positive infinity.
  if (!std::isfinite(v)) return lo;
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

void SetHandlingField(HandlingBlock& block, int id, uint32_t raw) {
  if (id < 0 || id >= kHandlingFieldCount) return;
  const HandlingField& f = kHandlingFields[id];
  switch (f.clamp) {
    case HandlingClamp::kRange:
      block.SetF(f.offset, ClampFloat(AsFloat(raw), f.lo, f.hi));
      break;
    case HandlingClamp::kIntRange: {
      const uint32_t lo = static_cast<uint32_t>(f.lo), hi = static_cast<uint32_t>(f.hi);
      // Clamped at full width before narrowing: with a range of 1 to 5, 300 becomes 5, while a
      // cast first would make it 44. A negative number sent as u32 is huge and ends at the upper
      // bound.
      block.SetU8(f.offset, static_cast<uint8_t>(raw < lo ? lo : (raw > hi ? hi : raw)));
      break;
    }
    case HandlingClamp::kOneOf:
      // strchr would match the terminator for 0, and it narrows its argument to a char, so 0x134
      // would pass as '4' without the limit.
      if (raw != 0 && raw < 0x100 && std::strchr(f.allowed, static_cast<int>(raw)) != nullptr)
        block.SetU8(f.offset, static_cast<uint8_t>(raw));
      break;
    case HandlingClamp::kNonZero:
      block.SetU8(f.offset, raw != 0 ? 1 : 0);
      break;
    case HandlingClamp::kIntIn:
      if (raw >= static_cast<uint32_t>(f.lo) && raw <= static_cast<uint32_t>(f.hi))
        block.SetU8(f.offset, static_cast<uint8_t>(raw));
      break;
    case HandlingClamp::kFlags:
      // A single unknown bit rejects the whole value, and the old flags stay.
      if ((raw & ~f.knownBits) != 0) break;
      block.Set<uint32_t>(f.offset, raw);
      if (f.alsoAt != 0) block.Set<uint32_t>(f.alsoAt, raw);
      break;
    case HandlingClamp::kRaw:
      if (f.type == HandlingType::kU8) {
        block.SetU8(f.offset, static_cast<uint8_t>(raw));
      } else {
        block.Set<uint32_t>(f.offset, raw);
        if (f.alsoAt != 0) block.Set<uint32_t>(f.alsoAt, raw);
      }
      break;
  }
}

// Run it once per converted block: a second run would scale acceleration, braking and collision
// damage again.
void HandlingToFileUnits(HandlingBlock& block) {
  const float driveFactor = block.U8(H::kDriveType) == '4' ? 4.f : 2.f;
  block.SetF(H::kEngineAccel, block.F(H::kEngineAccel) * driveFactor / 0.0004f);
  block.SetF(H::kBrakeDecel, block.F(H::kBrakeDecel) / 0.0004f);
  const float mass = block.F(H::kMass);
  if (mass > 0.f) block.SetF(H::kCollDamage, block.F(H::kCollDamage) * mass / 2000.f);
  float top = block.F(H::kMaxFlatVelocity);
  if (block.U32(H::kIndex) != kHandlingIndexNoBoost && (block.U32(H::kHandlingFlags) & kHandlingFlagBoostTopSpeed))
    top *= 1.2f;
  // Derived from the flat velocity, not from the old maximum: 0.9 gives about 162, or about 194
  // with the 1.2 boost.
  block.SetF(H::kMaxVelocity, top / 0.00555556f);
}

const char* FirstInvalidHandlingField(const HandlingBlock& b) {
  const uint8_t gears = b.U8(H::kGears);
  if (gears < 1 || gears > 6) return "numberOfGears";
  if (!std::isfinite(b.F(H::kMass)) || !(b.F(H::kMass) > 0.f)) return "mass";
  if (b.U8(H::kPercentSubmerged) == 0) return "percentSubmerged";
  if (!std::isfinite(b.F(H::kTurnMass)) || !(b.F(H::kTurnMass) > 0.f)) return "turnMass";
  struct Finite {
    uint32_t off;
    const char* name;
  };
  static constexpr Finite kFinite[] = {
      {H::kMaxVelocity, "maxVelocity"},       {H::kMaxFlatVelocity, "maxFlatVelocity"},
      {H::kEngineAccel, "engineAcceleration"}, {H::kEngineInertia, "engineInertia"},
      {H::kBrakeDecel, "brakeDeceleration"},  {H::kTraction, "tractionMultiplier"},
  };
  // These need only be finite, so zero and negative values pass.
  for (const Finite& f : kFinite)
    if (!std::isfinite(b.F(f.off))) return f.name;
  return nullptr;
}

}  // namespace qv::gta
