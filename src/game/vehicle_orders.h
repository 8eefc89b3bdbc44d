#pragma once
// Vehicle orders for a game ped: getting in, sitting as a driver, driving to a point.
#include <cstdint>

#include "game/pair_log.h"

namespace qv::gta {

inline constexpr uint16_t kOpEnterCarAsDriver = 0x05CB;
inline constexpr uint16_t kOpEnterCarAsPassenger = 0x05CA;
inline constexpr int32_t kEnterCarTimeLimitMs = 8000;

bool ApplyEnterCarTask(uint32_t ped, uint32_t vehicle, int32_t seat);
bool ApplyCarDriveTask(uint32_t ped, uint32_t vehicle);
bool ApplyDriveToPoint(uint32_t ped, int32_t style, float x, float y, float z, float speed);

// The pair table of ApplyCarDriveTask's log line.
PairLogTable& CarDrivePairs();

}  // namespace qv::gta
