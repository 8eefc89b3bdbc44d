/*
 * Brings the plug-in up as an ordered table: folder, log and settings first, then the checks that
 * may refuse the start, the early fixes, samp.dll, the hooks, the managers and finally the RPC
 * manager. Rows share a StartupRun, which carries the data folder, the plug-in state, the
 * dependencies and the fault guard. A row returning false ends the start-up; most component calls
 * go through Call instead, which logs a fault and carries on. The managers have a nested table,
 * run by one row of the main one.
 */
#include "plugin/startup_steps.h"

#include <cstring>

#include "assets/asset_entry_points.h"
#include "assets/rw/door_offset_guard.h"
#include "assets/rw/rw_layer.h"
#include "core/guards/attach_guards.h"
#include "core/pool/vehicle_struct_pool_patch.h"
#include "platform/build_info.h"
#include "plugin/audio_rows.h"
#include "plugin/capture_rows.h"
#include "plugin/detach_note.h"
#include "core/frame/frame_dispatch.h"
#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/loadscreen_wiring.h"
#include "plugin/wiring/nui_wiring.h"
#include "plugin/wiring/samp_fixes_wiring.h"
#include "plugin/wiring/world_screen_wiring.h"
#include "plugin/guarded_call.h"
#include "core/frame/idle_entry.h"
#include "core/lifecycle/data_paths.h"
#include "core/log/log.h"
#include "core/checkpoint/checkpoint_proxy.h"
#include "core/settings/config.h"
#include "fixes/bike_fork/bike_fork_fix.h"
#include "fixes/patches/game_module.h"
#include "fixes/patches/gta_patches.h"
#include "world/actors/actor_entry_points.h"
#include "world/clothes/clothes_manager.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/handling/handling_manager.h"
#include "world/objects/object_streamer.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "samp/pools/samp_pool_lifecycle.h"
#include "samp/sdk_log.h"
#include "network/statebag/state_bag_manager.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "platform/game_memory.h"

namespace qv::core {
namespace {

// One call into another component; a fault or an exception in it is logged
// and only that call is lost.
template <class F>
bool Call(StartupRun& r, const char* component, F&& fn) {
  // True means only that fn came back without a fault or an exception. Whether it succeeded has to
  // be carried out through a captured variable, as CrashProbeAndWatchdog does.
  if (GuardedCall(r.guard, fn)) return true;
  LogF(kLogErr, "Plugin: %s faulted at start-up - skipped", component);
  return false;
}

// Has to be the first row: the log, the settings and the crash reporter all take their location
// from dataDir.
bool DataFolder(StartupRun& r) {
  r.dataDir = r.deps.getDataDir();
  return true;
}

// The SA:MP layer's own log file stays off in the plug-in.
bool SampLayerLogOff(StartupRun&) {
  kx::sdk::SetLogEnabled(false);
  return true;
}

// Runs before the settings, gate and version rows so that their messages have a log to go to. The
// folder has no trailing separator, so one is added: "C:\data" becomes "C:\data\" plus the file
// name.
bool OpenLog(StartupRun& r) {
  r.deps.openLog(r.dataDir + "\\" + kLogFileName);
  // Takes the path the log itself reports, not the one that was asked for.
  RememberLogPath(Log::Instance().Path().c_str());
  LogF(kLogInf, "%s v%s initializing", kProductName, kPluginVersion);
  return true;
}

// Later rows read settings such as update_check and combat_number_scale, so the file has to be
// loaded before them.
bool LoadSettings(StartupRun& r) {
  r.deps.loadConfig(r.dataDir + "\\" + kSettingsFileName);
  return true;
}

// Returns false in two cases: the gate answered no, or it faulted. Only the second writes a line
// here.
bool ServerGateStep(StartupRun& r) {
  bool allowed = false;
  if (GuardedCall(r.guard, [&] { allowed = r.deps.serverGate(); })) return allowed;
  // A gate that cannot decide does not let the plug-in start.
  LogF(kLogErr, "Plugin: ServerGate faulted at start-up - aborting");
  return false;
}

// Neither part is required: a failed install or a fault leaves its success line out and the
// start-up goes on.
bool CrashProbeAndWatchdog(StartupRun& r) {
  // The own module's range, shared by the crash probe and the Idle-detour check.
  r.deps.recordOwnModule();
  bool probe = false;
  const std::string logPath = Log::Instance().Path();
  // Both conditions count: Call says the installer returned normally, and probe says what it
  // answered.
  if (Call(r, "CrashProbe", [&] { probe = r.deps.installCrashProbe(logPath); }) && probe) {
    LogF(kLogInf, "Plugin: crash-probe (VEH) installed");
  }
  bool watchdog = false;
  if (Call(r, "Watchdog", [&] { watchdog = r.deps.startWatchdog(); }) && watchdog) {
    LogF(kLogInf, "Plugin: hang watchdog thread started");
  }
  return true;
}

// The text was prepared at attach, before the log could be written, so this row must stay behind
// the log row.
bool SplashLineStep(StartupRun& r) {
  SplashLine& st = r.state.splash;
  // An empty text means attach left no outcome to report; logged keeps the line from appearing
  // twice.
  if (st.logged || st.text[0] == '\0') return true;
  st.logged = true;
  // The length is capped at the buffer's 192 characters, so a text without a terminator is not
  // read past its end.
  const size_t n = strnlen(st.text, kSplashLineSize);
  Log::Instance().Write(st.hooked ? kLogInf : kLogWrn, st.text, n);
  return true;
}

// Stands before the rows that install game fixes, so a game with another layout is never patched
// by them. The log line is written before the box, which may block until the user closes it.
bool VersionCheck(StartupRun& r) {
  if (r.deps.gameVersionCheck()) return true;
  LogF(kLogErr, "Plugin: unsupported GTA:SA version - aborting");
  r.deps.messageBox(kUnsupportedVersionText, kUnsupportedVersionCaption);
  return false;
}

// The fix gets the hook function from the dependencies instead of reaching for the HookManager
// itself.
bool BikeForkFixRow(StartupRun& r) {
  Call(r, "BikeForkFix", [&] { qv::fixes::BikeForkFix::Instance().Install(r.deps.hook); });
  return true;
}

// The model queries are bound before the guard is installed. Both share one Call, so a fault in
// the binding also skips the installation.
bool DoorOffsetGuard(StartupRun& r) {
  Call(r, "RenderWare", [&] {
    assets::rw::BindRenderWareModelQueries();
    assets::rw::InstallDoorOffsetGuard(r.deps.hook);
  });
  return true;
}

bool LoadVehicleGuardReport(StartupRun& r) {
  Call(r, "AttachGuards", [] { AttachGuards::Instance().LogLineFixOutcome(); });
  return true;
}

// The label speaks of a report, but this row calls PatchVehicleStructPool itself, unlike the two
// AttachGuards rows, which call logging functions.
bool StructPoolReport(StartupRun& r) {
  Call(r, "RenderWare", [] { PatchVehicleStructPool(); });
  return true;
}

bool PoolEnlargerReport(StartupRun& r) {
  Call(r, "AttachGuards", [] { AttachGuards::Instance().LogPoolOutcome(); });
  return true;
}

// Holds only the start-up thread, for 1500 ms or 1.5 seconds. The samp.dll row behind it looks
// just once, so this wait is also time for that module to load.
bool Pause(StartupRun& r) {
  r.deps.sleepMs(1500);
  return true;
}

// Two separate Calls, so a fault while applying a pending update does not cancel the check for a
// new one.
bool Updater(StartupRun& r) {
  Call(r, "UpdateChecker", [&] { r.deps.applyPendingUpdate(); });
  Call(r, "UpdateChecker", [&] {
    // The address is asked for only when the check is enabled.
    if (r.deps.updateCheckEnabled()) r.deps.startUpdateCheck(r.deps.updateUrl());
  });
  return true;
}

// Each installation has its own Call; a faulting crash reporter still leaves the C runtime handler
// in place and the presence gets started.
bool CrashReporterAndPresence(StartupRun& r) {
  Call(r, "CrtInvalidParameterHandler", [&] { r.deps.installCrtHandler(); });
  Call(r, "CrashReporter", [&] { r.deps.installCrashReporter(r.dataDir); });
  Call(r, "DiscordRpc", [&] { r.deps.initPresence(); });
  return true;
}

// Without samp.dll there is nothing for the following rows to attach to, so the start-up ends.
// ResolveSampDll has already logged its own line by then.
bool SampDll(StartupRun& r) {
  if (r.deps.resolveSampDll()) return true;
  LogF(kLogErr, "Plugin: could not resolve samp.dll - aborting");
  return false;
}

// SampPool reads the pools of the samp.dll found in row 19; the SA:MP code
// caves go in before the patch catalogue, which then applies each fix whose
// patch_<id> is on.
bool SampLayerAndFixes(StartupRun& r) {
  // Filled by the samp.dll row; since that row stops the start-up on failure, base and size are
  // known here.
  const SampModule& samp = r.state.samp;
  Call(r, "SampPool", [&] { qv::network::InitSampPool(samp.base, samp.sizeOfImage); });
  Call(r, "SampFixes", [&] { InstallSampFixes(samp.base, samp.sizeOfImage); });
  Call(r, "GtaPatches", [&] { qv::fixes::InitGtaPatches(qv::fixes::GameModuleHandle()); });
  return true;
}

// Stops before the managers, the Idle hook and the exit hook, so installed is still false and
// RunShutdown will decline to run.
bool HookManagerStep(StartupRun& r) {
  if (r.deps.hookManagerInit()) return true;
  LogF(kLogErr, "Plugin: HookManager init failed");
  return false;
}

bool Managers(StartupRun& r) {
  // The result is dropped on purpose of the order: a manager row returning false would end only
  // the nested table, and the Idle hook would still be installed.
  RunRows(ManagerInitTable(), r);
  return true;
}

// Comes after the managers, because once Idle is hooked the frame stages start calling their tick
// functions.
bool IdleHook(StartupRun& r) {
  IdleEntry& idle = GetIdleEntry();
  qv::platform::GameMemory& mem = qv::platform::Mem();
  // Must be read before the hook goes in; afterwards the same address holds the jump, not the
  // stock bytes. stockSaved stays unset when the read fails.
  if (mem.Read(kIdleAddress, idle.stockBytes, kIdleStockByteCount)) idle.stockSaved = true;
  // The jump bytes are read only after the hook reports success, as the two conditions run left to
  // right. They record what an intact detour looks like at this address.
  if (r.deps.hook(GameHookSite(kIdle, reinterpret_cast<void*>(&FrameDispatch::Detour), &idle.trampoline)).ok() &&
      mem.Read(kIdleAddress, idle.jumpBytes, kIdleJumpByteCount)) {
    idle.hooked = true;
    LogF(kLogInf, "Plugin: per-frame hook installed on Idle (0x%08X)", kIdleAddress);
  } else {
    // Not fatal: the row still returns true, and the rows for the exit hook and the RPC manager
    // run as usual.
    LogF(kLogWrn, "Plugin: Idle hook failed - nothing that runs per frame will run");
  }
  return true;
}

bool ExitProcessHook(StartupRun& r) {
  r.deps.installExitProcessHook();
  // From here on a teardown is owed, even if the last row fails and ready is never set.
  r.state.installed.store(true);
  return true;
}

// Position in the table, not the number, decides when a row runs. This one is numbered 6 but
// stands behind row 10, so an unsupported game stops the start-up before it.
bool Direct3DCreate9Retry(StartupRun& r) {
  Call(r, "D3DHook", [] { render::D3DHook::Instance().HookDirect3DCreate9(); });
  return true;
}

// Directly behind the hook retry, so the line is written after that attempt.
bool Direct3DStatusLine(StartupRun& r) {
  Call(r, "D3DHook", [] { LogDirect3DStatus(); });
  return true;
}

bool RpcManagerStep(StartupRun& r) {
  // A failure here leaves ready false while installed is already true, which is the case
  // RunShutdown accepts through its second flag.
  if (!r.deps.rpcManagerInit()) {
    LogF(kLogErr, "Plugin: RpcManager init failed");
    return false;
  }
  // A fault in the Direct3D hooks is logged but does not keep the plug-in from becoming ready.
  Call(r, "D3DHook", [] { InstallDirect3DHooks(); });
  // Set only after everything else, so whoever sees ready as true sees a start-up that went
  // through all rows.
  r.state.ready.store(true);
  LogF(kLogInf, "%s ready", kProductName);
  return true;
}

// clang-format off
constexpr OrderRow<StartupRun> kStartupSteps[] = {
  { 1, "data folder",                       &DataFolder },
  { 2, "SA:MP layer log off",               &SampLayerLogOff },
  { 3, "log",                               &OpenLog },
  { 4, "settings",                          &LoadSettings },
  { 5, "server gate",                       &ServerGateStep },
  { 7, "crash probe and watchdog",          &CrashProbeAndWatchdog },
  { 9, "splash line",                       &SplashLineStep },
  {10, "game version check",                &VersionCheck },
  { 6, "Direct3DCreate9 hook retry",        &Direct3DCreate9Retry },
  { 8, "Direct3D status line",              &Direct3DStatusLine },
  {11, "VehicleStruct pool patch report",   &StructPoolReport },
  {12, "bike-fork fix",                     &BikeForkFixRow },
  {13, "door-offset guard",                 &DoorOffsetGuard },
  {14, "LoadVehicleObject guard status",    &LoadVehicleGuardReport },
  {15, "pool-enlarger status",              &PoolEnlargerReport },
  {16, "pause",                             &Pause },
  {17, "updater",                           &Updater },
  {18, "crash reporter and chat presence",  &CrashReporterAndPresence },
  {19, "samp.dll",                          &SampDll },
  {20, "SA:MP layer and fixes",             &SampLayerAndFixes },
  {21, "HookManager",                       &HookManagerStep },
  {22, "managers",                          &Managers },
  {23, "Idle hook",                         &IdleHook },
  {24, "ExitProcess hook",                  &ExitProcessHook },
  {25, "RpcManager",                        &RpcManagerStep },
};

// First of the manager rows, and before the Idle hook, so the actor stages of the frame find an
// initialised manager.
bool ActorManagerRow(StartupRun&) {
  qv::gta::ActorManagerInit();
  return true;
}

bool ObjectStreamerRow(StartupRun&) {
  qv::gta::ObjectStreamerInit();
  return true;
}
bool HandlingManagerRow(StartupRun&) {
  qv::gta::HandlingManagerInit();
  return true;
}

bool CutsceneManagerRow(StartupRun& r) {
  Call(r, "CutsceneManager", [] { qv::gta::CutsceneManagerInit(); });
  return true;
}
bool ClothesManagerRow(StartupRun& r) {
  Call(r, "ClothesManager", [] { qv::gta::ClothesManagerInit(); });
  return true;
}
// The row ignores whether Init faulted, as the other rows using Call do; a lost manager does not
// hold up those behind it.
bool PeerSyncManagerInit(StartupRun& r) {
  Call(r, "PeerSyncManager", [] { qv::network::PeerSyncInit(); });
  return true;
}
bool LagCompClientInit(StartupRun& r) {
  Call(r, "LagCompClient", [] { qv::network::LagCompInit(); });
  return true;
}
bool StateBagManagerInit(StartupRun& r) {
  Call(r, "StateBagManager", [] { qv::network::StateBagManager::Instance().Init(); });
  return true;
}

bool NuiManagerInit(StartupRun& r) {
  Call(r, "NuiManager", [] { NuiInit(); });
  return true;
}

bool CombatFeedRow(StartupRun& r) {
  Call(r, "CombatFeed", [] {
    // A missing setting gives 100. The value is read once here, so this row passes on no later
    // change.
    qv::overlay::CombatFeedInit(qv::core::Config::Instance().GetInt("combat_number_scale", 100));
  });
  return true;
}

bool HudManagerRow(StartupRun& r) {
  Call(r, "HudManager", [] { qv::overlay::HudManagerInit(); });
  return true;
}

bool NotificationManagerRow(StartupRun& r) {
  Call(r, "NotificationManager", [] { qv::overlay::NotificationManagerInit(); });
  return true;
}

// The pages, streams and downloads of the managers above leave only through
// it; none of them sends before start-up is over.
bool NetworkCheckpointInit(StartupRun& r) {
  Call(r, "NetworkCheckpoint", [] { InitNetworkCheckpoint(); });
  return true;
}

// Row 19, after the managers whose pages and textures come before it and just ahead of the network
// checkpoint.
bool AssetManagerInit(StartupRun& r) {
  Call(r, "AssetManager", [&] { assets::InitAssets(); });
  return true;
}

constexpr OrderRow<StartupRun> kManagers[] = {
  { 1, "ActorManager",        &ActorManagerRow },
  { 2, "PeerSyncManager",     &PeerSyncManagerInit },
  { 3, "HudManager",          &HudManagerRow },
  { 4, "LagCompClient",       &LagCompClientInit },
  { 5, "StateBagManager",     &StateBagManagerInit },
  { 6, "CombatFeed",          &CombatFeedRow },
  { 7, "ObjectStreamer",      &ObjectStreamerRow },
  { 8, "HandlingManager",     &HandlingManagerRow },
  { 9, "NotificationManager", &NotificationManagerRow },
  {10, "CutsceneManager",     &CutsceneManagerRow },
  {11, "ClothesManager",      &ClothesManagerRow },
  {12, "WorldTextureManager", &WorldTextureInitRow },
  {13, "WorldScreenManager",  &WorldScreenInitRow },
  {14, "RadioManager",        &RadioManagerInitRow },
  {15, "CaptureManager",      &CaptureManagerInitRow },
  {16, "HitSound",            &HitSoundInitRow },
  {17, "NuiManager",          &NuiManagerInit },
  {18, "Loadscreen",          &LoadscreenInitRow },
  {19, "AssetManager",        &AssetManagerInit },
  {20, "NetworkCheckpoint",   &NetworkCheckpointInit },
};
// clang-format on

}  // namespace

// Both spans view constant arrays with static storage and stay valid after the call. RunRows walks
// them in array order, which for the start-up table differs from the order of its numbers.
std::span<const OrderRow<StartupRun>> StartupSteps() { return kStartupSteps; }
std::span<const OrderRow<StartupRun>> ManagerInitTable() { return kManagers; }

}  // namespace qv::core
