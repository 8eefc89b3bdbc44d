#include "overlay/hud/damage_numbers_draw.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "game/entity.h"
#include "imgui.h"
#include "overlay/hud/damage_numbers.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/mesh_replay.h"
#include "overlay/hud/screen_projection.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/overlay.h"
#include "platform/os_env.h"

namespace qv::overlay {
namespace {

constexpr float kNumberHeadRaise = 1.15f;
constexpr float kFloatingJitterShare = 0.35f;
constexpr float kOutlineOffset = 3.0f;
// Copies all round at the outline's 3 px, not only the eight compass points:
// with 45 degrees between copies the gaps showed as streaks along curves.
constexpr int kOutlineCopies = 16;
const std::array<ImVec2, kOutlineCopies>& OutlineOffsets() {
  static const std::array<ImVec2, kOutlineCopies> offsets = [] {
    std::array<ImVec2, kOutlineCopies> o{};
    for (int i = 0; i < kOutlineCopies; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / kOutlineCopies;
      // Whole pixels: ImGui places text on whole pixels anyway.
      o[static_cast<size_t>(i)] =
          ImVec2(std::round(kOutlineOffset * std::cos(a)), std::round(kOutlineOffset * std::sin(a)));
    }
    return o;
  }();
  return offsets;
}
// Between two numbers whose columns meet, as a share of the taller text:
// "100" over "8" two pixels apart read as "1008".
constexpr float kNumberGapShare = 0.5f;

void DrawMarker(ImDrawList* dl, float cx, float cy, uint8_t kind, float alpha) {
  const ImU32 c = kind == kCombatKill ? IM_COL32(255, 70, 70, static_cast<int>(alpha))
                                      : IM_COL32(255, 255, 255, static_cast<int>(alpha));
  for (const float sx : {-1.0f, 1.0f})
    for (const float sy : {-1.0f, 1.0f})
      dl->AddLine(ImVec2(cx + sx * 14.0f + 0.5f, cy + sy * 14.0f + 0.5f), ImVec2(cx + sx * 4.0f + 0.5f, cy + sy * 4.0f + 0.5f),
                  c, 2.0f);
}

// Where and how a slot's number was last drawn.
struct NumberLook {
  float x = 0, y = 0, size = 0;
  int32_t amount = 0;
  ImU32 colour = 0;
  bool operator==(const NumberLook&) const = default;
};

// A slot's number as last written and measured: the amount and the size only
// change with a new event or a new number scale, so neither is redone per
// frame. A number that rises and fades looks different in every frame; one
// drawn the same in two frames running is kept and replayed from then on.
struct NumberMemo {
  int32_t amount = 0;
  float size = 0.0f;
  const ImFont* font = nullptr;
  unsigned fontId = 0;
  bool valid = false;
  char text[16] = {};
  ImVec2 measured;
  NumberLook look;
  bool looked = false;
  MeshRun run;
  void Forget() {
    valid = false;
    looked = false;
    run.Forget();
  }
  // The run to draw `now` through, none while the number still moves.
  MeshRun* RunFor(const NumberLook& now) {
    if (looked && look == now) return &run;
    look = now;
    looked = true;
    run.Forget();
    return nullptr;
  }
};

NumberMemo& MeasuredNumber(NumberMemo& m, ImFont* font, int32_t amount, float size) {
  const unsigned fontId = font->FontId;
  if (m.valid && m.amount == amount && m.size == size && m.font == font && m.fontId == fontId) return m;
  std::snprintf(m.text, sizeof m.text, "%d", amount);
  m.measured = font->CalcTextSizeA(size, FLT_MAX, 0.0f, m.text);
  m.amount = amount;
  m.size = size;
  m.font = font;
  m.fontId = fontId;
  m.valid = true;
  return m;
}

// The row a number took when it was first drawn: how far above its own
// spot it stands, kept for its whole life so it never hops.
struct NumberRow {
  uint32_t tick = 0;
  int32_t amount = 0;
  uint8_t kind = 0;
  uint16_t playerId = 0;
  bool valid = false;
  float lift = 0.0f;
  bool Holds(const CombatEvent& e) const {
    return valid && tick == e.tick && amount == e.amount && kind == e.kind && playerId == e.playerId;
  }
};

struct NumberMemos {
  std::array<NumberMemo, kCombatSlots> slots;
  std::array<NumberRow, kCombatSlots> rows;
  MeshContext context;
};
NumberMemos& KeptNumbers() {
  static NumberMemos memos;
  return memos;
}

}  // namespace

bool BoxesOverlap(const NumberBox& a, const NumberBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

float NumberGap(const NumberBox& a, const NumberBox& b) {
  return kNumberGapShare * std::max(a.y1 - a.y0, b.y1 - b.y0);
}

bool NumbersTooClose(const NumberBox& a, const NumberBox& b) {
  // Side by side counts too: "8" just left of "100" reads as "8100".
  const float gap = NumberGap(a, b);
  return a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;
}

float KeepClearOf(NumberBox& box, const NumberBox* placed, size_t count) {
  // Each move ends above the box it met, so it never meets that one again:
  // at most `count` moves.
  float moved = 0.0f;
  for (size_t round = 0; round <= count; ++round) {
    const NumberBox* hit = nullptr;
    for (size_t i = 0; i < count && hit == nullptr; ++i)
      if (NumbersTooClose(box, placed[i])) hit = &placed[i];
    if (hit == nullptr) break;
    const float dy = box.y1 - hit->y0 + NumberGap(box, *hit);
    box.y0 -= dy;
    box.y1 -= dy;
    moved += dy;
  }
  return moved;
}

bool ProjectPlayerNumber(uint16_t playerId, float* sx, float* sy) {
  const HudWidgetSources& src = CurrentHudWidgetSources();
  const uint32_t ped = playerId == src.localPlayerId() ? ValidLocalPed() : src.remotePlayerPed(playerId);
  gta::GameVector at;
  if (ped == 0 || !gta::IsValidEntity(ped) || !ReadFinitePosition(ped, &at)) return false;
  at.z += kNumberHeadRaise;
  return ProjectToScreen(at, sx, sy);
}

NumberPlacement PlaceDamageNumber(const CombatEvent& e, float cx, float cy, float rise, bool projected, float sx,
                                  float sy) {
  NumberPlacement p;
  if (projected) {
    p.x = sx + kFloatingJitterShare * e.jitter;
    p.y = sy - rise;
    p.floating = true;
  } else {
    FallbackNumberPosition(e, cx, cy, rise, &p.x, &p.y);
  }
  return p;
}

DamageNumbersDrawn DrawDamageNumbersFrame(const CombatFeed& feed, uint32_t now) {
  DamageNumbersDrawn drawn;
  if (!feed.ready) return drawn;
  ImDrawList* dl = Overlay::Instance().HudDrawList();
  ImFont* font = ImGui::GetFont();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float cx = display.x * 0.5f, cy = display.y * 0.5f;
  NumberMemos& kept = KeptNumbers();
  std::array<NumberMemo, kCombatSlots>& memos = kept.slots;
  if (!KeepMeshContext(kept.context, CaptureMeshContext(*dl)))
    for (NumberMemo& m : memos) m.Forget();
  // Oldest first: a newer number makes room around the ones already shown.
  std::array<uint32_t, kCombatSlots> order{};
  for (uint32_t i = 0; i < kCombatSlots; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return now - feed.slots[a].tick > now - feed.slots[b].tick; });
  for (const uint32_t slot : order) {
    const CombatEvent& e = feed.slots[slot];
    const DamageNumberStyle first = StyleDamageNumber(e, now, feed.numberScale, false);
    if (!first.visible) continue;
    if (first.markerAlpha > 0.0f) {
      DrawMarker(dl, cx, cy, e.kind, first.markerAlpha);
      ++drawn.markers;
    }
    if (!first.showNumber) continue;
    float sx = 0.0f, sy = 0.0f;
    const bool projected =
        e.playerId != kCombatNoPlayer && e.kind != kCombatTaken && ProjectPlayerNumber(e.playerId, &sx, &sy);
    const DamageNumberStyle s = projected ? StyleDamageNumber(e, now, feed.numberScale, true) : first;
    const NumberPlacement at = PlaceDamageNumber(e, cx, cy, s.rise, projected, sx, sy);

    const float size = HudTextPx(s.size, display.y);
    NumberMemo& number = MeasuredNumber(memos[slot], font, e.amount, size);
    const char* text = number.text;
    const ImVec2 ts = number.measured;
    NumberBox box{at.x - ts.x * 0.5f, at.y - ts.y * 0.5f, at.x + ts.x * 0.5f, at.y + ts.y * 0.5f};
    // A number takes its row when first drawn, clear of the older ones
    // (placed before it), and keeps it; it only moves again this frame when
    // the players it floats over have come together.
    NumberRow& row = kept.rows[slot];
    if (!row.Holds(e)) {
      row = NumberRow{e.tick, e.amount, e.kind, e.playerId, true, 0.0f};
      row.lift = KeepClearOf(box, drawn.boxes.data(), static_cast<size_t>(drawn.numbers));
    } else {
      box.y0 -= row.lift;
      box.y1 -= row.lift;
      KeepClearOf(box, drawn.boxes.data(), static_cast<size_t>(drawn.numbers));
    }
    drawn.boxes[static_cast<size_t>(drawn.numbers)] = box;
    const ImVec2 p(box.x0, box.y0);
    const int alpha = static_cast<int>(s.alpha);
    const ImU32 outline = IM_COL32(0, 0, 0, alpha);
    const ImU32 colour = IM_COL32(s.r, s.g, s.b, alpha);
    // The outline is black at the number's alpha: the colour stands for both.
    DrawThroughRun(*dl, number.RunFor({p.x, p.y, size, e.amount, colour}), [&] {
      for (const ImVec2 d : OutlineOffsets())
        dl->AddText(font, size, ImVec2(p.x + d.x, p.y + d.y), outline, text);
      for (const ImVec2 o : {ImVec2(0, 0), ImVec2(1, 0), ImVec2(0, 1), ImVec2(1, 1)})
        dl->AddText(font, size, ImVec2(p.x + o.x, p.y + o.y), colour, text);
    });
    ++drawn.numbers;
    drawn.floating += at.floating ? 1 : 0;
  }
  return drawn;
}

void ForgetDamageNumberTexts() {
  for (NumberMemo& m : KeptNumbers().slots) m.Forget();
}

void ForgetDamageNumberRows() {
  for (NumberRow& r : KeptNumbers().rows) r.valid = false;
}

void DrawDamageNumbers() { DrawDamageNumbersFrame(CombatFeed::Instance(), platform::Os().TickCount()); }

}  // namespace qv::overlay
