// The production wiring of the handling overrides: SA:MP's pools and the
// setting handling_allow_suspension.
#include "core/settings/config.h"
#include "world/handling/handling_manager.h"

namespace qv::gta {
namespace {

bool AllowSuspensionSetting() { return qv::core::Config::Instance().GetBool("handling_allow_suspension", false); }

}  // namespace

// Built on first use, so no other file's static start-up can see it half made.
const HandlingDeps& ProductionHandlingDeps() {
  static const HandlingDeps deps{&ProductionSampLink(), &AllowSuspensionSetting};
  return deps;
}

HandlingManager& HandlingManager::Instance() {
  static HandlingManager manager;
  return manager;
}

void HandlingManagerInit() { HandlingManager::Instance().Init(); }
void HandlingManagerTick() { HandlingManager::Instance().Tick(); }
void HandlingManagerShutdown() { HandlingManager::Instance().RestoreAll(); }

}  // namespace qv::gta
