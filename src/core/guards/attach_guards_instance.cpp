// The process-wide guards, bound to the process's hook manager and pool enlarger.
#include "core/guards/attach_guards.h"
#include "core/hooks/hook_manager.h"
#include "core/pool/vehicle_pool_enlarger.h"

namespace qv::core {

AttachGuards& AttachGuards::Instance() {
  static AttachGuards guards({&HookManager::Instance(), &VehiclePoolEnlarger::Instance()});
  return guards;
}

}  // namespace qv::core
