/*
 * Gives a ped vehicle orders by three different routes. Getting in runs a script opcode on script
 * handles, sitting as a driver builds a game task and puts it on the ped, and driving to a point
 * calls the game's routine on the vehicle the ped is linked to. That last order takes no vehicle
 * argument, so the ped's vehicle pointer must already be set. True means the order was handed
 * over, not that it has been carried out.
 */
#include "game/vehicle_orders.h"

#include <cmath>

#include "core/log/log.h"
#include "game/ped_accessors.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/script_command.h"
#include "game/task_pool.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::platform::Mem;

namespace {
constexpr uint32_t kCarDriveTaskSize = 96;
constexpr int32_t kCarDriveTaskSlot = 2;
// A vehicle slower than this (squared move speed) counts as standing.
constexpr float kStandingSpeedSq = 1.0000001f;
}  // namespace

PairLogTable& CarDrivePairs() {
  static PairLogTable table;
  return table;
}

bool ApplyEnterCarTask(uint32_t ped, uint32_t vehicle, int32_t seat) {
  if (ped == 0 || vehicle == 0) return false;
  const int32_t pedRef = routines::kGetPedRef(ped);
  const int32_t vehRef = routines::kGetVehicleRef(vehicle);
  if (pedRef == 0 || vehRef == 0) {
    LogF(kLogWrn, "GTA: ApplyEnterCarTask - no script handle (ped=%p ref=%d, veh=%p ref=%d)", AsPtr(ped), pedRef,
         AsPtr(vehicle), vehRef);
    return false;
  }
  // Seat 0 or below means the driver. Passenger seats count from 1 here and are sent one lower, so
  // seat 1 goes out as 0.
  const bool driver = seat <= 0;
  const int32_t values[4] = {pedRef, vehRef, kEnterCarTimeLimitMs, seat - 1};
  // The driver's command takes only the first three values, so the seat value is not sent with it.
  const bool ran = driver ? RunScriptCommand(kOpEnterCarAsDriver, values, 3, nullptr, nullptr)
                          : RunScriptCommand(kOpEnterCarAsPassenger, values, 4, nullptr, nullptr);
  if (!ran) return false;
  LogF(kLogInf, "GTA: EnterCar via opcode %s ped=%p(ref %d) veh=%p(ref %d) seat=%d", driver ? "05CB" : "05CA",
       AsPtr(ped), pedRef, AsPtr(vehicle), vehRef, seat);
  return true;
}

bool ApplyCarDriveTask(uint32_t ped, uint32_t vehicle) {
  // The task manager is checked before allocating, so a ped without one uses up no task.
  if (ped == 0 || vehicle == 0 || PedTaskManager(ped) == 0) return false;
  const uint32_t task = AllocGameTask(kCarDriveTaskSize);
  if (task == 0) return false;
  // The constructor has to fill the task before SetTaskGuarded hands it to the game.
  routines::kCarDriveCtor(task, vehicle, 0, 0);
  if (!SetTaskGuarded(ped, task, kCarDriveTaskSlot, "ApplyCarDriveTask")) return false;
  PairLogTable& pairs = CarDrivePairs();
  // The logged number counts calls for all pairs together, not for this pair alone.
  if (LogOncePerPair(ped, vehicle, pairs))
    LogF(kLogInf, "GTA: CarDriveTask ped=%p veh=%p (#%u; opakovana zadani stejne dvojice se nelogujou)", AsPtr(ped),
         AsPtr(vehicle), pairs.calls);
  return true;
}

bool ApplyDriveToPoint(uint32_t ped, int32_t style, float x, float y, float z, float speed) {
  if (ped == 0) return false;
  // An unreadable vehicle pointer gives 0 and is treated like a ped on foot.
  const uint32_t vehicle = Mem().ReadOrInline<uint32_t>(ped + L::kPedVehicle, 0);
  if (vehicle == 0) {
    LogF(kLogWrn, "GTA: ApplyDriveToPoint - ped not in vehicle");
    return false;
  }
  GameVector pos, move;
  float heading = 0.f;
  const bool read = qv::platform::RunGuarded([&] {
    pos = ReadEntityPosition(vehicle);
    move = ReadGameInline<GameVector>(vehicle + L::kPhysicalMoveSpeed);
    heading = ReadEntityHeading(vehicle);
  });
  const float dx = x - pos.x, dy = y - pos.y;
  const float dist = std::hypot(dx, dy);
  // After a failed read the position and heading cannot be relied on, so the turn is skipped but
  // the order still goes out. The distance test also keeps the divisions below away from zero.
  if (read && move.x * move.x + move.y * move.y + move.z * move.z < kStandingSpeedSq && dist > 1.0f) {
    // Cosine of the angle between facing and target, negative beyond 90 degrees: heading 0 with
    // the target straight behind gives -1.
    const float dot = std::cos(heading) * (dx / dist) + std::sin(heading) * (dy / dist);
    if (dot < 0.f) {
      // Turned away, the car would set off in reverse.
      SetVehicleHeading(vehicle, std::atan2(dy, dx));
      LogF(kLogInf,
           "GTA: DriveToPoint - vuz stal otoceny pryc od cile, natocen k nemu (jinak by se rozjizdel couvanim)");
    }
  }
  const GameVector target{x, y, z};
  routines::kDriveToCoors(vehicle, target, style, 0);
  // NaN and negatives drive at 0.
  const uint32_t cruise = speed > 0.f ? static_cast<uint32_t>(speed < 255.f ? speed : 255.f) : 0u;
  // The cap at 255 keeps this narrowing from wrapping: 300 is stored as 255, not 44. Writing after
  // kDriveToCoors makes this speed hold whatever that call stores.
  Mem().WriteValue<uint8_t>(vehicle + L::kVehicleCruiseSpeed, static_cast<uint8_t>(cruise));
  LogF(kLogInf, "GTA: DriveToPoint ped=%p veh=%p (%.1f, %.1f, %.1f) spd=%u", AsPtr(ped), AsPtr(vehicle), x, y, z,
       cruise);
  return true;
}

}  // namespace qv::gta
