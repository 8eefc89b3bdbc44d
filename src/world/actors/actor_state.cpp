/*
 * Turns a shoot decision into the fixed text used for logging; kNone and values outside the enum
 * give an empty string.
 */
#include "world/actors/actor_state.h"

namespace qv::gta {

const char* ShootDecisionText(ShootDecision d) {
  switch (d) {
    case ShootDecision::kNoValidTarget: return "NO_VALID_TARGET(event-fallback)";
    case ShootDecision::kTargetInVehicle: return "TARGET_IN_VEHICLE(shoot-at-pos)";
    case ShootDecision::kApplyArmedTask: return "APPLY_ARMED_TASK";
    default: return "";
  }
}

}  // namespace qv::gta
