/*
 * Turns prepared texts and tones into ImGui calls, and looks up the local ped's position. The line
 * and cell functions all end in DrawToned, which pushes the colour from ToneColour around a single
 * text. DrawCellRow needs an open table, while the other drawing functions write at the current
 * cursor.
 */
#include "overlay/window/readout_draw.h"

#include <cmath>

#include "game/entity.h"
#include "game/game_routines.h"
#include "overlay/window/card_widgets.h"
#include "platform/fault_guard.h"

namespace qv::overlay {

ImVec4 ToneColour(Tone tone) {
  switch (tone) {
    case Tone::kGreen: return kGreen;
    case Tone::kRed: return kRed;
    case Tone::kAmber: return kAmber;
    case Tone::kMuted: return kMuted;
    case Tone::kAccent: return kAccent;
    case Tone::kLightAccent: return kLightAccent;
    case Tone::kText: break;
  }
  // Tone::kText, and any value without a case, follows the current ImGui style instead of a fixed
  // palette colour.
  return ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

void DrawToned(const char* text, Tone tone) {
  ImGui::PushStyleColor(ImGuiCol_Text, ToneColour(tone));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void DrawToned(const std::string& text, Tone tone) {
  ImGui::PushStyleColor(ImGuiCol_Text, ToneColour(tone));
  // Passing the end pointer draws the string by its length, so ImGui need not search for a
  // terminator.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void DrawWrapped(const std::string& text, Tone tone) {
  // A wrap position of 0 means the right edge of the window's content area.
  ImGui::PushTextWrapPos(0.0f);
  DrawToned(text, tone);
  ImGui::PopTextWrapPos();
}

void DrawLines(const std::vector<ReadoutLine>& lines) {
  for (const ReadoutLine& line : lines) {
    if (line.label != nullptr) {
      ImGui::TextUnformatted(line.label);
      ImGui::SameLine();
    }
    if (line.wrap) {
      DrawWrapped(line.value, line.tone);
    } else {
      DrawToned(line.value, line.tone);
    }
  }
}

void DrawCellRow(const Cell* cells, int count) {
  ImGui::TableNextRow();
  for (int i = 0; i < count; ++i) {
    ImGui::TableSetColumnIndex(i);
    DrawToned(cells[i].text, cells[i].tone);
  }
}

bool LocalPedPosition(gta::GameVector* out) {
  uint32_t ped = 0;
  // The short-circuit matters: `ped` is checked only after the guarded lookup has succeeded.
  if (!gta::routines::kFindPlayerPed.CallGuarded(&ped, -1) || !gta::IsValidEntity(ped)) return false;
  gta::GameVector at;
  // Read into a local under the guard, so a fault halfway through leaves `out` untouched.
  if (!platform::RunGuarded([&] { at = gta::ReadEntityPosition(ped); })) return false;
  // Infinite or NaN coordinates count as no position, which keeps them out of the caller's
  // calculations.
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) return false;
  *out = at;
  return true;
}

}  // namespace qv::overlay
