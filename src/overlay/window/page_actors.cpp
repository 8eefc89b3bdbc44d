// Tab 1: the server-driven actors, one table row per record in use.
#include <string>

#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/readout_draw.h"
#include "overlay/window/readout_pages.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_table.h"

namespace qv::overlay {

// Draws one card holding the active count and a scrolling table, rebuilt from the live actor
// records on each call. Each slot in use goes through ActorCells, which turns the record, the
// local ped's position and the language into texts, and DrawCellRow puts them out as one row.
void DrawActorsPage() {
  const bool en = OverlayEnglish;
  gta::GameVector ped;
  // Null when no local position can be read; ActorCells gets the pointer either way, so it has to
  // accept null.
  const gta::GameVector* local = LocalPedPosition(&ped) ? &ped : nullptr;
  gta::ActorManager& actors = gta::ActorManager::Instance();

  BeginCard(Tr("EXTENDED ACTORS", "ROZŠÍŘENÍ ACTOŘI"), 0.0f);
  ImGui::TextUnformatted(Tr("Active", "Aktivní"));
  ImGui::SameLine();
  DrawToned(std::to_string(actors.activeCount), Tone::kAccent);
  ImGui::Spacing();
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingStretchSame;
  if (ImGui::BeginTable("actors", kActorColumns, kFlags)) {
    ImGui::TableSetupColumn("ID");
    ImGui::TableSetupColumn(Tr("Type", "Typ"));
    ImGui::TableSetupColumn("HP");
    ImGui::TableSetupColumn(Tr("Distance", "Vzdálenost"));
    ImGui::TableSetupColumn(Tr("Veh", "Vozidlo"));
    ImGui::TableSetupColumn(Tr("Drive", "Jede"));
    ImGui::TableSetupColumn(Tr("Shoot", "Střílí"));
    ImGui::TableHeadersRow();
    // Allocated empty on first use, by whichever reader comes first.
    const gta::ActorState* table = gta::GetActorTable();
    for (uint32_t id = 0; id < gta::kActorTableSize; ++id) {
      // The slot index doubles as the shown ID, so free slots are skipped without renumbering the
      // rest.
      if (table[id].inUse == 0) continue;
      const auto cells = ActorCells(static_cast<uint16_t>(id), table[id], local, en);
      DrawCellRow(cells.data(), kActorColumns);
    }
    ImGui::EndTable();
  }
  EndCard();
  ImGui::Spacing();
}

}  // namespace qv::overlay
