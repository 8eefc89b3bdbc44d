#pragma once
// A handling block as plain bytes of ours, and the pure steps done on it:
// writing a field with its clamp, the conversion back to file units, and the
// range check before and after the game's conversion.
#include <cstdint>
#include <cstring>

#include "world/handling/handling_fields.h"

namespace qv::gta {

namespace handling_offsets {
inline constexpr uint32_t kIndex = 0x00;  // u32 handling index
inline constexpr uint32_t kMass = 0x04;
inline constexpr uint32_t kTurnMass = 0x0C;
inline constexpr uint32_t kCentreOfMass = 0x14;
inline constexpr uint32_t kPercentSubmerged = 0x20;
inline constexpr uint32_t kBuoyancy = 0x24;
inline constexpr uint32_t kTraction = 0x28;
inline constexpr uint32_t kDriveType = 0x74;
inline constexpr uint32_t kGears = 0x76;
inline constexpr uint32_t kEngineAccel = 0x7C;
inline constexpr uint32_t kEngineInertia = 0x80;
inline constexpr uint32_t kMaxVelocity = 0x84;
inline constexpr uint32_t kMaxFlatVelocity = 0x88;
inline constexpr uint32_t kMaxRevVelocity = 0x8C;
inline constexpr uint32_t kBrakeDecel = 0x94;
inline constexpr uint32_t kCollDamage = 0xC8;
inline constexpr uint32_t kHandlingFlags = 0xD0;
}  // namespace handling_offsets

// The game's conversion of this index keeps its top speed as it is.
inline constexpr uint32_t kHandlingIndexNoBoost = 0x29;
inline constexpr uint32_t kHandlingFlagBoostTopSpeed = 0x1000000;
inline constexpr uint8_t kMaxConvertibleGears = 5;

struct HandlingBlock {
  uint8_t bytes[kHandlingBlockBytes] = {};

  float F(uint32_t off) const { return Get<float>(off); }
  void SetF(uint32_t off, float v) { Set(off, v); }
  uint32_t U32(uint32_t off) const { return Get<uint32_t>(off); }
  uint8_t U8(uint32_t off) const { return bytes[off]; }
  void SetU8(uint32_t off, uint8_t v) { bytes[off] = v; }

  template <class T>
  T Get(uint32_t off) const {
    T v;
    std::memcpy(&v, bytes + off, sizeof v);
    return v;
  }
  template <class T>
  void Set(uint32_t off, T v) {
    std::memcpy(bytes + off, &v, sizeof v);
  }
};

// Writes one wire value (raw u32: a float's bits for float fields) with the
// field's clamp. Ids outside the table do nothing.
void SetHandlingField(HandlingBlock& block, int id, uint32_t raw);

// The inverse of the game's conversion for the fields it changes.
void HandlingToFileUnits(HandlingBlock& block);

// Nullptr when the block is fit for the game, else the first failing field.
const char* FirstInvalidHandlingField(const HandlingBlock& block);

}  // namespace qv::gta
