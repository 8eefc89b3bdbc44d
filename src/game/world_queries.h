#pragma once
// Queries of the game world: nearest ped, models in use, ground height, the
// model the player looks at, and the on-foot restore.
#include <cstdint>

namespace qv::gta {

// Ground heights at or beyond these bounds are not trusted.
inline constexpr float kGroundZLow = -200.0f;
inline constexpr float kGroundZHigh = 2000.0f;
inline constexpr float kLookReach = 80.0f;

uint32_t FindNearestPed(const uint32_t* excluded, int excludedCount, float x, float y, float z, float radius);
bool IsPedModelInUse(uint32_t model);
// A live object of the game's object pool has this model, streamed in or not;
// also true above 0xFFFF or when the pool cannot be read.
bool IsObjectModelInUse(uint32_t model);
int32_t GetLookedAtModelId();
float FindGroundZ(float x, float y, float z);
void PedRestoreOnFootState(uint32_t ped);

}  // namespace qv::gta
