// Installing the attach-time detours, and the start-up report of what the
// attach did (the log is not open while they are installed).
#include "core/guards/attach_guards.h"
#include "core/hooks/hook_manager.h"
#include "core/log/log.h"
#include "core/pool/vehicle_pool_enlarger.h"

namespace qv::core {

// Looks the site up in the AttachHookSites table and installs it through the hook manager. An
// index outside the table gives false before sites[site] is read, so callers see it as an ordinary
// failed install.
bool AttachGuards::InstallSite(size_t site) {
  size_t count = 0;
  const HookSite* sites = AttachHookSites(&count);
  if (site >= count) return false;
  return deps_.hooks->Install(sites[site]).ok();
}

bool AttachGuards::InstallLineFix() {
  const bool ok = InstallSite(kSiteLineFix);
  // The outcome is kept rather than logged, because the log is not open yet; LogLineFixOutcome
  // turns it into a line later.
  lineFixStatus_.store(ok ? kLineFixHooked : kLineFixHookFailed, std::memory_order_release);
  return ok;
}

bool AttachGuards::InstallVehicleStructGuards() {
  // Both installs run before the results are combined. Written as one && expression, a failed
  // first install would skip the second.
  const bool dummy = InstallSite(kSiteStructDummy);
  const bool hier = InstallSite(kSiteStructHier);
  return dummy && hier;
}

bool AttachGuards::InstallNullObjectGuard() { return InstallSite(kSiteNullObject); }

void AttachGuards::LogLineFixOutcome() {
  switch (LineFixStatus()) {
    case kLineFixHooked:
      LogF(kLogInf, "Plugin: LoadVehicleObject Win11-24H2 wheel-scale fix installed");
      break;
    case kLineFixHookFailed:
      LogF(kLogWrn, "Plugin: LoadVehicleObject wheel-scale fix hook FAILED");
      break;
    default:
      // Any other status means no install outcome was stored, so there is nothing to report.
      break;
  }
}

void AttachGuards::LogPoolOutcome() {
  switch (deps_.pool->Status()) {
    case kPoolEnlarged:
      LogF(kLogInf, "Plugin: CVehicleStructure pool enlarged to 1024 slots");
      break;
    case kPoolAllocFailed:
      LogF(kLogWrn, "%s", PoolFailLine(VehiclePoolEnlarger::Instance().FailReason()));
      break;
    case kPoolAlreadyLarge:
      LogF(kLogInf, "Plugin: CVehicleStructure pool already >= 1024");
      break;
    case kPoolInUse:
      LogF(kLogWrn, "Plugin: CVehicleStructure pool grow - missed window (already in use)");
      break;
    case kPoolNeverAppeared:
      LogF(kLogWrn, "Plugin: CVehicleStructure pool grow - pool never appeared");
      break;
    default:
      // Every status without its own case is reported as still pending, at information level.
      LogF(kLogInf, "Plugin: CVehicleStructure pool grow pending (poll running)");
      break;
  }
}

}  // namespace qv::core
