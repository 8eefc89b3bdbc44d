#pragma once
// The eight route slots; a route's owner is the actor whose routeSlot names it.
#include <cstdint>

#include "world/actors/route_curve.h"

namespace qv::gta {

inline constexpr int kDrivePathSlotCount = 8;

// Route flag bits.
inline constexpr uint8_t kRouteClosed = 0x01;      // only without keyed times
inline constexpr uint8_t kRouteSharp = 0x02;
inline constexpr uint8_t kRouteEase = 0x04;        // only without keyed times
inline constexpr uint8_t kRouteFollowGround = 0x08;
inline constexpr uint8_t kRouteKeepStatus = 0x10;

struct DrivePathSlot {
  uint8_t inUse = 0;
  uint16_t actorId = 0xFFFF;
  uint16_t vehicleId = 0xFFFF;
  RouteCurve curve;
  uint32_t times[kRouteMaxPoints] = {};
  int32_t timeCount = 0;
  uint32_t startTick = 0;
  uint32_t durationMs = 0;
  uint8_t flags = 0;
  uint8_t statusSaved = 0;
  uint8_t savedStatus = 0;
  uint32_t savedVehicle = 0;  // CVehicle*
  uint8_t groundMeasured = 0;
  float groundOffset = 0.f;
  uint32_t lastReportTick = 0;
  uint32_t vehicleSeenTick = 0;
};

// The process-wide slots, index 0..7.
DrivePathSlot* DrivePathSlots();

}  // namespace qv::gta
