// The outside pieces behind the start-up rows, as production runs them.
#include <mutex>
#include <shared_mutex>

#include "core/config.h"
#include "core/crash_probe.h"
#include "core/crash_reporter.h"
#include "core/discord_rpc.h"
#include "core/game_version.h"
#include "core/hook_manager.h"
#include "core/idle_detour_check.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/plugin_os.h"
#include "core/server_gate.h"
#include "core/shutdown_steps.h"
#include "core/startup_crt.h"
#include "core/startup_steps.h"
#include "core/sys_time.h"
#include "core/update_checker.h"
#include "core/watchdog.h"

namespace qv::core {
namespace {

// The tables below hold plain function addresses, so these wrappers look up each singleton only
// when called; building the tables constructs none of them.
void OpenLog(const std::string& path) { Log::Instance().Open(path); }
// The result of Load is dropped: after a failed first read, lookups give their callers' defaults
// and Config::EnsureLoaded can still try again.
void LoadConfig(const std::string& path) { Config::Instance().Load(path); }
bool ServerGateCheck() { return ServerGate::Instance().StartupCheck(); }
void RecordOwnModule() {
  uintptr_t base = 0;
  uintptr_t end = 0;
  // When the range cannot be had, SetOwnModuleRange is not called at all, rather than being given
  // 0 and 0.
  if (Os().ownModuleRange(&base, &end)) SetOwnModuleRange(base, end);
}
bool InstallCrashProbe(const std::string& logPath) { return CrashProbe::Instance().Install(logPath); }
bool StartWatchdog() {
  Watchdog& watchdog = Watchdog::Instance();
  // Set before Start, so the check is in place by the time the watchdog runs.
  watchdog.SetIdleDetourCheck(&Watchdog::CheckIdleDetour);
  return watchdog.Start();
}
void MessageBox(const char* text, const char* caption) { Os().messageBox(text, caption); }
void SleepMs(uint32_t ms) { RealSysTime().sleepMs(ms); }
void ApplyPendingUpdate() { UpdateChecker::Instance().ApplyPendingAtStart(); }
// A missing key counts as on. A present value is on only as "1", "true" or "yes", so "True" or
// "on" turns the check off.
bool UpdateCheckEnabled() { return Config::Instance().GetBool("update_check", true); }
std::string UpdateUrl() {
  Config& config = Config::Instance();
  // GetRaw takes no lock itself. The guard lives until the returned string has been built, so a
  // concurrent Load or Set cannot change the map during the lookup. Calling GetString in this
  // scope would lock the same mutex twice on one thread, which std::shared_mutex does not allow.
  std::shared_lock lock(config.Mutex());
  return config.GetRaw("update_url", kDefaultUpdateManifestUrl);
}
void StartUpdateCheck(const std::string& url) { UpdateChecker::Instance().StartCheck(url); }
void InstallCrashReporter(const std::string& dataDir) { CrashReporter::Instance().Install(dataDir); }
void InitPresence() { DiscordRpc::Instance().Init(); }
bool HookManagerInit() { return HookManager::Instance().Init(); }
bool Hook(uint32_t target, void* detour, void** trampoline) {
  // The 32-bit target is widened to pointer size and used as an absolute address; no module base
  // is added here.
  return HookManager::Instance().Hook(reinterpret_cast<void*>(static_cast<uintptr_t>(target)), detour, trampoline);
}
bool RpcManagerInit() { return true; }  // the RPC manager joins here once it exists

// Designated initialisers must follow the order in which StartupDeps declares its fields, so a new
// entry goes at its declared place.
constexpr StartupDeps kDeps{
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
    .resolveSampDll = &Plugin::ResolveSampDll,
    .hookManagerInit = &HookManagerInit,
    .hook = &Hook,
    .installExitProcessHook = &Plugin::InstallExitProcessHook,
    .rpcManagerInit = &RpcManagerInit,
};

void RemoveAllHooks() { HookManager::Instance().RemoveAll(); }
void StopPresence() { DiscordRpc::Instance().RequestStop(); }
// Writes on the calling thread, including a change the background writer is still holding back for
// its quiet spell. This overload has no time limit: it waits for a rewrite already under way to
// release the file.
void FlushSettings() { Config::Instance().Flush(); }

constexpr ShutdownDeps kShutdownDeps{
    .removeAllHooks = &RemoveAllHooks,
    .stopPresence = &StopPresence,
    .flushSettings = &FlushSettings,
};

}  // namespace

const StartupDeps& ProductionStartupDeps() { return kDeps; }
const ShutdownDeps& ProductionShutdownDeps() { return kShutdownDeps; }

}  // namespace qv::core
