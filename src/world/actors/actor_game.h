#pragma once
// Small game reads and writes the actor steps share. Each tolerates a null or
// faulting object and falls back as stated.
#include <cstdint>

#include "game/game_types.h"

namespace qv::gta {

// Positions beyond this on any axis are outside the world.
inline constexpr float kWorldLimit = 20000.0f;
// Relayed velocities beyond this per axis (move-speed units) are not believed.
inline constexpr float kSyncVelocityLimit = 10.0f;

bool IsFiniteF(float v);
bool InWorld(float x, float y, float z);

// Position from the matrix, else the placement; false when unreadable.
bool EntityPosition(uint32_t entity, GameVector* out);

// The position a step read of its ped while the ped's copy was held: a step
// reads it up to three times, and it stays good while no game call has run
// and nothing was written through the copies (see WritesThroughCopies).
struct StepPosition {
  uint32_t ped = 0;  // none held
  uint32_t epoch = 0;
  uint32_t writes = 0;
  GameVector p{};
};
StepPosition HoldStepPosition(uint32_t ped, const GameVector& p);
// EntityPosition, answered by `step` where it still holds the entity's.
bool EntityPosition(uint32_t entity, GameVector* out, const StepPosition& step);
// Matrix translation (when there is a matrix) and placement, speed untouched.
void WriteEntityPosition(uint32_t entity, const GameVector& p);
void WriteMoveSpeed(uint32_t entity, const GameVector& v);
float ReadVehicleHealth(uint32_t vehicle);  // 0 when unreadable
// Autopilot mission byte and cruise speed byte to 0.
void ClearAutopilot(uint32_t vehicle);
void SetPedals(uint32_t vehicle, float gas, float brake);
// The ped's task manager flush, when it has an intelligence (guarded).
void FlushPedTasks(uint32_t ped);
// Deletes a game task through its virtual destructor (guarded).
void DeleteGameTask(uint32_t task);

inline float Dist2(const GameVector& a, const GameVector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
inline GameVector Vec(const float* v) { return {v[0], v[1], v[2]}; }
inline void Store(float* dst, const GameVector& v) {
  dst[0] = v.x;
  dst[1] = v.y;
  dst[2] = v.z;
}

}  // namespace qv::gta
