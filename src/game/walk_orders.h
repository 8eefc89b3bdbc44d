#pragma once
// Walking orders for a game ped: two script opcodes and two hand-built tasks.
#include <cstdint>

namespace qv::gta {

// Script opcodes the walking orders run.
inline constexpr uint16_t kOpGoStraightToCoord = 0x05D3;
inline constexpr uint16_t kOpFollowPathToCoord = 0x05F5;
// Below this horizontal distance a walk goes straight; from it on, along the path.
inline constexpr float kStraightWalkLimit = 12.0f;

bool ApplyStraightToPoint(uint32_t ped, int32_t move, float x, float y, float z);
bool ApplyFollowPathToPoint(uint32_t ped, int32_t move, float x, float y, float z);
bool ApplyGoToPoint(uint32_t ped, int32_t move, float x, float y, float z, float radius);
bool ApplyFollowNodeRoute(uint32_t ped, int32_t move, float x, float y, float z, float radius);
bool ApplyActorWalkTo(uint32_t ped, int32_t move, float x, float y, float z, float radius);

}  // namespace qv::gta
