/*
 * Runs the teardown as a table of small rows, each called through a fault guard, so a failing
 * component costs only its own row. RunShutdown first checks that a start-up got far enough and
 * that no other teardown is running, stands the watchdog down, then walks the rows and clears the
 * state flags. Detours go in row 2, before any component is destroyed. FlushSettings is a separate
 * step, called after a teardown that really ran.
 */
#include "plugin/shutdown_steps.h"

#include "core/checkpoint/checkpoint_proxy.h"

#include <atomic>

#include "assets/asset_entry_points.h"
#include "plugin/audio_rows.h"
#include "plugin/capture_rows.h"
#include "plugin/guarded_call.h"
#include "plugin/wiring/nui_wiring.h"
#include "plugin/wiring/overlay_wiring.h"
#include "plugin/wiring/world_screen_wiring.h"
#include "render/d3d9/d3d_hook.h"
#include "render/loadscreen_art/loadscreen_art.h"
#include "render/model_preview/model_preview.h"
#include "core/frame/idle_entry.h"
#include "core/log/log.h"
#include "core/watchdog/watchdog.h"
#include "platform/os_env.h"
#include "world/actors/actor_entry_points.h"
#include "world/actors/civ_ped_hook.h"
#include "world/clothes/clothes_manager.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/handling/handling_manager.h"
#include "world/objects/object_streamer.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "network/rpc/rpc_manager.h"
#include "network/statebag/state_bag_manager.h"
#include "samp/chat_commands.h"
#include "samp/rak_hooks.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "platform/build_info.h"

namespace qv::core {
namespace {

// Row 26, after the browser layers and the splash textures but still before the Direct3D hooks go.
bool OverlayRow(ShutdownRun&) {
  OverlayShutdownRow();
  return true;
}
bool NuiManagerRow(ShutdownRun&) {
  NuiShutdown();
  return true;
}
// Row 27, behind the rows for the model preview, browser layers, splash textures and overlay, so
// those finish before D3DHook drops its hooks.
bool Direct3DHooksRow(ShutdownRun&) {
  render::D3DHook::Instance().RemoveHooks();
  return true;
}
// Rows 4 to 11 take the managers down in the same order in which start-up rows 1 to 8 brought them
// up, not in reverse.
bool ActorManagerRow(ShutdownRun&) {
  qv::gta::ActorManagerShutdown();
  return true;
}
// Row 3, between the general hook removal and the ActorManager's own shutdown.
bool CivPedHookRow(ShutdownRun&) {
  qv::gta::CivPedHookRestore();
  return true;
}
bool ObjectStreamerRow(ShutdownRun&) {
  qv::gta::ObjectStreamerShutdown();
  return true;
}
bool ClothesManagerRow(ShutdownRun&) {
  qv::gta::ClothesManagerShutdown();
  return true;
}
bool CutsceneManagerRow(ShutdownRun&) {
  qv::gta::CutsceneManagerShutdown();
  return true;
}
bool PeerSyncManagerRow(ShutdownRun&) {
  qv::network::PeerSyncShutdown();
  return true;
}
bool LagCompClientRow(ShutdownRun&) {
  qv::network::LagCompShutdown();
  return true;
}
// Row 23, after the managers of rows 4 to 21, so their shutdown code still finds the RPC manager
// in place.
bool RpcManagerRow(ShutdownRun&) {
  qv::network::RpcManager::Instance().ClearAtShutdown();
  // SA:MP's RakNet client, incoming-RPC routine and chat input as they were.
  const int removed = kx::sdk::RemoveRakNetHooks() + (kx::sdk::RemoveChatCommandHook() ? 1 : 0);
  // The count adds one for the chat hook: 2 RakNet hooks and the chat hook give 3. With nothing
  // removed, no line is written.
  if (removed > 0) LogF(kLogInf, "RpcManager: %d SA:MP hooks removed", removed);
  return true;
}
bool ModelPreviewRow(ShutdownRun&) {
  render::ModelPreviewShutdown();
  return true;
}
// The splash detour went with the hooks; its textures go here.
bool LoadscreenArtRow(ShutdownRun&) {
  render::LoadscreenArt::Instance().Release();
  return true;
}
bool HandlingManagerRow(ShutdownRun&) {
  qv::gta::HandlingManagerShutdown();
  return true;
}
bool HudManagerRow(ShutdownRun&) {
  qv::overlay::HudManagerShutdown();
  return true;
}
bool CombatFeedRow(ShutdownRun&) {
  qv::overlay::CombatFeedShutdown();
  return true;
}
bool NotificationManagerRow(ShutdownRun&) {
  qv::overlay::NotificationManagerShutdown();
  return true;
}
bool StateBagManagerRow(ShutdownRun&) {
  qv::network::StateBagManager::Instance().Shutdown();
  return true;
}

bool Banner(ShutdownRun&) {
  LogF(kLogInf, "%s shutting down", kProductName);
  return true;
}

// Must stay ahead of the component rows: a detour still in place could lead the game into a
// component that is already gone.
bool RemoveHooks(ShutdownRun& r) {
  r.deps.removeAllHooks();
  // The stock Idle entry is back: neither the Idle guard nor the watchdog may
  // take it for a lost hook and re-install it.
  IdleEntry& idle = GetIdleEntry();
  // Both flags change only after the removal above. Clearing hooked alone would look like a hook
  // that was lost; retired marks the removal as intended.
  idle.hooked.store(false);
  idle.retired.store(true);
  return true;
}

// Only requests the stop; the row does not wait here for the worker to end.
bool StopPresence(ShutdownRun& r) {
  r.deps.stopPresence();
  return true;
}

bool AssetManagerShutdown(ShutdownRun&) {
  assets::ShutdownAssets();
  return true;
}

// Last: every manager that sends through it has stopped.
bool NetworkCheckpointShutdown(ShutdownRun&) {
  ShutdownNetworkCheckpoint();
  return true;
}

// Row 28, so the flags stay set while the component rows run. Only the network checkpoint's
// shutdown follows it.
bool ClearReady(ShutdownRun& r) {
  r.state.ready.store(false);
  r.state.installed.store(false);
  return true;
}

// clang-format off
constexpr OrderRow<ShutdownRun> kShutdownSteps[] = {
  { 1, "banner",               &Banner },
  { 2, "hooks removed",        &RemoveHooks },
  { 3, "CivPedHook",           &CivPedHookRow },
  { 4, "ActorManager",         &ActorManagerRow },
  { 5, "PeerSyncManager",      &PeerSyncManagerRow },
  { 6, "HudManager",           &HudManagerRow },
  { 7, "LagCompClient",        &LagCompClientRow },
  { 8, "StateBagManager",      &StateBagManagerRow },
  { 9, "CombatFeed",           &CombatFeedRow },
  {10, "ObjectStreamer",       &ObjectStreamerRow },
  {11, "HandlingManager",      &HandlingManagerRow },
  {12, "CaptureManager",       &CaptureManagerShutdownRow },
  {13, "NotificationManager",  &NotificationManagerRow },
  {14, "CutsceneManager",      &CutsceneManagerRow },
  {15, "ClothesManager",       &ClothesManagerRow },
  {16, "WorldScreenManager",   &WorldScreenShutdownRow },
  {17, "WorldTextureManager",  &WorldTextureShutdownRow },
  {18, "ModelPreview",         &ModelPreviewRow },
  {19, "RadioManager",         &RadioManagerShutdownRow },
  {20, "HitSound",             &HitSoundShutdownRow },
  {21, "NuiManager",           &NuiManagerRow },
  {22, "DiscordRpc",           &StopPresence },
  {23, "RpcManager",           &RpcManagerRow },
  {24, "AssetManager",         &AssetManagerShutdown },
  {25, "LoadscreenArt",        &LoadscreenArtRow },
  {26, "Overlay",              &OverlayRow },
  {27, "Direct3D hooks",       &Direct3DHooksRow },
  {28, "ready cleared",        &ClearReady },
  {29, "NetworkCheckpoint",    &NetworkCheckpointShutdown },
};
// clang-format on

struct RowCall {
  // The guard passes a single pointer, so the row and its run record travel together in this
  // struct. Both are borrowed from RunShutdown's loop and are valid only during the guarded call.
  const OrderRow<ShutdownRun>* step;
  ShutdownRun* run;
};

// Also used for the settings flush, which has no row and passes its own label.
void LogFaultedRow(const char* label) { LogF(kLogErr, "Plugin: shutdown step '%s' faulted - skipped", label); }

// Drops the row's result, so a row returning false does not stop the ones behind it, unlike in
// RunRows.
void RunRow(void* arg) {
  auto* c = static_cast<RowCall*>(arg);
  c->step->run(*c->run);
}

// True while a teardown runs. The atomic exchange in RunShutdown lets exactly one of two competing
// callers through.
std::atomic<bool> gTearingDown{false};

}  // namespace

std::span<const OrderRow<ShutdownRun>> ShutdownSteps() { return kShutdownSteps; }

bool RunShutdown(PluginState& state, std::span<const OrderRow<ShutdownRun>> steps, const ShutdownDeps& deps,
                 StageGuard guard) {
  // Either flag is enough: a start-up whose last row failed has installed set but not ready, and
  // still holds detours that must go.
  if (!state.ready.load() && !state.installed.load()) return false;
  // A teardown reached again from inside itself (or from a second thread) does nothing.
  if (gTearingDown.exchange(true)) return false;
  // Also reached by an unload: the Idle detour goes first, so frames stop for good.
  Watchdog::Instance().StandDown(platform::Os().ThreadId());
  ShutdownRun run{state, deps};
  for (const OrderRow<ShutdownRun>& step : steps) {
    RowCall call{&step, &run};
    // The guard returns false on a fault or an exception; the loop logs the label and goes on with
    // the next row.
    if (!guard(&RunRow, &call)) LogFaultedRow(step.label);
  }
  // Repeats what row 28 does, which covers a faulted row 28 and a step table without such a row.
  // It must come before gTearingDown is released, or a second caller could pass both checks and
  // run the teardown again.
  state.ready.store(false);
  state.installed.store(false);
  gTearingDown.store(false);
  // Closes the stand-down that was announced to the watchdog before the first row.
  Watchdog::Instance().TeardownEnded();
  return true;
}

// The flush can fault like any component, so it goes through the guard and a failure costs only a
// log line.
void FlushSettings(const ShutdownDeps& deps, StageGuard guard) {
  if (!GuardedCall(guard, [&] { deps.flushSettings(); })) LogFaultedRow("settings");
}

}  // namespace qv::core
