#pragma once
// The player's status panel: health (or the vehicle's), armour, position,
// compass heading and frame rate.
#include <cstdint>
#include <string>

#include "game/game_types.h"

namespace qv::overlay {

// The panel's bottom edge in this frame when it sits on the left side of the
// screen, else -1; the combat log stacks under it.
extern float StatusHudBottom;

inline constexpr int32_t kStatusHudHidden = 5;

// Degrees clockwise from north for a matrix heading (atan2 of its forward row).
float StatusBearing(float heading);
int CompassIndex(float bearing);
const char* CompassName(int index, bool english);

// What the panel reads of the local ped (and its vehicle).
struct StatusReading {
  gta::GameVector position;
  float heading = 0.0f;
  bool inVehicle = false;
  float health = 0.0f;  // the vehicle's (0..1000 nominal) or the ped's
  float armour = 0.0f;
};
// False when the ped cannot be read; a vehicle pointer that is not a valid
// entity counts as on foot.
bool ReadStatus(uint32_t ped, StatusReading* out);

struct StatusBars {
  std::string healthText;
  float healthFraction = 0.0f;
  bool showArmour = false;
  std::string armourText;
  float armourFraction = 0.0f;
};
StatusBars MakeStatusBars(const StatusReading& r, bool english);

struct StatusLines {
  std::string position, heading, fps;
};
StatusLines MakeStatusLines(const StatusReading& r, float fps, bool english);

// Sizes for a display height and the widest text line at the panel's font.
struct StatusMetrics {
  float s = 1.0f, font = 16.0f, pad = 12.0f, line = 21.0f, healthBar = 14.0f, armourBar = 10.0f, gap = 4.0f;
  float width = 0.0f, height = 0.0f;
};
StatusMetrics StatusPanelMetrics(float displayHeight, float widestLine, bool armour);
// The font size the lines are measured at, for a display height.
float StatusFontSize(float displayHeight);

struct StatusPlacement {
  float x = 0.0f, y = 0.0f;
  float bottom = -1.0f;  // StatusHudBottom's value
};
StatusPlacement PlaceStatusPanel(int32_t pos, float fracX, float fracY, float W, float H, float width, float height);

// Bar fill colour (ImGui packing): green above half, amber above a quarter, else red.
uint32_t StatusBarColour(float fraction);

// The overlay's entry, unless the game is paused.
void DrawStatusHud();

}  // namespace qv::overlay
