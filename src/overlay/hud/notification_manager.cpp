#include "overlay/hud/notification_manager.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/log/log.h"
#include "imgui.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/hud_panels.h"
#include "overlay/hud/mesh_replay.h"
#include "overlay/hud/hud_text_outline.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/toast_layout.h"
#include "overlay/hud/widget_update_banner.h"
#include "overlay/overlay.h"
#include "platform/os_env.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"
#include "platform/utf.h"

namespace qv::overlay {
namespace {

// A text's height as last measured: two per card, while the text, the wrap
// width and the current font stay the same.
struct HeightMemo {
  std::string text;
  float wrapWidth = 0.0f;
  const ImFont* font = nullptr;
  unsigned fontId = 0;
  float fontSize = 0.0f;
  float height = 0.0f;
  bool valid = false;
};
struct HeightMemos {
  std::array<HeightMemo, 2 * kToastSlots> entries;
  size_t next = 0;  // the entry a new text takes, round the ring
};
HeightMemos& KeptHeights() {
  static HeightMemos memos;
  return memos;
}

float ImGuiTextHeight(const std::string& text, float wrapWidth) {
  const ImFont* font = ImGui::GetFont();
  const unsigned fontId = font != nullptr ? font->FontId : 0;
  const float fontSize = ImGui::GetFontSize();
  HeightMemos& memos = KeptHeights();
  for (const HeightMemo& m : memos.entries)
    if (m.valid && m.wrapWidth == wrapWidth && m.font == font && m.fontId == fontId && m.fontSize == fontSize &&
        m.text == text)
      return m.height;
  const char* begin = text.data();
  HeightMemo& m = memos.entries[memos.next];
  memos.next = (memos.next + 1) % memos.entries.size();
  m.height = ImGui::CalcTextSize(begin, begin + text.size(), false, wrapWidth > 0.0f ? wrapWidth : -1.0f).y;
  m.text = text;
  m.wrapWidth = wrapWidth;
  m.font = font;
  m.fontId = fontId;
  m.fontSize = fontSize;
  m.valid = true;
  return m.height;
}

ImU32 Rgba(ToastRgb c, float alpha) { return IM_COL32(c.r, c.g, c.b, static_cast<int>(alpha)); }

// What a card was drawn from. A card that slides or fades looks different
// in every frame; one drawn the same in two frames running is kept and
// replayed from then on.
struct CardLook {
  float opacity = 0, left = 0, top = 0, width = 0, height = 0, bodyTop = 0;
  uint8_t type = 0;
  std::string title, body;
  // Field by field against the card itself, so no string is copied in a
  // frame where nothing changed.
  bool Matches(const ToastCard& c) const {
    const Toast& t = *c.toast;
    return opacity == c.opacity && left == c.left && top == c.top && width == c.width && height == c.height &&
           bodyTop == c.bodyTop && type == t.type && title == t.title && body == t.body;
  }
};
struct CardMemo {
  CardLook look;
  bool looked = false;
  MeshRun run;
  void Forget() {
    looked = false;
    run.Forget();
  }
  MeshRun* RunFor(const ToastCard& c) {
    if (looked && look.Matches(c)) return &run;
    const Toast& t = *c.toast;
    look = CardLook{c.opacity, c.left, c.top, c.width, c.height, c.bodyTop, t.type, t.title, t.body};
    looked = true;
    run.Forget();
    return nullptr;
  }
};
struct CardMemos {
  std::array<CardMemo, kToastSlots> cards;
  MeshContext context;
};
CardMemos& KeptCards() {
  static CardMemos memos;
  return memos;
}

}  // namespace

NotificationManager& NotificationManager::Instance() {
  static NotificationManager instance;
  return instance;
}

void NotificationManager::Init() {
  slots.fill(Toast{});
  sequence = 0;
  ready = true;
  core::LogF(core::kLogInf, "NotificationManager: ready");
}

void NotificationManager::Shutdown() {
  ready = false;
  slots.fill(Toast{});
}

int NotificationManager::ChooseSlot() const {
  for (int i = 0; i < kToastSlots; ++i)
    if (!slots[i].active) return i;
  int oldest = 0;
  for (int i = 1; i < kToastSlots; ++i)
    if (slots[i].sequence < slots[oldest].sequence) oldest = i;
  return oldest;
}

void NotificationManager::Show(uint8_t type, std::string title, std::string body, uint32_t durationMs) {
  Toast& t = slots[ChooseSlot()];
  t.active = true;
  t.type = type;
  t.startTick = platform::Os().TickCount();
  t.durationMs = durationMs;
  t.sequence = ++sequence;
  t.title = std::move(title);
  t.body = std::move(body);
}

void NotificationManager::OnServerToast(RakNet::BitStream* stream) {
  if (!ready || stream == nullptr) return;
  uint8_t type = 0;
  uint32_t duration = 0;
  if (!stream->Read(type) || !stream->Read(duration)) return;
  std::string title;
  std::string body;
  if (!network::ReadString8(stream, title, kToastTitleMax) || !network::ReadString8(stream, body, kToastBodyMax)) return;
  if (title.empty() && body.empty()) return;
  // The code-page repair may lengthen a text past its limit.
  Show(type > 3 ? 0 : type, platform::CutUtf8(title, kToastTitleMax), platform::CutUtf8(body, kToastBodyMax),
       std::clamp(duration, kServerToastMinMs, kToastMaxMs));
}

void NotificationManager::Push(uint8_t type, const std::string& title, const std::string& body, uint32_t durationMs) {
  if (!ready || (title.empty() && body.empty())) return;
  // A type past the colour table would overrun it when drawn.
  Show(type > 3 ? 0 : type, platform::CutUtf8(title, kToastTitleMax), platform::CutUtf8(body, kToastBodyMax), std::min(durationMs, kToastMaxMs));
}

void NotificationManager::Tick() {
  if (!ready) return;
  const uint32_t now = platform::Os().TickCount();
  for (Toast& t : slots) {
    if (t.active && now - t.startTick > t.durationMs + kToastFadeMs) t = Toast{};
  }
}

void NotificationManager::Draw() {
  if (!ready) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The HUD text rule, whatever the UI scale; the card grows with its text.
  PushHudFont(HudTextPx(kHudBaseTextPx, display.y));
  ToastColumn column;
  column.scale = ImGui::GetFontSize() / kHudBaseTextPx;
  column.firstTop = kToastFirstTop * column.scale;
  // Below the update banner where it stands in the column's way.
  UpdateBannerBox banner;
  const float columnLeft = display.x - kToastRightMargin * column.scale - ToastCardWidth(column.scale, display.x);
  if (CurrentUpdateBannerBox(&banner) && banner.x1 > columnLeft)
    column.firstTop = std::max(column.firstTop, banner.y1 + kToastGap * column.scale);
  // Clear of the server's elements, drawn before the cards this frame.
  column.keepOut = HudManager::Instance().DrawnBoxes(&column.keepOutCount);
  // And of the plug-in's own panels drawn before them.
  HudBox panels[4];
  column.panelCount = NotedHudPanels(panels, static_cast<int>(std::size(panels)));
  column.panels = panels;
  column.bottom = display.y;
  // Laid out in place: nothing pushes or expires a toast while the cards are drawn.
  const auto cards =
      LayoutToasts(slots.data(), kToastSlots, platform::Os().TickCount(), display.x, &ImGuiTextHeight, column);
  // Where each card rests, not where it slides in: a tag steps clear once
  // as the card appears rather than creep along with it.
  for (const ToastCard& c : cards) NoteHudCard(columnLeft, c.top, columnLeft + c.width, c.top + c.height);
  if (!cards.empty()) DrawCards(cards);
  ImGui::PopFont();
}

void NotificationManager::DrawCards(const std::vector<ToastCard>& cards) {
  ImDrawList* dl = Overlay::Instance().HudDrawList();
  CardMemos& kept = KeptCards();
  if (!KeepMeshContext(kept.context, CaptureMeshContext(*dl)))
    for (CardMemo& m : kept.cards) m.Forget();
  for (const ToastCard& c : cards) {
    const Toast& t = *c.toast;
    const float m = c.opacity;
    const ToastRgb accent = ToastAccent(t.type);
    const ImVec2 a(c.left, c.top);
    const ImVec2 b(c.left + c.width, c.top + c.height);
    MeshRun* run = kept.cards[static_cast<size_t>(c.toast - slots.data()) % kToastSlots].RunFor(c);
    DrawThroughRun(*dl, run, [&] {
      dl->AddRectFilled(a, b, IM_COL32(0x12, 0x16, 0x1C, static_cast<int>(m * 235.0f)), 6.0f);
      const int borderAlpha = static_cast<int>(m * 30.0f);
      if (borderAlpha > 0) dl->AddRect(a, b, IM_COL32(255, 255, 255, borderAlpha), 6.0f, 0, 1.0f);
      dl->AddRectFilled(a, ImVec2(c.left + c.stripe, b.y), Rgba(accent, m * 255.0f), 6.0f);
      // Server texts are drawn as they stand, never as a format.
      // The error red on the card over a bright scene was 3.3:1: outlined,
      // and heavy, so its thin strokes keep their colour.
      if (!t.title.empty())
        AddOutlinedText(dl, ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(c.textLeft, c.titleTop),
                        Rgba(accent, m * 255.0f), t.title.data(), t.title.data() + t.title.size(), true);
      if (!t.body.empty())
        dl->AddText(nullptr, 0.0f, ImVec2(c.textLeft, c.bodyTop),
                    IM_COL32(230, 230, 230, static_cast<int>(m * 255.0f)), t.body.data(), t.body.data() + t.body.size(),
                    c.wrapWidth);
    });
  }
}

void ForgetToastCards() {
  for (CardMemo& m : KeptCards().cards) m.Forget();
  for (HeightMemo& m : KeptHeights().entries) m.valid = false;
}

void NotificationManagerInit() { NotificationManager::Instance().Init(); }
void NotificationManagerTick() { NotificationManager::Instance().Tick(); }
void NotificationManagerShutdown() { NotificationManager::Instance().Shutdown(); }
void DrawToasts() { NotificationManager::Instance().Draw(); }

}  // namespace qv::overlay
