/*
 * Sums up in one line where a ped stands relative to the ground and what state, vehicle and speed
 * it has. The values are gathered under one guard and printed at the end, so a failed read
 * replaces the whole line with a short fault text. Unlike the move pipe line, ped 0 gets a text of
 * its own.
 */
#include <cstdio>

#include "world/actors/ped_text.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/world_queries.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;

void FormatPedStateLine(uint32_t ped, char* out) {
  if (!out) return;
  if (ped == 0) {
    std::snprintf(out, kPedStateLineSize, "no-ped");
    return;
  }
  const bool ran = qv::platform::RunGuarded([&] {
    const uint16_t model = ReadGame<uint16_t>(ped + L::kEntityModel);
    const uint32_t flags = ReadGame<uint32_t>(ped + L::kEntityFlags);
    // Read without a null test: a ped without a matrix is a fault.
    const GameVector pos = ReadGameVector(ReadGame<uint32_t>(ped + L::kEntityMatrix) + L::kMatrixPos);
    // The ground is searched from the ped's own position, and dz is the height above it: z 13.5
    // over ground 12.5 prints +1.00.
    const float ground = FindGroundZ(pos.x, pos.y, pos.z);
    const uint32_t state = ReadGame<uint32_t>(ped + L::kPedState);
    const uint32_t moveState = ReadGame<uint32_t>(ped + L::kPedMoveState);
    const uint32_t inVehicle = ReadGame<uint8_t>(ped + L::kPedInVehicleByte) & 1u;
    const uint32_t vehicle = ReadGame<uint32_t>(ped + L::kPedVehicle);
    const GameVector speed = ReadGameVector(ped + L::kPhysicalMoveSpeed);
    // Bits 0, 2 and 3 of the entity flags are spelled out: 0x05 shows coll=1 static=1 contacted=0.
    std::snprintf(out, kPedStateLineSize,
                  "model=%u entFlags=0x%08X (coll=%u static=%u contacted=%u) groundZ=%.2f dz=%+.2f pedState=%u "
                  "moveState=%u inVeh=%u myVeh=%p spd=(%.3f %.3f %.3f)",
                  unsigned{model}, flags, flags & 1u, (flags >> 2) & 1u, (flags >> 3) & 1u, ground, pos.z - ground,
                  state, moveState, inVehicle, AsPtr(vehicle), speed.x, speed.y, speed.z);
  });
  if (!ran) std::snprintf(out, kPedStateLineSize, "phys-read-faulted");
}

}  // namespace qv::gta
