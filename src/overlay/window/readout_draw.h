#pragma once
// Lays out what readout_rows decided: palette words to colours, label/value
// lines and table rows. Texts are drawn as they are, never as formats.
#include <string>
#include <vector>

#include "imgui.h"
#include "overlay/window/readout_rows.h"

namespace qv::overlay {

ImVec4 ToneColour(Tone tone);
void DrawToned(const std::string& text, Tone tone);
void DrawToned(const char* text, Tone tone);
void DrawWrapped(const std::string& text, Tone tone);
// Each line: its label in the text colour, then on the same line its value.
void DrawLines(const std::vector<ReadoutLine>& lines);
// One table row, one cell per column.
void DrawCellRow(const Cell* cells, int count);

// The local player's ped position, when the game has a valid ped; faults in
// the lookup read as "no ped".
bool LocalPedPosition(gta::GameVector* out);

}  // namespace qv::overlay
