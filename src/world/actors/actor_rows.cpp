// The production rows of the actor frame: vehicles, combat and the
// civilian-ped hook.
#include "world/actors/actor_combat.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_vehicles.h"
#include "world/actors/civ_ped_hook.h"

namespace qv::gta {

const ActorRows& ProductionActorRows() {
  static constexpr ActorRows rows{
      .civPedHookInstall = &CivPedHookInstall,
      .applyActorState = &ApplyActorState,
      .updateExitVehicle = &UpdateExitVehicle,
      .updateEnterVehicle = &UpdateEnterVehicle,
      .ejectPedFromVehicleClean = &EjectPedFromVehicleClean,
      .driverBlock = &DriverBlock,
      .passengerBlock = &PassengerBlock,
      .resolveTargetPed = &ResolveRecordTarget,
      .updateDriveBy = &UpdateDriveBy,
      .shootStep = &ShootStep,
  };
  return rows;
}

}  // namespace qv::gta
