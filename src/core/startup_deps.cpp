// The outside pieces behind the start-up rows, as production runs them.
#include "core/config.h"
#include "core/game_version.h"
#include "core/hook_manager.h"
#include "core/idle_detour_check.h"
#include "core/lifecycle_gate.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/plugin_os.h"
#include "core/shutdown_steps.h"
#include "core/startup_steps.h"
#include "core/sys_time.h"

namespace qv::core {
namespace {

void OpenLog(const std::string& path) { Log::Instance().Open(path); }
void LoadConfig(const std::string& path) { Config::Instance().Load(path); }
void RecordOwnModule() {
  uintptr_t base = 0;
  uintptr_t end = 0;
  if (Os().ownModuleRange(&base, &end)) SetOwnModuleRange(base, end);
}
void MessageBox(const char* text, const char* caption) { Os().messageBox(text, caption); }
void SleepMs(uint32_t ms) { RealSysTime().sleepMs(ms); }
bool HookManagerInit() { return HookManager::Instance().Init(); }
bool Hook(uint32_t target, void* detour, void** trampoline) {
  return HookManager::Instance().Hook(reinterpret_cast<void*>(static_cast<uintptr_t>(target)), detour, trampoline);
}
bool RpcManagerInit() { return true; }  // the RPC manager joins here once it exists

constexpr StartupDeps kDeps{
    &Plugin::GetDataDir, &OpenLog,         &LoadConfig,       &GateStartupCheck, &RecordOwnModule,
    &GameVersionCheck,   &MessageBox,      &SleepMs,          &Plugin::ResolveSampDll,
    &HookManagerInit,    &Hook,            &Plugin::InstallExitProcessHook, &RpcManagerInit,
};

void RemoveAllHooks() { HookManager::Instance().RemoveAll(); }

constexpr ShutdownDeps kShutdownDeps{&RemoveAllHooks};

}  // namespace

const StartupDeps& ProductionStartupDeps() { return kDeps; }
const ShutdownDeps& ProductionShutdownDeps() { return kShutdownDeps; }

}  // namespace qv::core
