#pragma once
// Plain values of ours that the game reads by pointer or by value.
#include <cstdint>

namespace qv::gta {

// The game's three-float vector (x, y, z), 12 bytes.
struct GameVector {
  float x = 0.f;
  float y = 0.f;
  float z = 0.f;
  friend bool operator==(const GameVector& a, const GameVector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};
static_assert(sizeof(GameVector) == 12);

// The line-of-sight routine's hit record; we only hand it over zeroed.
struct GameHitRecord {
  uint8_t bytes[64] = {};
  friend bool operator==(const GameHitRecord&, const GameHitRecord&) = default;
};
static_assert(sizeof(GameHitRecord) == 64);

}  // namespace qv::gta
