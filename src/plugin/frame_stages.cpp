// The order of one frame. Components that are not built yet stand here as
// no-op steps; each one's own change fills its step in.
#include "assets/asset_entry_points.h"
#include "core/frame/frame_dispatch.h"
#include "core/frame/idle_entry.h"
#include "fixes/patches/gta_patches.h"
#include "fixes/samp_dialog/samp_dialog.h"
#include "fixes/samp_fps/samp_fps_unlock.h"
#include "fixes/streaming/streaming_budget.h"
#include "core/settings/config.h"
#include "world/actors/actor_entry_points.h"
#include "world/clothes/clothes_manager.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/handling/handling_manager.h"
#include "world/hitspheres/ped_hit_col.h"
#include "world/objects/object_streamer.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "network/rpc/hello_handler.h"
#include "network/rpc/rpc_sender.h"
#include "plugin/audio_rows.h"
#include "overlay/hud/notification_manager.h"
#include "plugin/plugin_state.h"
#include "plugin/wiring/loadscreen_wiring.h"
#include "plugin/wiring/model_preview_wiring.h"
#include "plugin/wiring/world_screen_wiring.h"
#include "plugin/wiring/nui_wiring.h"
#include "render/d3d9/d3d_hook.h"
#include "ui/cef/browser_runtime_state.h"

namespace qv::core {
namespace {

// The stage bodies defined here ignore their pointer argument, which exists so that one table can
// hold them; GameIdle is the exception and hands it on. This one is row 1, so it runs even before
// the game's own Idle in row 4.
void PresentWatchdogStage(void*) { render::D3DHook::Instance().PokeIfNotPresenting(); }
// Row 3, ahead of the game's Idle, while ActorStage is row 8, behind it. Actor work is split
// around the game's own processing, so the two calls can't be merged or swapped.
void ActorPreStage(void*) { qv::gta::ActorManagerPreStep(); }
// The second half of the actor work, after Idle has run and after the deferred sends and the hello
// handshake of rows 6 and 7.
void ActorStage(void*) { qv::gta::ActorManagerStep(); }
void ObjectStreamerStage(void*) { qv::gta::ObjectStreamerTick(); }
// Row 13, directly behind the object streamer.
void HandlingStage(void*) { qv::gta::HandlingManagerTick(); }
void CutsceneStage(void*) { qv::gta::CutsceneManagerTick(); }
void NotificationsStage(void*) { qv::overlay::NotificationManagerTick(); }
void ClothesStage(void*) { qv::gta::ClothesManagerTick(); }
void PedHitColStage(void*) { qv::gta::PedHitColTick(); }
// Row 6, soon after Idle. A send that a later row defers in this frame can reach this flush only
// in the next one.
void DeferredSendsStage(void*) { qv::network::FlushDeferredSends(); }
void PeerSyncStage(void*) { qv::network::PeerSync::Tick(); }
// Row 11, so it runs after PeerSync::Tick of the same frame.
void LagCompStage(void*) { qv::network::LagCompTick(); }
void HelloStage(void*) { qv::rpc::HelloHandlerTick(); }
// Gives 0 when the key is missing from the settings. It has the plain function shape that
// ApplyOnFirstFrame takes as its argument.
int32_t StreamingSettingMb() { return Config::Instance().GetInt("streaming_memory_mb", 0); }
// Hands over the address of the reader, not a number, so the setting is looked up when Streaming
// calls it. The row keeps no first-frame flag of its own and makes the same call each time it
// runs.
void StreamingBudgetStage(void*) { qv::fixes::Streaming::Instance().ApplyOnFirstFrame(&StreamingSettingMb); }
void PatchesStage(void*) { qv::fixes::GtaPatchesFrameStep(); }
// Row 2, before Idle, unlike the dialog placement in row 17, which runs after it.
void SampFpsStage(void*) { qv::fixes::SampFpsUnlock::Instance().Tick(); }
void NuiStage(void*) { NuiTick(); }
void SampDialogStage(void*) { qv::fixes::SampDialog::Instance().Tick(); }

using IdleFn = void (*)(void*);

// The game's own Idle, through the trampoline of our detour.
void GameIdle(void* arg) {
  // IdleHook passes the address of this field to the hook installer, which fills it in. It is read
  // afresh on each call, not cached.
  void* tramp = GetIdleEntry().trampoline;
  // The trampoline leads to the stock code; calling Idle's own address would enter our detour
  // again. With a null trampoline the stage does nothing, and otherwise the argument goes through
  // unchanged.
  if (tramp != nullptr) reinterpret_cast<IdleFn>(tramp)(arg);
}

// Row 21, after the world texture, world screen and model preview rows of the same frame.
void AssetManagerOnGameProcess(void*) { assets::AssetsFrameStep(); }

// Row 25, just before the browser layers of row 26, so NuiTick follows the runtime's pump within a
// frame.
void PumpBrowserRuntime(void*) {
  // Once an unload has begun the runtime must not be entered any more. Relaxed order is enough,
  // because only the flag itself matters here and no other data is read on the strength of it.
  if (GetPluginState().unloading.load(std::memory_order_relaxed)) return;
  ui::PumpBrowserRuntimeFrame();
}

// clang-format off
constexpr FrameStage kStages[] = {
  { 1, "Present watchdog poke",      "PokeIfNotPresenting",          nullptr,            true,  &PresentWatchdogStage },
  { 2, "SA:MP frame-limiter upkeep", nullptr,                        nullptr,            true,  &SampFpsStage },
  { 3, "actor pre-step",             "PreGameProcess",               "PreGameProcess",   true,  &ActorPreStage },
  { 4, "the game's own Idle",        nullptr,                        "game",             false, &GameIdle },
  { 5, "streaming budget",           nullptr,                        nullptr,            true,  &StreamingBudgetStage },
  { 6, "deferred RPC sends",         "FlushDeferredSends",           "DeferredSends",    true,  &DeferredSendsStage },
  { 7, "hello handshake",            "HelloHandler::Tick",           "HelloHandler",     true,  &HelloStage },
  { 8, "actor step",                 "OnGameProcess",                "ActorManager",     true,  &ActorStage },
  { 9, "patch upkeep",               "GtaPatches::OnFrame",          "GtaPatches",       true,  &PatchesStage },
  {10, "peer sync",                  "PeerSync::Tick",               "PeerSync",         true,  &PeerSyncStage },
  {11, "lag compensation",           "LagCompClient::Tick",          "LagCompClient",    true,  &LagCompStage },
  {12, "object streamer",            "ObjectStreamer::Tick",         "ObjectStreamer",   true,  &ObjectStreamerStage },
  {13, "handling overrides",         "HandlingManager::Tick",        "HandlingManager",  true,  &HandlingStage },
  {14, "notifications",              "NotificationManager::Tick",    "Notifications",    true,  &NotificationsStage },
  {15, "cutscenes",                  "CutsceneManager::Tick",        "Cutscene",         true,  &CutsceneStage },
  {16, "clothes",                    "ClothesManager::Tick",         "Clothes",          true,  &ClothesStage },
  {17, "SA:MP dialog placement",     "SampDialog::Tick",             "SampDialog",       true,  &SampDialogStage },
  {18, "world textures",             "WorldTexture::Tick",           "WorldTexture",     true,  &WorldTextureStage },
  {19, "world screens",              "WorldScreen::Tick",            "WorldScreen",      true,  &WorldScreenStage },
  {20, "model preview",              "ModelPreview::OnGameProcess",  "ModelPreview",     true,  &ModelPreviewFrameRow },
  {21, "asset apply",                "AssetManager::OnGameProcess",  "AssetManager",     true,  &AssetManagerOnGameProcess },
  {22, "ped hit spheres",            "PedHitCol::Tick",              "PedHitCol",        true,  &PedHitColStage },
  {23, "radio",                      "RadioManager::Tick",           "RadioManager",     true,  &RadioStage },
  {24, "hit sound",                  "HitSound::Tick",               "HitSound",         true,  &HitSoundStage },
  {25, "browser runtime pump",       "PumpBrowserRuntime",           nullptr,            true,  &PumpBrowserRuntime },
  {26, "browser layers",             "NuiManager::Tick",             "NuiManager",       true,  &NuiStage },
  {27, "loading screen",             "Loadscreen::Tick",             nullptr,            true,  &LoadscreenStage },
};
// clang-format on

}  // namespace

// The span views a constant array with static storage, so a caller may keep it. Position in the
// array gives the order, and the row numbers follow it from 1 to 27.
std::span<const FrameStage> FrameStages() { return kStages; }

}  // namespace qv::core
