// Every handler RpcManager binds, binder by binder in registration order.
// To bind an owner, point its row's last field at the owner's function.
#include "network/rpc/rpc_bindings.h"

#include "assets/asset_entry_points.h"
#include "core/presence/discord_rpc.h"
#include "world/actors/actor_manager.h"
#include "world/clothes/clothes_manager.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/handling/handling_manager.h"
#include "world/objects/object_streamer.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "network/rpc/hello_handler.h"
#include "network/rpc/rpc_inline_handlers.h"
#include "network/statebag/state_bag_manager.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "render/postfx/postfx.h"
#include "render/audio/hit_sound.h"
#include "render/audio/radio_manager.h"
#include "render/world_textures/world_texture_manager.h"
#include "ui/world_screens/world_screen_manager.h"
#include "ui/nui/nui_manager.h"

namespace qv::network {
namespace {

// A table row needs a plain function that takes just the stream, while the inline decoders also
// want the row of operations to land on. This function and the eight after it join the two,
// fetching that row at each call. Here the path is id 203 command 1, then DecodeHudRemove, with
// overlay::HudRemoveElement as the matching target.
void HudRemove(RakNet::BitStream& s) { DecodeHudRemove(s, ProductionInlineTargets()); }
// Id 203 command 2; its entry in the target row is overlay::HudClearElements.
void HudClear(RakNet::BitStream& s) { DecodeHudClear(s, ProductionInlineTargets()); }
// The one HUD-side decode that the Misc binder registers: id 203 command 6, with the combat feed
// as its target and not HudManager.
void HitEvent(RakNet::BitStream& s) { DecodeHitEvent(s, ProductionInlineTargets()); }
// NuiManager has three entries in the target row that bear on closing: one layer by number, all
// layers, and recomputing which layer captures input. The decoder gets the whole row, so the
// choice between them is made there and not here.
void UiClose(RakNet::BitStream& s) { DecodeUiClose(s, ProductionInlineTargets()); }
// Shares its name with a function in rpc_inline_targets.cpp. Both have internal linkage, so they
// don't clash: this one takes the raw stream, the other takes the decoded layer and four floats
// and passes them to SetRectFromServer.
void UiRect(RakNet::BitStream& s) { DecodeUiRect(s, ProductionInlineTargets()); }
// Lands on core::CaptureCommand, so this file needs no header of the capture code.
void Capture(RakNet::BitStream& s) { DecodeCapture(s, ProductionInlineTargets()); }
// The table lists this as OnPreviewCommand, id 203 command 25; its target is
// render::ModelPreviewCommand.
void PreviewOpen(RakNet::BitStream& s) { DecodePreviewOpen(s, ProductionInlineTargets()); }
// The two targets treat the stored placement differently. Switching off clears just the enabled
// flag and keeps the anchor and offsets, while setting replaces all four fields and turns the flag
// on.
void DialogPosition(RakNet::BitStream& s) { DecodeDialogPosition(s, ProductionInlineTargets()); }
// Sits among the asset rows as id 205 command 5, but its target is TransferManager's Cancel with a
// transfer id, where the other rows of that binder go to the asset entry points.
void TransferCancel(RakNet::BitStream& s) { DecodeTransferCancel(s, ProductionInlineTargets()); }
// From here on the owner gets the undecoded stream and reads it itself, with no target row
// between. NuiManager takes a pointer, which can't be null here because it comes from a reference.
void UiOpen(RakNet::BitStream& s) { ui::NuiManager::Instance().OnUiOpen(&s); }
void UiMessage(RakNet::BitStream& s) { ui::NuiManager::Instance().OnUiMessage(&s); }
// Instance() runs when the message arrives, not when the table is built, so listing an owner in
// the table doesn't construct it.
void DiscordPresence(RakNet::BitStream& s) { core::DiscordRpc::Instance().OnPresenceRpc(s); }
// Setting and removing are separate commands of id 203, 9 and 10, and so need a function each.
void ObjectSet(RakNet::BitStream& s) { gta::ObjectStreamer::Instance().OnObjectRpc(s); }
void ObjectRemove(RakNet::BitStream& s) { gta::ObjectStreamer::Instance().OnObjectRemove(s); }
void Handling(RakNet::BitStream& s) { gta::HandlingManager::Instance().OnHandlingRpc(s); }
void Cutscene(RakNet::BitStream& s) { gta::CutsceneManager::Instance().OnCutsceneRpc(s); }
// Commands 3, 4 and 5 of id 203 all reach the one StateBagManager, so a set, a remove and a clear
// act on the same store.
void StateSet(RakNet::BitStream& s) { StateBagManager::Instance().OnSet(s); }
void StateRemove(RakNet::BitStream& s) { StateBagManager::Instance().OnStateRemove(s); }
void StateClear(RakNet::BitStream& s) { StateBagManager::Instance().OnStateClear(s); }
// The acknowledgement and the challenge each have an RPC id of their own, 201 and 207, so their
// rows carry kSlot in place of a command number.
void ServerAck(RakNet::BitStream& s) { rpc::HelloHandler::Instance().OnServerAck(s); }
void AuthChallenge(RakNet::BitStream& s) { rpc::HelloHandler::Instance().OnAuthChallenge(s); }
void PostFxPush(RakNet::BitStream& s) { render::PostFX::Instance().OnServerPush(s); }
// Unlike HudRemove and HudClear, this skips the inline targets: HudManager reads the element from
// the stream itself.
void HudSet(RakNet::BitStream& s) { overlay::HudManager::Instance().OnSetElement(&s); }
// Server toasts enter here as a stream, while local ones reach the same NotificationManager
// through Push in overlay_wiring.cpp.
void ServerToast(RakNet::BitStream& s) { overlay::NotificationManager::Instance().OnServerToast(&s); }

// The actor manager's handlers and observers.
template <void (gta::ActorManager::*Op)(RakNet::BitStream&)>
void Actor(RakNet::BitStream& s) {
  (gta::ActorManager::Instance().*Op)(s);
}
using AM = gta::ActorManager;

// Short names that keep each table row on one line. The letter says which binder registers the
// row, not which id it uses: Actor's rows cover plain ids such as 171, nearly all of id 202's and
// command 1 of id 204.
constexpr Binder A = Binder::Actor;
// Asset mixes commands of id 205 with plain ids such as 44 and 153. The plain ones have swallow
// false, the commands true.
constexpr Binder S = Binder::Asset;
// Takes commands 3 and 4 of id 204, the id whose command 1 belongs to Actor, so one id can be
// split between binders.
constexpr Binder P = Binder::Peer;
// Holds just commands 0 to 2 of id 203; the rest of that id lies with LagComp and Misc.
constexpr Binder H = Binder::Hud;
constexpr Binder L = Binder::LagComp;
// Its rows stand in registration order, not by number: commands 22 to 27 are mixed in among the
// lower ones. Together with Hud and LagComp it fills 0 to 27 of id 203, so search the whole table
// before giving out a number.
constexpr Binder M = Binder::Misc;
// One row for each id whose other rows carry command numbers, 202 to 205. They come last, have a
// null function and name RpcManager's own dispatch. An id newly split into commands needs a row
// here to keep that pairing.
constexpr Binder C = Binder::Channels;
// Marks a row that stands for a whole RPC id and not for one command of it. It can't be written as
// 0, since 0 is a real command: {A, 202, 0} is OnQvActorSpawn, while {A, 171, kSlot} takes all of
// id 171.
constexpr int16_t kSlot = kSlotRow;

// clang-format off
constexpr BindingRow kRows[] = {
  // binder, id, command, swallow, owner, handler, fn (null: owner not built yet)
  {A, 171, kSlot, false, "ActorManager",        "OnShowActor",                  &Actor<&AM::OnShowActor>},
  {A, 172, kSlot, false, "ActorManager",        "OnHideActor",                  &Actor<&AM::OnHideActor>},
  {A, 175, kSlot, false, "ActorManager",        "OnSetActorFacingAngle",        &Actor<&AM::OnSetActorFacingAngle>},
  {A, 176, kSlot, false, "ActorManager",        "OnSetActorPos",                &Actor<&AM::OnSetActorPos>},
  {A, 178, kSlot, false, "ActorManager",        "OnSetActorHealth",             &Actor<&AM::OnSetActorHealth>},
  {A, 173, kSlot, false, "ActorManager",        "ApplyActorAnimation",          &Actor<&AM::OnApplyActorAnimation>},
  {A, 174, kSlot, false, "ActorManager",        "ClearActorAnimation",          &Actor<&AM::OnClearActorAnimation>},
  {A, 159, kSlot, false, "ActorManager",        "OnSetVehiclePos",              &Actor<&AM::OnSetVehiclePos>},
  {A, 160, kSlot, false, "ActorManager",        "OnSetVehicleZAngle",           &Actor<&AM::OnSetVehicleZAngle>},
  {A, 202,  0,   true,  "ActorManager",        "OnQvActorSpawn",               &Actor<&AM::OnQvActorSpawn>},
  {A, 202,  1,   true,  "ActorManager",        "OnQvActorDespawn",             &Actor<&AM::OnQvActorDespawn>},
  {A, 202,  2,   true,  "ActorManager",        "OnQvActorUpdate",              &Actor<&AM::OnQvActorUpdate>},
  {A, 202,  3,   true,  "ActorManager",        "OnQvActorMove",                &Actor<&AM::OnQvActorMove>},
  {A, 202,  4,   true,  "ActorManager",        "OnQvActorEnterVehicle",        &Actor<&AM::OnQvActorEnterVehicle>},
  {A, 202,  5,   true,  "ActorManager",        "OnQvActorExitVehicle",         &Actor<&AM::OnQvActorExitVehicle>},
  {A, 202,  6,   true,  "ActorManager",        "OnQvActorDriveTo",             &Actor<&AM::OnQvActorDriveTo>},
  {A, 202,  7,   true,  "ActorManager",        "OnQvActorSetWeapon",           &Actor<&AM::OnQvActorSetWeapon>},
  {A, 202,  8,   true,  "ActorManager",        "OnQvActorShootPlayer",         &Actor<&AM::OnQvActorShootPlayer>},
  {A, 202,  9,   true,  "ActorManager",        "OnQvActorShootPos",            &Actor<&AM::OnQvActorShootPos>},
  {A, 202, 10,   true,  "ActorManager",        "OnQvActorSetAuthority",        &Actor<&AM::OnQvActorSetAuthority>},
  {A, 204,  1,   true,  "ActorManager",        "OnQvActorPosSync",             &Actor<&AM::OnQvActorPosSync>},
  {A, 202, 11,   true,  "ActorManager",        "OnQvActorShotEvent",           &Actor<&AM::OnQvActorShotEvent>},
  {A, 202, 12,   true,  "ActorManager",        "OnQvActorSetPatrol",           &Actor<&AM::OnQvActorSetPatrol>},
  {A, 202, 13,   true,  "ActorManager",        "OnQvActorVehicleHealth",       &Actor<&AM::OnQvActorVehicleHealth>},
  {A, 202, 14,   true,  "ActorManager",        "OnQvActorSetMarker",           &Actor<&AM::OnQvActorSetMarker>},
  {A, 202, 15,   true,  "ActorManager",        "OnQvActorRemoveMarker",        &Actor<&AM::OnQvActorRemoveMarker>},
  {A, 202, 16,   true,  "ActorManager",        "OnQvActorKill",                &Actor<&AM::OnQvActorKill>},
  {A, 202, 17,   true,  "ActorManager",        "OnQvActorDriveByPlayer",       &Actor<&AM::OnQvActorDriveByPlayer>},
  {A, 202, 18,   true,  "ActorManager",        "OnQvActorDriveByPos",          &Actor<&AM::OnQvActorDriveByPos>},
  {A, 202, 19,   true,  "ActorManager",        "OnQvActorTeleport",            &Actor<&AM::OnQvActorTeleport>},
  {A, 202, 20,   true,  "ActorManager",        "OnQvActorDrivePath",           &Actor<&AM::OnQvActorDrivePath>},

  {S, 205,  0,   true,  "AssetManager",        "OnManifest",                   &assets::HandleManifest},
  {S, 205,  1,   true,  "AssetManager",        "OnXferBegin",                  &assets::HandleXferBegin},
  {S, 205,  2,   true,  "AssetManager",        "OnXferChunk",                  &assets::HandleXferChunk},
  {S, 205,  5,   true,  "TransferManager",     "Cancel",                       &TransferCancel},
  {S, 205,  6,   true,  "AssetManager",        "OnApply",                      &assets::HandleApply},
  {S, 205,  8,   true,  "AssetManager",        "OnXferUrl",                    &assets::HandleXferUrl},
  {S, 164, kSlot, false, "AssetManager",        "OnWorldVehicleAdd",            &assets::HandleWorldVehicleAdd},
  {S, 153, kSlot, false, "AssetManager",        "OnSetPlayerSkin",              &assets::HandleSetPlayerSkin},
  {S,  44, kSlot, false, "AssetManager",        "CreateObject rewrite",         &assets::HandleCreateObject},
  {S,  32, kSlot, false, "AssetManager",        "WorldPlayerAdd rewrite",       &assets::HandleWorldPlayerAdd},

  {P, 204,  3,   true,  "PeerSyncManager",     "OnPeerReport",                 &HandlePeerReport},
  {P, 204,  4,   true,  "PeerSyncManager",     "NetStats",                     &HandleNetStats},

  {H, 203,  0,   true,  "HudManager",          "OnSetElement",                 &HudSet},
  {H, 203,  1,   true,  "HudManager",          "HudRemove",                    &HudRemove},
  {H, 203,  2,   true,  "HudManager",          "HudClear",                     &HudClear},

  {L, 139, kSlot, false, "LagCompClient",       "OnInitGame",                   &HandleInitGame},
  {L, 203, 11,   true,  "LagCompClient",       "LagCompMode",                  &HandleLagCompMode},

  {M, 203,  3,   true,  "StateBagManager",     "OnSet",                        &StateSet},
  {M, 203,  4,   true,  "StateBagManager",     "StateRemove",                  &StateRemove},
  {M, 203,  5,   true,  "StateBagManager",     "StateClear",                   &StateClear},
  {M, 203,  6,   true,  "CombatFeed",          "HitEvent",                     &HitEvent},
  {M, 203,  7,   true,  "DiscordRpc",          "OnPresenceRpc",                &DiscordPresence},
  {M, 201, kSlot, true,  "HelloHandler",        "OnServerAck",                  &ServerAck},
  {M, 207, kSlot, true,  "HelloHandler",        "OnAuthChallenge",              &AuthChallenge},
  {M, 203,  9,   true,  "ObjectStreamer",      "OnObjectRpc",                  &ObjectSet},
  {M, 203, 10,   true,  "ObjectStreamer",      "OnObjectRemove",               &ObjectRemove},
  {M, 203, 12,   true,  "WorldTextureManager", "OnRetex",                      &render::HandleWorldTextureSet},
  {M, 203, 13,   true,  "WorldTextureManager", "OnRetexInspect",               &render::HandleWorldTextureSource},
  {M, 203, 22,   true,  "WorldScreenManager",  "OnWorldScreenCommand",         &ui::HandleWorldScreenCommand},
  {M, 203, 23,   true,  "HandlingManager",     "OnHandlingRpc",                &Handling},
  {M, 203, 24,   true,  "CutsceneManager",     "OnCutsceneRpc",                &Cutscene},
  {M, 203, 26,   true,  "ClothesManager",      "OnClothesRpc",                 &gta::HandleClothesRpc},
  {M, 203, 27,   true,  "SampDialogPlacement", "DialogPosition",               &DialogPosition},
  {M, 203, 14,   true,  "NotificationManager", "OnServerToast",                &ServerToast},
  {M, 203, 15,   true,  "RadioManager",        "OnRadioCommand",               &render::HandleRadioCommand},
  {M, 203, 19,   true,  "HitSound",            "OnRegister",                   &render::HandleHitSoundRegister},
  {M, 203, 16,   true,  "NuiManager",          "OnUiOpen",                     &UiOpen},
  {M, 203, 17,   true,  "NuiManager",          "UiClose",                      &UiClose},
  {M, 203, 18,   true,  "NuiManager",          "OnUiMessage",                  &UiMessage},
  {M, 203, 20,   true,  "NuiManager",          "UiRect",                       &UiRect},
  {M, 203, 21,   true,  "CaptureManager",      "Capture",                      &Capture},
  {M, 203,  8,   true,  "PostFX",              "OnServerPush",                 &PostFxPush},
  {M, 203, 25,   true,  "ModelPreview",        "OnPreviewCommand",             &PreviewOpen},

  {C, 202, kSlot, true,  "RpcManager",          "DispatchChannelCommand",       nullptr},
  {C, 203, kSlot, true,  "RpcManager",          "DispatchChannelCommand",       nullptr},
  {C, 204, kSlot, true,  "RpcManager",          "DispatchChannelCommand",       nullptr},
  {C, 205, kSlot, true,  "RpcManager",          "DispatchChannelCommand",       nullptr},
};
// clang-format on

}  // namespace

// The span views an array with static storage, so it stays valid after the call. Its order is the
// registration order, so moving a row changes more than the layout.
std::span<const BindingRow> BindingTable() { return kRows; }

}  // namespace qv::network
