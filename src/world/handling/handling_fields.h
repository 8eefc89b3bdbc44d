#pragma once
// The handling fields of the wire, in the column order of the game's handling
// file, with where each lives in a 224-byte handling block and how a value
// from the server is clamped before it is stored.
#include <cstdint>

namespace qv::gta {

inline constexpr int kHandlingFieldCount = 35;
inline constexpr uint32_t kHandlingBlockBytes = 224;
inline constexpr int kFirstSuspensionField = 20;
inline constexpr int kLastSuspensionField = 26;

enum class HandlingType : uint8_t { kF32, kU8, kU32 };

enum class HandlingClamp : uint8_t {
  kRange,     // f32 into [lo, hi]; non-finite takes lo
  kIntRange,  // integer into [lo, hi]
  kOneOf,     // a byte only when it is one of `allowed`, else the field stays
  kNonZero,   // non-zero becomes 1
  kRaw,       // as sent (a byte field keeps the low byte)
  kIntIn,     // an integer stored only inside [lo, hi], else the field stays
  kFlags,     // a flag word stored only when every bit is in `knownBits`, else the field stays
};

// The animation groups the game's vehicle animation table holds; the stock
// handling data stays inside it and the game indexes the table without a check.
inline constexpr float kLastVehicleAnimGroup = 29.f;
// Model flags: the handling file defines all 32 bits.
inline constexpr uint32_t kKnownModelFlags = 0xFFFFFFFFu;
// Handling flags: the handling file defines the low 29 bits; the rest are
// never set by the game's own data.
inline constexpr uint32_t kKnownHandlingFlags = 0x1FFFFFFFu;

struct HandlingField {
  uint8_t id;
  uint16_t offset;
  HandlingType type;
  HandlingClamp clamp;
  float lo;
  float hi;
  const char* label;    // the name log lines use, nullptr where none is used
  const char* allowed;  // kOneOf only
  uint16_t alsoAt;      // a second offset that takes the same value (0: none)
  uint32_t knownBits = 0;  // kFlags only
};

// clang-format off
inline constexpr HandlingField kHandlingFields[kHandlingFieldCount] = {
  { 0, 0x04, HandlingType::kF32, HandlingClamp::kRange,    1.f,    50000.f,   "mass",          nullptr, 0 },
  { 1, 0x0C, HandlingType::kF32, HandlingClamp::kRange,    0.1f,   1000000.f, "turnMass",      nullptr, 0 },
  { 2, 0x10, HandlingType::kF32, HandlingClamp::kRange,    0.f,    100.f,     nullptr,         nullptr, 0 },
  { 3, 0x14, HandlingType::kF32, HandlingClamp::kRange,    -10.f,  10.f,      "comX",          nullptr, 0 },
  { 4, 0x18, HandlingType::kF32, HandlingClamp::kRange,    -10.f,  10.f,      "comY",          nullptr, 0 },
  { 5, 0x1C, HandlingType::kF32, HandlingClamp::kRange,    -10.f,  10.f,      "comZ",          nullptr, 0 },
  { 6, 0x20, HandlingType::kU8,  HandlingClamp::kIntRange, 1.f,    255.f,     nullptr,         nullptr, 0 },
  { 7, 0x28, HandlingType::kF32, HandlingClamp::kRange,    0.f,    20.f,      "traction",      nullptr, 0 },
  { 8, 0xA4, HandlingType::kF32, HandlingClamp::kRange,    0.f,    20.f,      nullptr,         nullptr, 0 },
  { 9, 0xA8, HandlingType::kF32, HandlingClamp::kRange,    0.f,    1.f,       nullptr,         nullptr, 0 },
  {10, 0x76, HandlingType::kU8,  HandlingClamp::kIntRange, 1.f,    6.f,       nullptr,         nullptr, 0 },
  {11, 0x84, HandlingType::kF32, HandlingClamp::kRange,    1.f,    1000.f,    nullptr,         nullptr, 0 },
  {12, 0x7C, HandlingType::kF32, HandlingClamp::kRange,    0.f,    100.f,     nullptr,         nullptr, 0 },
  {13, 0x80, HandlingType::kF32, HandlingClamp::kRange,    0.1f,   100.f,     nullptr,         nullptr, 0 },
  {14, 0x74, HandlingType::kU8,  HandlingClamp::kOneOf,    0.f,    0.f,       nullptr,         "FR4",   0 },
  {15, 0x75, HandlingType::kU8,  HandlingClamp::kOneOf,    0.f,    0.f,       nullptr,         "PDE",   0 },
  {16, 0x94, HandlingType::kF32, HandlingClamp::kRange,    0.f,    100.f,     nullptr,         nullptr, 0 },
  {17, 0x98, HandlingType::kF32, HandlingClamp::kRange,    0.f,    1.f,       nullptr,         nullptr, 0 },
  {18, 0x9C, HandlingType::kU8,  HandlingClamp::kNonZero,  0.f,    1.f,       nullptr,         nullptr, 0 },
  {19, 0xA0, HandlingType::kF32, HandlingClamp::kRange,    1.f,    90.f,      nullptr,         nullptr, 0 },
  {20, 0xAC, HandlingType::kF32, HandlingClamp::kRange,    0.01f,  100.f,     "suspForce",     nullptr, 0 },
  {21, 0xB0, HandlingType::kF32, HandlingClamp::kRange,    0.f,    100.f,     "suspDamp",      nullptr, 0 },
  {22, 0xB4, HandlingType::kF32, HandlingClamp::kRange,    0.f,    1000.f,    "suspHiSpdDamp", nullptr, 0 },
  {23, 0xB8, HandlingType::kF32, HandlingClamp::kRange,    -5.f,   5.f,       "suspUpper",     nullptr, 0 },
  {24, 0xBC, HandlingType::kF32, HandlingClamp::kRange,    -5.f,   5.f,       "suspLower",     nullptr, 0 },
  {25, 0xC0, HandlingType::kF32, HandlingClamp::kRange,    0.f,    5.f,       "suspBias",      nullptr, 0 },
  {26, 0xC4, HandlingType::kF32, HandlingClamp::kRange,    0.f,    5.f,       "suspAntiDive",  nullptr, 0 },
  {27, 0xD4, HandlingType::kF32, HandlingClamp::kRange,    -5.f,   5.f,       nullptr,         nullptr, 0 },
  {28, 0xC8, HandlingType::kF32, HandlingClamp::kRange,    0.f,    50.f,      "collDamage",    nullptr, 0 },
  {29, 0xD8, HandlingType::kU32, HandlingClamp::kRaw,      0.f,    0.f,       nullptr,         nullptr, 0 },
  {30, 0xCC, HandlingType::kU32, HandlingClamp::kFlags,    0.f,    0.f,       nullptr,         nullptr, 0,    kKnownModelFlags },
  {31, 0xD0, HandlingType::kU32, HandlingClamp::kFlags,    0.f,    0.f,       nullptr,         nullptr, 0x78, kKnownHandlingFlags },
  {32, 0xDC, HandlingType::kU8,  HandlingClamp::kIntRange, 0.f,    3.f,       nullptr,         nullptr, 0 },
  {33, 0xDD, HandlingType::kU8,  HandlingClamp::kIntRange, 0.f,    3.f,       nullptr,         nullptr, 0 },
  {34, 0xDE, HandlingType::kU8,  HandlingClamp::kIntIn,    0.f,    kLastVehicleAnimGroup, nullptr, nullptr, 0 },
};
// clang-format on

constexpr bool HandlingTableIsOrdered() {
  for (int i = 0; i < kHandlingFieldCount; ++i)
    if (kHandlingFields[i].id != i ||
        kHandlingFields[i].offset + (kHandlingFields[i].type == HandlingType::kU8 ? 1u : 4u) > kHandlingBlockBytes)
      return false;
  return true;
}
static_assert(HandlingTableIsOrdered(), "the table is indexed by field id and stays inside a block");

}  // namespace qv::gta
