// Tab 2: the other players that run the plug-in, from the peer table.
#include <cstdio>
#include <string>

#include "network/peersync/peer_sync.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/readout_draw.h"
#include "overlay/window/readout_pages.h"
#include "platform/os_env.h"

namespace qv::overlay {

namespace {

// Continues the line of the item drawn just before it, so something must already be on that line;
// `gap` is the space in pixels before the label.
void DrawPlayersOverviewValue(const char* label, unsigned long long value, Tone tone, float gap) {
  ImGui::SameLine(0.0f, gap);
  DrawToned(label, Tone::kMuted);
  ImGui::SameLine();
  // The largest 64-bit value has 20 digits, so 24 bytes hold it with the terminator.
  char text[24];
  std::snprintf(text, sizeof(text), "%llu", value);
  DrawToned(text, tone);
}

// The order here must match the order of the cells from PlayerCells, because DrawCellRow places
// cells by column index alone. The number of columns set up must also agree with kPlayerColumns,
// which BeginTable receives.
void SetupPlayerColumns() {
  ImGui::TableSetupColumn("ID", ImGuiTableColumnFlags_WidthFixed, 38.0f);
  ImGui::TableSetupColumn(Tr("Name", "Jméno"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("HP", ImGuiTableColumnFlags_WidthFixed, 42.0f);
  ImGui::TableSetupColumn(Tr("Distance", "Vzdálenost"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(Tr("Speed", "Rychlost"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(Tr("State", "Stav"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Ping", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(Tr("Updated", "Aktualizace"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
}

}  // namespace

// The returned count is the number of filled entries in both arrays, and entry i of `ids` belongs
// to entry i of `records`. The two counters come from separate calls, so the three figures are not
// one atomic reading.
void GatherPlayers(network::PeerSyncManager& peers, PlayersPage* page) {
  page->overview.live = peers.CopyLivePeers(page->records, page->ids);
  page->overview.updatesReceived = peers.peerReportsReceived();
  page->overview.reportsSent = peers.selfReportsSent();
}

void DrawPlayersPage() {
  const bool en = OverlayEnglish;
  gta::GameVector ped;
  // Null stands for "no usable position" and is passed on to PlayerCells as such, so the table is
  // still drawn without a local ped.
  const gta::GameVector* local = LocalPedPosition(&ped) ? &ped : nullptr;
  PlayersPage page;
  GatherPlayers(network::PeerSyncManager::Instance(), &page);
  const int count = page.overview.live;
  // One tick value serves the whole table, so the rows of a frame are measured against the same
  // moment.
  const uint32_t now = platform::Os().TickCount();

  BeginCard(Tr("OVERVIEW", "PŘEHLED"), -1.0f);
  ImGui::TextUnformatted(Tr("Live QV peers", "Živí QV peeři"));
  ImGui::SameLine();
  DrawToned(std::to_string(count), Tone::kAccent);
  const float gap = 26.0f * UiScale;
  DrawPlayersOverviewValue(Tr("Updates received", "Přijaté aktualizace"), page.overview.updatesReceived, Tone::kMuted, gap);
  DrawPlayersOverviewValue(Tr("Reports sent", "Odesláno reportů"), page.overview.reportsSent, Tone::kMuted, gap);
  EndCard();
  ImGui::Spacing();

  // The card is already closed here, so returning leaves no ImGui scope open.
  if (count == 0) {
    ImGui::Spacing();
    DrawToned(Tr("No QV-plugin players nearby.", "Žádní hráči s RE vozaduem v okolí."), Tone::kMuted);
    return;
  }
  constexpr ImGuiTableFlags kFlags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingStretchProp;
  // ImGui wants EndTable only after a BeginTable that returned true, hence the return without it.
  if (!ImGui::BeginTable("##qv_players", kPlayerColumns, kFlags)) return;
  SetupPlayerColumns();
  for (int i = 0; i < count; ++i) {
    const auto cells = PlayerCells(page.ids[i], page.records[i], now, local, en);
    DrawCellRow(cells.data(), kPlayerColumns);
  }
  ImGui::EndTable();
}

}  // namespace qv::overlay
