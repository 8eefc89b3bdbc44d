// The process-wide enlarger, bound to the platform's host (game allocator,
// thread hold, sleep) and to the process log.
#include "core/pool/vehicle_pool_enlarger.h"

namespace qv::core {

VehiclePoolEnlarger& VehiclePoolEnlarger::Instance() {
  static VehiclePoolEnlarger enlarger({&DefaultPoolEnlargerHost(), &ProcessLog()});
  return enlarger;
}

}  // namespace qv::core
