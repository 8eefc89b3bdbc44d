#pragma once
// The start-up order of the plug-in as data: the start-up thread walks these
// rows; a row returning false stops start-up with everything so far left in
// place. Components not built yet stand here as no-op rows.
#include <cstdint>
#include <span>
#include <string>

#include "core/frame/frame_dispatch.h"
#include "plugin/order_row.h"
#include "core/hooks/hook_site.h"
#include "plugin/plugin_state.h"

namespace qv::core {

// The outside pieces the start-up rows call, so a test can drive the real
// rows. Production binds ProductionStartupDeps().
struct StartupDeps {
  std::string (*getDataDir)();
  void (*openLog)(const std::string& path);
  void (*loadConfig)(const std::string& path);
  bool (*serverGate)();  // logs its verdict; false refuses
  void (*recordOwnModule)();
  bool (*installCrashProbe)(const std::string& logPath);  // false: not installed
  bool (*startWatchdog)();  // binds the Idle-detour check, then starts the thread
  bool (*gameVersionCheck)();
  void (*messageBox)(const char* text, const char* caption);
  void (*sleepMs)(uint32_t ms);
  void (*applyPendingUpdate)();
  bool (*updateCheckEnabled)();
  std::string (*updateUrl)();  // update_url, read through the updater's settings
  void (*startUpdateCheck)(const std::string& url);
  void (*installCrtHandler)();
  void (*installCrashReporter)(const std::string& dataDir);
  void (*initPresence)();
  bool (*resolveSampDll)();
  bool (*hookManagerInit)();
  // Installs the site's detour; the trampoline is stored before it can run.
  HookResult (*hook)(const HookSite& site);
  void (*installExitProcessHook)();
  bool (*rpcManagerInit)();
};
const StartupDeps& ProductionStartupDeps();

struct StartupRun {
  PluginState& state;
  const StartupDeps& deps;
  std::string dataDir;  // the data folder, from row 1 on
  // Every call into another component runs under it; a fault ends that call.
  StageGuard guard = &GuardStage;
};

// The rows in the order they run (by RunRows; a row returning false stops
// start-up). The Direct3D retry and its status line
// (numbers 6 and 8) run after the game version check: nothing is hooked into
// Direct3D on a game build the plug-in refuses.
std::span<const OrderRow<StartupRun>> StartupSteps();

// The managers' Init, in order (start-up row 22), labelled by component.
std::span<const OrderRow<StartupRun>> ManagerInitTable();

// Texts of the version refusal.
inline constexpr const char kUnsupportedVersionText[] =
    "RE Vozadu requires GTA:SA version 1.0 US.\nEU and v1.1 versions are not supported.";
inline constexpr const char kUnsupportedVersionCaption[] = "RE Vozadu - Unsupported GTA Version";

}  // namespace qv::core
