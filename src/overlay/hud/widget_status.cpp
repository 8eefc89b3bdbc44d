/*
 * Reads the local ped's state from game memory, turns it into bar fractions and text, and draws
 * them as one panel. DrawStatusHud runs the steps in a fixed order: the reading gives the texts,
 * the widest text gives the panel's size, and the size gives its place. The helpers before it work
 * from their arguments, apart from ReadStatus, which reads the game. StatusHudBottom is the state
 * left behind for other HUD parts, rewritten on each call.
 */
#include "overlay/hud/widget_status.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "imgui.h"
#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/hud_panels.h"
#include "overlay/hud/hud_text_outline.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/screen_projection.h"
#include "overlay/overlay.h"

namespace qv::overlay {

float StatusHudBottom = -1.0f;

namespace {

namespace L = gta::layout;

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kVehicleFullHealth = 1000.0f;
constexpr float kPedFullHealth = 100.0f;
constexpr float kArmourShownAbove = 0.5f;
// Left of this share of the screen the free position counts as the left side.
constexpr float kStatusLeftSide = 0.34f;

const char* const kCompassEnglish[8] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
const char* const kCompassCzech[8] = {"S", "SV", "V", "JV", "J", "JZ", "Z", "SZ"};

// Applied before clamping, because std::clamp hands a NaN straight through.
float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

void OutlinedCentredText(ImDrawList* dl, ImFont* font, float size, float cx, float cy, const char* text) {
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
  AddOutlinedText(dl, font, size, ImVec2(cx - ts.x * 0.5f, cy - ts.y * 0.5f), IM_COL32(255, 255, 255, 245), text);
}

// The dark track spans the full width and the fill is laid over it; at zero or below only the
// track is drawn.
void Bar(ImDrawList* dl, float x, float y, float w, float h, float fraction, ImU32 fill) {
  dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), IM_COL32(0, 0, 0, 150), 3.0f);
  const float f = std::clamp(fraction, 0.0f, 1.0f);
  if (f > 0.0f) dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w * f, y + h), fill, 3.0f);
}

}  // namespace

// The heading is an angle counted anticlockwise from +X, so swapping atan2's sine and cosine
// arguments turns it into a clockwise angle from +Y. Heading 0 gives 90 (east), pi/2 gives 0
// (north), and pi gives -90, which becomes 270 (west).
float StatusBearing(float heading) {
  float bearing = std::atan2(std::cos(heading), std::sin(heading)) * kDegreesPerRadian;
  if (bearing < 0.0f) bearing += 360.0f;
  return bearing;
}

// Each name covers 45 degrees centred on its direction, hence the half step of 22.5. A bearing of
// 45 gives 67.5 / 45 = 1 (NE); 350 gives 372.5 / 45 = 8, which the mask folds back to 0 (N).
int CompassIndex(float bearing) {
  if (!std::isfinite(bearing)) return 0;
  return static_cast<int>((bearing + 22.5f) / 45.0f) & 7;
}

// The mask keeps any index inside the eight-entry tables.
const char* CompassName(int index, bool english) { return (english ? kCompassEnglish : kCompassCzech)[index & 7]; }

// Fills a local reading first, so *out is left untouched when the game access fails.
bool ReadStatus(uint32_t ped, StatusReading* out) {
  StatusReading r;
  const bool ok = gta::AccessGame([&] {
    r.position = gta::ReadEntityPosition(ped);
    r.heading = gta::ReadEntityHeading(ped);
    const uint32_t vehicle = gta::ReadGame<uint32_t>(ped + L::kPedVehicle);
    // A stale vehicle pointer is read as on foot, not followed.
    if (vehicle != 0 && gta::IsValidEntity(vehicle)) {
      r.inVehicle = true;
      r.health = gta::ReadGame<float>(vehicle + L::kVehicleHealth);
    } else {
      r.health = gta::ReadGame<float>(ped + L::kPedHealth);
      r.armour = gta::ReadGame<float>(ped + L::kPedArmour);
    }
  });
  if (!ok) return false;
  r.heading = FiniteOrZero(r.heading);
  r.health = FiniteOrZero(r.health);
  r.armour = FiniteOrZero(r.armour);
  *out = r;
  return true;
}

StatusBars MakeStatusBars(const StatusReading& r, bool english) {
  StatusBars b;
  char buf[64];
  if (r.inVehicle) {
    // The text shows the unclamped percentage while the bar stops at full: health 1200 reads 120%
    // over a fraction of 1. The armour bar stays hidden in a vehicle.
    std::snprintf(buf, sizeof buf, "%s %.0f%%", english ? "VEH" : "V\xC5\xAEZ", r.health / kVehicleFullHealth * 100.0f);
    b.healthFraction = std::clamp(r.health / kVehicleFullHealth, 0.0f, 1.0f);
  } else {
    const float health = std::clamp(r.health, 0.0f, kPedFullHealth);
    std::snprintf(buf, sizeof buf, "%.0f HP", health);
    b.healthFraction = health / kPedFullHealth;
    const float armour = std::clamp(r.armour, 0.0f, 100.0f);
    // With %.0f, a value of 0.5 or less would print as 0 AR; 0.6 already prints as 1 AR.
    if (armour > kArmourShownAbove) {
      b.showArmour = true;
      b.armourFraction = armour / 100.0f;
      char ar[32];
      std::snprintf(ar, sizeof ar, "%.0f AR", armour);
      b.armourText = ar;
    }
  }
  b.healthText = buf;
  return b;
}

StatusLines MakeStatusLines(const StatusReading& r, float fps, bool english) {
  StatusLines l;
  char buf[96];
  std::snprintf(buf, sizeof buf, "X %.0f  Y %.0f  Z %.0f", r.position.x, r.position.y, r.position.z);
  l.position = buf;
  const float bearing = StatusBearing(r.heading);
  std::snprintf(buf, sizeof buf, "%s: %s  %.0f", english ? "Dir" : "Sm\xC4\x9Br", CompassName(CompassIndex(bearing), english),
                bearing);
  l.heading = buf;
  std::snprintf(buf, sizeof buf, "FPS: %.0f", FiniteOrZero(fps));
  l.fps = buf;
  return l;
}

float StatusFontSize(float displayHeight) { return HudTextPx(16.0f, displayHeight); }

// The bars are as tall as their labels, which follow the HUD text rule.
StatusMetrics StatusPanelMetrics(float displayHeight, float widestLine, bool armour) {
  StatusMetrics m;
  const float s = HudTextScale(displayHeight);
  m.s = s;
  m.font = StatusFontSize(displayHeight);
  m.pad = 12.0f * s;
  m.line = m.font + 5.0f * s;
  m.healthBar = HudTextPx(14.0f, displayHeight);
  // Its label stands beside the lines: within 1.5x of their size everywhere.
  m.armourBar = HudTextPx(12.0f, displayHeight);
  m.gap = 4.0f * s;
  m.width = std::max(widestLine + 24.0f * s, 240.0f * s);
  m.height = m.healthBar + 24.0f * s + 8.0f * s + 3.0f * m.line + (armour ? m.armourBar + m.gap : 0.0f);
  return m;
}

// Returns the panel's top left corner in pixels. On a screen 1080 high with a panel 120 high, case
// 1 puts the top at 432 and the bottom at 552, and case 2 puts the top at 864.
StatusPlacement PlaceStatusPanel(int32_t pos, float fracX, float fracY, float W, float H, float width, float height) {
  StatusPlacement p;
  bool left = false;
  switch (pos) {
    case 1: p.x = 16.0f, p.y = 0.4f * H, left = true; break;
    case 2: p.x = 16.0f, p.y = H - height - 96.0f, left = true; break;
    case 3: p.x = W - width - 16.0f, p.y = H - height - 96.0f; break;
    case 4:
      // The upper limit is applied first and zero last, so a panel wider than the screen starts at
      // the left edge. At W = 1920 a fraction of 0.3 gives x = 576, under 652.8, and counts as
      // left; 0.5 gives 960 and does not.
      p.x = std::max(0.0f, std::min(FiniteOrZero(fracX) * W, W - width));
      p.y = std::max(0.0f, std::min(FiniteOrZero(fracY) * H, H - height));
      left = p.x < kStatusLeftSide * W;
      break;
    default: p.x = (W - width) * 0.5f, p.y = H - height - 84.0f; break;  // 0 and anything unknown
  }
  // Otherwise bottom keeps its default of -1, which means no panel on the left.
  if (left) p.bottom = p.y + height;
  return p;
}

// Both limits are exclusive: exactly 0.5 is amber and exactly 0.25 is red.
uint32_t StatusBarColour(float fraction) {
  if (fraction > 0.5f) return IM_COL32(90, 220, 90, 255);
  if (fraction > 0.25f) return IM_COL32(255, 180, 40, 255);
  return IM_COL32(240, 60, 60, 255);
}

void DrawStatusHud() {
  // Reset ahead of the early returns, so a hidden panel or a failed reading leaves no edge from an
  // earlier frame.
  StatusHudBottom = -1.0f;
  Overlay& o = Overlay::Instance();
  if (!o.statusHud || o.statusHudPos == kStatusHudHidden) return;
  const uint32_t ped = ValidLocalPed();
  StatusReading r;
  if (ped == 0 || !ReadStatus(ped, &r)) return;

  const ImGuiIO& io = ImGui::GetIO();
  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  const StatusBars bars = MakeStatusBars(r, o.english);
  const StatusLines lines = MakeStatusLines(r, io.Framerate, o.english);
  ImFont* font = ImGui::GetFont();
  // The lines are measured at the size they are later drawn at, since the panel's width depends on
  // the widest of them.
  const float fontSize = StatusFontSize(H);
  float widest = 0.0f;
  for (const std::string* l : {&lines.position, &lines.heading, &lines.fps})
    widest = std::max(widest, font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, l->c_str()).x);
  const StatusMetrics m = StatusPanelMetrics(H, widest, bars.showArmour);
  const StatusPlacement at = PlaceStatusPanel(o.statusHudPos, o.statusHudX, o.statusHudY, W, H, m.width, m.height);
  StatusHudBottom = at.bottom;

  ImDrawList* dl = o.HudDrawList();
  const ImVec2 a(at.x, at.y), b(at.x + m.width, at.y + m.height);
  NoteHudPanel(a.x, a.y, b.x, b.y);
  dl->AddRectFilled(a, b, IM_COL32(11, 15, 21, 150), 6.0f);
  dl->AddRect(a, b, IM_COL32(255, 138, 0, 60), 6.0f, 0, 1.2f);
  const float barX = at.x + m.pad, barW = m.width - 2.0f * m.pad;
  float y = at.y + m.pad;
  Bar(dl, barX, y, barW, m.healthBar, bars.healthFraction, StatusBarColour(bars.healthFraction));
  // The label's font size equals the bar's height, so the two scale together.
  OutlinedCentredText(dl, font, m.healthBar, barX + barW * 0.5f, y + m.healthBar * 0.5f, bars.healthText.c_str());
  y += m.healthBar;
  if (bars.showArmour) {
    y += m.gap;
    Bar(dl, barX, y, barW, m.armourBar, bars.armourFraction, IM_COL32(120, 180, 255, 255));
    OutlinedCentredText(dl, font, m.armourBar, barX + barW * 0.5f, y + m.armourBar * 0.5f, bars.armourText.c_str());
    y += m.armourBar;
  }
  // y now stands at the end of the last bar drawn, so without armour the lines move up by that bar
  // and its gap, as the panel's height does.
  y += 8.0f * m.s;
  for (const std::string* l : {&lines.position, &lines.heading, &lines.fps}) {
    AddOutlinedText(dl, font, m.font, ImVec2(barX, y), IM_COL32(200, 215, 225, 235), l->c_str());
    y += m.line;
  }
}

}  // namespace qv::overlay
