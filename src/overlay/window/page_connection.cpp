// Tab 3: the link to the server, in three sub-tabs.
#include <string>

#include "core/updater/update_checker.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "network/rpc/hello_handler.h"
#include "network/rpc/rpc_manager.h"
#include "network/statebag/state_bag_manager.h"
#include "overlay/overlay.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/connection_page.h"
#include "overlay/window/readout_draw.h"
#include "platform/os_env.h"
#include "samp/pools/samp_pool.h"
#include "samp/rak_connection.h"
#include "samp/samp_readers.h"
#include "world/cutscene/cutscene_manager.h"

namespace qv::overlay {

namespace {


// Splits the page into Session, Peer sync and Server sub-tabs, one drawn per frame. For each, a
// Gather function copies values out of the network, HUD or cutscene singletons into a plain
// snapshot, and the line builders turn that snapshot into text without going back to the
// singletons. The update card is the part that acts: its clicks are collected while drawing and
// carried out afterwards by ApplyUpdateCard, which reaches the updater through this function.
bool RequestUpdateDownload() {
  // The updater logs its own reason for a refusal; the page shows none.
  std::string reason;
  return core::UpdateChecker::Instance().RequestDownload(reason);
}

void DrawSessionTab() {
  const bool en = OverlayEnglish;
  const SessionSnapshot s = GatherSession();
  BeginCard(Tr("SESSION", "RELACE"), -1.0f);
  DrawLines(SessionLines(s, en));
  EndCard();
  BeginCard(Tr("RPC TRAFFIC", "RPC PROVOZ"), -1.0f);
  DrawLines(RpcLines(s, en));
  EndCard();
}

void DrawPeerSyncTab() {
  const bool en = OverlayEnglish;
  const PeerSyncSnapshot s = GatherPeerSync();
  BeginCard(Tr("PEER SYNC (PLUGIN)", "SYNC HRÁČŮ (PLUGIN)"), -1.0f);
  DrawLines(PeerSyncLines(s, en));
  EndCard();
  if (ShowPlayersHint(s)) {
    DrawToned(Tr("Full player list is in the \"Players\" tab.", "Detailní seznam hráčů je v záložce \"Hráči\"."),
              Tone::kMuted);
  }
}

void DrawUpdateCard(Overlay& overlay) {
  const bool en = OverlayEnglish;
  // The card is worked out once, before the buttons, and the same object goes to ApplyUpdateCard,
  // so a click is judged against what was on screen.
  const UpdateCard card = UpdateCardOf(core::UpdateChecker::Instance().GetStatus(), overlay.updateBannerDismissed, en);
  BeginCard(Tr("UPDATE", "AKTUALIZACE"), -1.0f);
  DrawLines(card.lines);
  bool download = false;
  bool dismiss = false;
  // With no button offered, the flag keeps its false from above and the download step does
  // nothing.
  if (card.button != UpdateButton::kNone) download = ImGui::SmallButton(UpdateButtonText(card.button, en));
  if (card.dismissButton) dismiss = ImGui::SmallButton(Tr("Dismiss banner", "Skrýt upozornění"));
  EndCard();
  ApplyUpdateCard(card, download, dismiss, &overlay.updateBannerDismissed, &RequestUpdateDownload);
}

void DrawServerTab(Overlay& overlay) {
  const ServerSnapshot s = GatherServer(platform::Os().TickCount());
  BeginCard(Tr("SERVER HUD / STATE", "SERVER HUD / STAV"), -1.0f);
  DrawLines(ServerLines(s, OverlayEnglish));
  EndCard();
  ImGui::Spacing();
  DrawUpdateCard(overlay);
}

}  // namespace


SessionSnapshot GatherSession() {
  SessionSnapshot s;
  // Without connection info the host and port keep the snapshot's defaults, and the rest is still
  // filled in.
  if (const kx::sdk::ConnectionInfo* info = kx::sdk::GetConnectionInfo(); info != nullptr) {
    s.host = info->host;
    s.port = info->serverPort;
  }
  s.poolName = network::SampPool::Instance().GetLocalPlayerName();
  // The SDK's name is only a fallback for an empty pool name. It goes in a field of its own, so a
  // reader of the snapshot can tell which source answered.
  if (s.poolName.empty()) s.sdkName = kx::sdk::GetLocalPlayerName();
  const rpc::HelloHandler& hello = rpc::HelloHandler::Instance();
  s.helloSent = hello.HelloSent();
  s.ackReceived = hello.AckReceived();
  s.accepted = hello.Accepted();
  s.proto = hello.Proto();
  const network::RpcManager& rpcs = network::RpcManager::Instance();
  s.rpcsSeen = rpcs.RpcsSeen();
  s.rpcsSuppressed = rpcs.RpcsSuppressed();
  return s;
}

PeerSyncSnapshot GatherPeerSync() {
  PeerSyncSnapshot s;
  network::PeerSyncManager& peers = network::PeerSyncManager::Instance();
  s.livePeers = peers.CountLivePeers();
  s.reportsSent = peers.selfReportsSent();
  s.updatesReceived = peers.peerReportsReceived();
  const network::LagCompClient& lag = network::LagCompClient::Instance();
  s.lagCompMode = lag.serverLagCompMode();
  s.smoothing = lag.smoothing();
  s.interpolationMs = lag.interpolationDelayMs();
  s.jitterMs = lag.maxJitterMs();
  return s;
}

ServerSnapshot GatherServer(uint32_t nowMs) {
  ServerSnapshot s;
  const HudManager& hud = HudManager::Instance();
  s.hudReady = hud.ready;
  // The widgets are counted only once the HUD is ready; before that the snapshot holds 0.
  s.hudVisibleWidgets = hud.ready ? hud.CountVisible() : 0;
  const network::StateBagManager& bags = network::StateBagManager::Instance();
  s.bagsReady = bags.Ready();
  s.bagKeys = bags.TotalKeys();
  const gta::CutsceneManager& cutscene = gta::CutsceneManager::Instance();
  s.cutsceneState = static_cast<uint32_t>(cutscene.State());
  s.sceneName = cutscene.SceneName();
  s.cutsceneStartTick = cutscene.PlayStartTick();
  // Stored beside the start tick so that elapsed play time can be worked out from the snapshot
  // alone, without a second clock reading.
  s.nowMs = nowMs;
  return s;
}

void ApplyUpdateCard(const UpdateCard& card, bool downloadPressed, bool dismissPressed, bool* bannerDismissed,
                     bool (*requestDownload)()) {
  // A press counts only if the card offered that button. The two checks are independent, so one
  // call can both request the download and dismiss the banner.
  if (downloadPressed && card.button != UpdateButton::kNone) requestDownload();
  // This only ever sets the flag; nothing on this page clears it.
  if (dismissPressed && card.dismissButton) *bannerDismissed = true;
}

void Overlay::DrawConnectionPage() {
  // Both arrays take their size from the constant. Raising it without adding labels still compiles
  // and leaves null pointers at the end, so extend the two lists and the switch together.
  static const char* const kLabelsEn[kConnectionSubTabCount] = {"Session", "Peer sync", "Server"};
  static const char* const kLabelsCz[kConnectionSubTabCount] = {"Relace", "Sync hráčů", "Server"};
  const int tab = DrawTabStrip("conn", &connectionSubTab, OverlayEnglish ? kLabelsEn : kLabelsCz, kConnectionSubTabCount);
  // Set before the tab is drawn, so code that runs while its cards are drawn already sees the
  // right page and sub-tab.
  PageTab = 3;
  PageSubTab = tab;
  switch (tab) {
    case 1: DrawPeerSyncTab(); break;
    case 2: DrawServerTab(*this); break;
    // Takes index 0 and would also take an index without a case of its own, so the page is not
    // left blank.
    default: DrawSessionTab(); break;
  }
}

}  // namespace qv::overlay
