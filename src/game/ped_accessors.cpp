/*
 * Reads and writes the heading, position and movement state of peds and vehicles at their game
 * addresses. A ped stores its rotation a quarter turn below the heading used here, so
 * SetPedHeading subtracts it, GetPedHeading adds it back, and TurnPedTowards works through both.
 * Where an entity has a matrix, its rows are rewritten too. Getters preset their fallback before
 * the guarded access, so a fault simply leaves it in place.
 */
#include "game/ped_accessors.h"

#include <cmath>

#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

constexpr float kHeadingPi = 3.14159265358979f;
constexpr float kHeadingHalfPi = kHeadingPi / 2;

// Writes the three rows of an upright matrix facing `angle`.
void WriteHeadingRows(uint32_t matrix, float angle) {
  // At angle 0 forward is (1, 0, 0) and right is (0, -1, 0), so angles count from +x towards +y.
  const float c = std::cos(angle), s = std::sin(angle);
  WriteGame(matrix + L::kMatrixRight, GameVector{s, -c, 0.f});
  WriteGame(matrix + L::kMatrixForward, GameVector{c, s, 0.f});
  WriteGame(matrix + L::kMatrixUp, GameVector{0.f, 0.f, 1.f});
}

float Length(const GameVector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
GameVector Scale(const GameVector& v, float k) { return {v.x * k, v.y * k, v.z * k}; }
GameVector Cross(const GameVector& a, const GameVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

int32_t GetPedScriptHandle(uint32_t ped) { return ped ? routines::kGetPedRef(ped) : 0; }

float GetEntityHeading(uint32_t entity) {
  if (entity == 0) return 0.f;
  float h = 0.f;
  AccessGame([&] { h = ReadEntityHeading(entity); });
  return h;
}

void SetEntityPosition(uint32_t entity, float x, float y, float z) {
  if (entity == 0) return;
  const GameVector p{x, y, z};
  // The matrix is optional: an unreadable or null pointer skips it, while the inline placement is
  // written either way.
  const uint32_t matrix = Mem().ReadOrInline<uint32_t>(entity + L::kEntityMatrix, 0);
  if (matrix) Mem().WriteValue(matrix + L::kMatrixPos, p);
  Mem().WriteValue(entity + L::kEntityPlacement, p);
  // Zeroes the move speed, so the entity does not carry its old velocity on from the new place.
  Mem().WriteValue(entity + L::kPhysicalMoveSpeed, GameVector{});
}

void SetPedHeading(uint32_t ped, float angle) {
  if (ped == 0) return;
  AccessGame([&] {
    // Current and target rotation get the same value, so no turn is left between them; an angle of
    // pi/2 stores 0 in both.
    WriteGame<float>(ped + L::kPedCurrentRotation, angle - kHeadingHalfPi);
    WriteGame<float>(ped + L::kPedTargetRotation, angle - kHeadingHalfPi);
    const uint32_t matrix = ReadGameInline<uint32_t>(ped + L::kEntityMatrix);
    if (matrix) WriteHeadingRows(matrix, angle);
  });
}

// Leaves *angle untouched on failure. The result is not wrapped: a stored rotation of pi comes
// back as 3*pi/2.
bool GetPedHeading(uint32_t ped, float* angle) {
  if (ped == 0 || !angle) return false;
  float rotation = 0.f;
  if (!AccessGame([&] { rotation = ReadGameInline<float>(ped + L::kPedCurrentRotation); })) return false;
  *angle = rotation + kHeadingHalfPi;
  return true;
}

bool IsPedMoving(uint32_t ped) {
  const int32_t state = GetPedMoveState(ped);
  // A null ped or a failed read gives -1, which falls outside the range and counts as not moving.
  return state >= 4 && state <= 7;
}

int32_t GetPedMoveState(uint32_t ped) {
  if (ped == 0) return -1;
  int32_t state = -1;
  AccessGame([&] { state = ReadGameInline<int32_t>(ped + L::kPedMoveState); });
  return state;
}

void StopPed(uint32_t ped) {
  if (ped == 0) return;
  RunGuarded([&] {
    WriteGame<uint32_t>(ped + L::kPedMoveState, 1);
    routines::kPedRestartLocomotion(ped);
  });
}

// Makes one step of a turn, at most largestTurn radians, so a caller repeats it until the ped
// faces the point.
void TurnPedTowards(uint32_t ped, float x, float y, float largestTurn) {
  if (ped == 0) return;
  GameVector p;
  if (!AccessGame([&] { p = ReadEntityPosition(ped); })) return;
  const float dx = x - p.x, dy = y - p.y;
  // Within 0.001 units of the point the direction is mostly rounding noise, so the ped keeps its
  // heading.
  if (dx * dx + dy * dy < 1.0e-6f) return;
  const float target = std::atan2(dy, dx);
  float current = 0.f;
  if (!GetPedHeading(ped, &current)) {
    // Without a current heading there is no difference to limit, so the whole turn is made at
    // once.
    SetPedHeading(ped, target);
    return;
  }
  // Takes the short way round: from -3.0 to 3.0 the raw 6.0 becomes about -0.283, and a
  // largestTurn of 0.1 then gives -3.1.
  float diff = std::remainder(target - current, 2 * kHeadingPi);  // wrapped to [-pi, pi]
  if (diff > -kTurnDeadZone && diff < kTurnDeadZone) return;
  if (diff > largestTurn) diff = largestTurn;
  if (diff < -largestTurn) diff = -largestTurn;
  SetPedHeading(ped, current + diff);
}

// Also levels the vehicle, since the rows written are upright ones; without a matrix nothing
// changes.
void SetVehicleHeading(uint32_t vehicle, float angle) {
  if (vehicle == 0) return;
  AccessGame([&] {
    const uint32_t matrix = ReadGameInline<uint32_t>(vehicle + L::kEntityMatrix);
    if (matrix) WriteHeadingRows(matrix, angle);
  });
}

void SetVehicleOrientation(uint32_t vehicle, const GameVector& forward, const GameVector& up) {
  if (vehicle == 0) return;
  const float fl = Length(forward);
  // The negated test refuses a NaN length as well, which `fl < 0.001f` would let through.
  if (!(fl >= 0.001f)) return;
  const GameVector f = Scale(forward, 1.f / fl);
  const float along = up.x * f.x + up.y * f.y + up.z * f.z;
  // Removes the part of `up` that lies along f: with f (1, 0, 0), an up of (1, 0, 1) becomes (0,
  // 0, 1).
  GameVector u{up.x - along * f.x, up.y - along * f.y, up.z - along * f.z};
  const float ul = Length(u);
  u = ul < 0.001f ? GameVector{0.f, 0.f, 1.f} : Scale(u, 1.f / ul);
  // The operand order matters: (1, 0, 0) x (0, 0, 1) gives (0, -1, 0), the same right row
  // WriteHeadingRows writes at angle 0.
  const GameVector r = Cross(f, u);
  AccessGame([&] {
    const uint32_t matrix = ReadGameInline<uint32_t>(vehicle + L::kEntityMatrix);
    if (!matrix) return;
    WriteGame(matrix + L::kMatrixRight, r);
    WriteGame(matrix + L::kMatrixForward, f);
    WriteGame(matrix + L::kMatrixUp, u);
  });
}

bool IsPedInThisVehicle(uint32_t ped, uint32_t vehicle) {
  if (ped == 0 || !IsValidEntity(vehicle)) return false;
  bool held = false;
  AccessGame([&] { held = VehicleHoldsPed(vehicle, ped); });
  return held;
}

}  // namespace qv::gta
