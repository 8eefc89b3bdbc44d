// The outside pieces behind the start-up rows, as production runs them.
#include <mutex>
#include <shared_mutex>

#include "core/settings/config.h"
#include "core/crash/crash_probe.h"
#include "core/crash/crash_reporter.h"
#include "core/presence/discord_rpc.h"
#include "core/lifecycle/game_version.h"
#include "core/hooks/hook_manager.h"
#include "core/frame/idle_detour_check.h"
#include "core/log/log.h"
#include "plugin/exit_process_hook.h"
#include "plugin/plugin.h"
#include "plugin/samp_dll_lookup.h"
#include "platform/os_env.h"
#include "core/gate/server_gate.h"
#include "plugin/shutdown_steps.h"
#include "plugin/startup_crt.h"
#include "plugin/startup_steps.h"
#include "core/updater/update_checker.h"
#include "core/watchdog/watchdog.h"
#include "network/rpc/rpc_manager.h"

namespace qv::core {
namespace {

// The functions here turn singleton methods into plain function pointers, the form the dependency
// tables hold. The start-up and shutdown rows then never name these singletons for the calls
// concerned.
void OpenLog(const std::string& path) { Log::Instance().Open(path); }
void LoadConfig(const std::string& path) { Config::Instance().Load(path); }
bool ServerGateCheck() { return ServerGate::Instance().StartupCheck(); }
// Records the range only when the platform could determine it; after a failed lookup
// SetOwnModuleRange is not called at all, so no zero range is stored from here.
void RecordOwnModule() {
  uintptr_t base = 0;
  uintptr_t end = 0;
  if (platform::Os().OwnModuleRange(&base, &end)) SetOwnModuleRange(base, end);
}
bool InstallCrashProbe(const std::string& logPath) { return CrashProbe::Instance().Install(logPath); }
bool StartWatchdog() {
  Watchdog& watchdog = Watchdog::Instance();
  // Set before Start, so the watchdog thread has the check from its very first pass.
  watchdog.SetIdleDetourCheck(&Watchdog::CheckIdleDetour);
  return watchdog.Start();
}
// The text comes first and the caption second, the same order in which ErrorBox takes them.
void MessageBox(const char* text, const char* caption) { platform::Os().ErrorBox(text, caption); }
void SleepMs(uint32_t ms) { platform::Os().SleepMs(ms); }
void ApplyPendingUpdate() { UpdateChecker::Instance().ApplyPendingAtStart(); }
// Counts as on when the key is missing, so only an explicit setting turns the check off.
bool UpdateCheckEnabled() { return Config::Instance().GetBool("update_check", true); }
std::string UpdateUrl() { return UpdateChecker::Instance().ManifestUrl(); }
void StartUpdateCheck(const std::string& url) { UpdateChecker::Instance().StartCheck(url); }
void InstallCrashReporter(const std::string& dataDir) { CrashReporter::Instance().Install(dataDir); }
void InitPresence() { DiscordRpc::Instance().Init(); }
bool HookManagerInit() { return HookManager::Instance().Init(); }
// Takes effect at once and reports through HookResult; the Idle row tests its ok() before it
// trusts the hook.
HookResult Hook(const HookSite& site) { return HookManager::Instance().Install(site); }
bool RpcManagerInit() { return qv::network::RpcManager::Instance().Init(); }

// A constant table of function pointers, so it needs no construction at run time. Designated
// initialisers have to follow the order in which StartupDeps declares its members; a new entry
// goes in the matching place.
constexpr StartupDeps kStartupDeps{
    .getDataDir = &Plugin::GetDataDir,
    .openLog = &OpenLog,
    .loadConfig = &LoadConfig,
    .serverGate = &ServerGateCheck,
    .recordOwnModule = &RecordOwnModule,
    .installCrashProbe = &InstallCrashProbe,
    .startWatchdog = &StartWatchdog,
    .gameVersionCheck = &GameVersionCheck,
    .messageBox = &MessageBox,
    .sleepMs = &SleepMs,
    .applyPendingUpdate = &ApplyPendingUpdate,
    .updateCheckEnabled = &UpdateCheckEnabled,
    .updateUrl = &UpdateUrl,
    .startUpdateCheck = &StartUpdateCheck,
    .installCrtHandler = &InstallCrtInvalidParameterHandler,
    .installCrashReporter = &InstallCrashReporter,
    .initPresence = &InitPresence,
    .resolveSampDll = &ResolveSampDll,
    .hookManagerInit = &HookManagerInit,
    .hook = &Hook,
    .installExitProcessHook = &InstallExitProcessHook,
    .rpcManagerInit = &RpcManagerInit,
};

// Covers the hooks held by the HookManager; the Direct3D, RakNet and chat hooks have removal calls
// of their own in the shutdown rows.
void RemoveAllHooks() { HookManager::Instance().RemoveAll(); }
void StopPresence() { DiscordRpc::Instance().RequestStop(); }
// Called after the component rows, so a setting changed during the teardown is still included.
void FlushSettings() { Config::Instance().Flush(); }

constexpr ShutdownDeps kShutdownDeps{
    .removeAllHooks = &RemoveAllHooks,
    .stopPresence = &StopPresence,
    .flushSettings = &FlushSettings,
};

}  // namespace

// Both getters return references to constants with static storage, so a run record may hold them
// without copying.
const StartupDeps& ProductionStartupDeps() { return kStartupDeps; }
const ShutdownDeps& ProductionShutdownDeps() { return kShutdownDeps; }

}  // namespace qv::core
