/*
 * Draws the window of a ModelPreview and writes the player's input back into it: the view's
 * rectangle, yaw, pitch, zoom and spin, and the outcome through Close. While loading or after a
 * failure, a centred text block takes the place of the view. Once the model is shown, ImGui paints
 * no background and PaintAroundView fills it in around the view. A caller that passes a layout
 * gets the screen rectangles of the parts drawn in that call.
 */
#include "overlay/model_preview_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "platform/os_env.h"

namespace qv::overlay {

using render::ModelPreview;
using render::ModelPreviewState;

namespace {

constexpr float kPitchMin = -0.2f, kPitchMax = 1.25f;
constexpr float kZoomMin = 0.4f, kZoomMax = 4.0f;
// The spin waits this long after the last drag or wheel turn.
constexpr uint32_t kSpinAfterMs = 1200;

struct PreviewTexts {
  const char* title;
  const char* hint;
  const char* loading;
  const char* failed;
  const char* stands;
  const char* buy;
  const char* close;
};
constexpr PreviewTexts kEnglish{"Model preview", "drag = rotate  ·  wheel = zoom", "Loading model…",
                                "The model could not be displayed.", "The offer still stands.", "Buy", "Close"};
constexpr PreviewTexts kCzech{"Náhled modelu", "tažení = otočit  ·  kolečko = přiblížit", "Načítám model…",
                              "Model se nepodařilo zobrazit.", "Nabídka zůstává v platnosti.", "Koupit", "Zavřít"};

// Centres within width, counted from the cursor; a text wider than that starts at the cursor
// instead of left of it.
void CentredText(const char* text, float width, bool disabled) {
  const float w = ImGui::CalcTextSize(text).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) * 0.5f));
  if (disabled)
    ImGui::TextDisabled("%s", text);
  else
    ImGui::TextUnformatted(text);
}

void Store(float out[2], ImVec2 v) {
  out[0] = v.x;
  out[1] = v.y;
}

// Paints the window's background around the view only, so the frame the
// model was drawn into shows through it.
void PaintAroundView(ImDrawList* dl, ImVec2 wMin, ImVec2 wMax, ImVec2 vMin, ImVec2 vMax) {
  const ImU32 bg = ImGui::GetColorU32(ImGuiCol_WindowBg);
  const float rounding = ImGui::GetStyle().WindowRounding;
  // Four strips that do not overlap, so a translucent background colour is not blended twice
  // anywhere; only the top and bottom ones touch the window's rounded corners.
  dl->AddRectFilled(wMin, ImVec2(wMax.x, vMin.y), bg, rounding, ImDrawFlags_RoundCornersTop);
  dl->AddRectFilled(ImVec2(wMin.x, vMin.y), ImVec2(vMin.x, vMax.y), bg);
  dl->AddRectFilled(ImVec2(vMax.x, vMin.y), ImVec2(wMax.x, vMax.y), bg);
  dl->AddRectFilled(ImVec2(wMin.x, vMax.y), wMax, bg, rounding, ImDrawFlags_RoundCornersBottom);
}

}  // namespace

void DrawModelPreviewWindow(ModelPreview& p, float scale, bool czech, uint32_t now, PreviewWindowLayout* layout) {
  // Cleared before the early return, so a call that draws nothing reports drawn = false.
  if (layout) *layout = PreviewWindowLayout{};
  if (p.state == ModelPreviewState::Idle || p.state == ModelPreviewState::Closing) return;
  const PreviewTexts& t = czech ? kCzech : kEnglish;
  // Written as a negation so that NaN also falls back to 1.
  if (!(scale > 0)) scale = 1.0f;
  ImGuiIO& io = ImGui::GetIO();
  // The side of the square view in whole pixels. At scale 1 a display 1080 high gives min(669.6,
  // 420) = 420, and one 600 high gives 372.
  const float s = std::floor(std::min(0.62f * io.DisplaySize.y, 420.0f * scale));
  // Taken once for the whole call: the channel split and merge below must stay paired even if
  // Close changes the state between them.
  const bool shown = p.state == ModelPreviewState::Shown;

  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // The view plus the window's own padding on both sides: equal margins.
  ImGui::SetNextWindowSize(ImVec2(s + 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse;
  if (shown) flags |= ImGuiWindowFlags_NoBackground;
  bool open = true;
  char name[160];
  // ImGui takes the window's identity from the part after ###, so another title or language keeps
  // the same window and its position.
  std::snprintf(name, sizeof name, "%s###qv_asset_preview", p.title.empty() ? t.title : p.title.c_str());
  const bool visible = ImGui::Begin(name, &open, flags);
  if (visible) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (shown) {
      // The background needs the view's rectangle, which is known only after layout. The contents
      // therefore go into channel 1, and channel 0, merged beneath it, is filled last.
      dl->ChannelsSplit(2);
      dl->ChannelsSetCurrent(1);
    }
    ImVec2 vMin(0, 0), vMax(0, 0);
    if (shown) {
      // An item must cover the view to take the mouse; on bare window area a drag would move the
      // window instead.
      ImGui::InvisibleButton("##qv_preview_view", ImVec2(s, s));
      vMin = ImGui::GetItemRectMin();
      vMax = ImGui::GetItemRectMax();
      p.viewX = static_cast<int32_t>(vMin.x);
      p.viewY = static_cast<int32_t>(vMin.y);
      p.viewW = static_cast<int32_t>(vMax.x - vMin.x);
      p.viewH = static_cast<int32_t>(vMax.y - vMin.y);
      // Stays true while the button is held, even when the cursor leaves the view, so a drag
      // continues outside it.
      const bool held = ImGui::IsItemActive();
      if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        // A drag of 100 pixels right and down takes 1.0 off the yaw, which has no limit, and adds
        // 0.8 to the pitch before its clamp.
        p.yaw -= io.MouseDelta.x * 0.01f;
        p.pitch = std::clamp(p.pitch + io.MouseDelta.y * 0.008f, kPitchMin, kPitchMax);
        p.lastInteractionTick = now;
      }
      if (ImGui::IsItemHovered() && io.MouseWheel != 0.0f) {
        // Zoom changes by a factor: one wheel step up from 1.0 gives 1.12, and the next about
        // 1.25.
        p.zoom = std::clamp(p.zoom * (1.0f + io.MouseWheel * 0.12f), kZoomMin, kZoomMax);
        p.lastInteractionTick = now;
      }
      const render::PreviewSettings& settings = p.Settings();
      // The unsigned difference stays right when the tick counter wraps. DeltaTime makes the
      // spin's speed independent of the frame rate.
      if (settings.spin && now - p.lastInteractionTick > kSpinAfterMs && !held)
        p.spinAngle += settings.spinSpeed * io.DeltaTime;
      ImGui::TextDisabled("%s", t.hint);
    } else {
      // As tall as the view and its hint line, so the window keeps its height
      // from loading to shown or failed.
      const ImGuiStyle& st = ImGui::GetStyle();
      const int lines = p.state == ModelPreviewState::Failed ? 2 : 1;
      const float line = ImGui::GetTextLineHeight();
      const float block = lines * line + (lines - 1) * st.ItemSpacing.y;
      // With s = 420, a line of 16 and a spacing of 4, the view and hint take 440. Loading gets
      // gaps of 208 (208 + 4 + 16 + 4 + 208 = 440), and the two lines of a failure get gaps of
      // 198.
      const float gap = std::max(0.0f, (s + st.ItemSpacing.y + line - block - 2.0f * st.ItemSpacing.y) * 0.5f);
      ImGui::Dummy(ImVec2(s, gap));
      if (p.state == ModelPreviewState::Failed) {
        CentredText(t.failed, s, false);
        CentredText(t.stands, s, true);
      } else {
        CentredText(t.loading, s, false);
      }
      ImGui::Dummy(ImVec2(s, gap));
    }
    if (!p.text.empty()) {
      ImGui::Spacing();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + s);
      ImGui::TextUnformatted(p.text.c_str());
      ImGui::PopTextWrapPos();
    }
    const bool failed = p.state == ModelPreviewState::Failed;
    // Offered only while a result is owed and not yet sent, and only after the model has been
    // drawn once or has failed to load.
    const bool buy = (p.flags & 1) != 0 && p.resultOwed && !p.resultSent && ((shown && p.drawnOnce) || failed);
    const float both = (s - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    if (buy) {
      if (ImGui::Button(t.buy, ImVec2(both, 0))) p.Close(render::kPreviewBuy);
      if (layout) {
        layout->buy = true;
        // These rectangles belong to the last item, so they are read before another one is
        // submitted.
        Store(layout->buyMin, ImGui::GetItemRectMin());
        Store(layout->buyMax, ImGui::GetItemRectMax());
      }
      ImGui::SameLine();
    }
    // After a failure the button passes on the failure's own code.
    const uint8_t closeCode = failed ? p.failCode : static_cast<uint8_t>(render::kPreviewClosed);
    if (ImGui::Button(t.close, ImVec2(buy ? both : s, 0))) p.Close(closeCode);
    if (layout) {
      layout->close = true;
      Store(layout->closeMin, ImGui::GetItemRectMin());
      Store(layout->closeMax, ImGui::GetItemRectMax());
      layout->drawn = true;
      Store(layout->windowMin, ImGui::GetWindowPos());
      Store(layout->windowMax, ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                      ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
      Store(layout->viewMin, vMin);
      Store(layout->viewMax, vMax);
    }
    if (shown) {
      dl->ChannelsSetCurrent(0);
      const ImVec2 wMin = ImGui::GetWindowPos();
      const ImVec2 wMax(wMin.x + ImGui::GetWindowSize().x, wMin.y + ImGui::GetWindowSize().y);
      PaintAroundView(dl, wMin, wMax, vMin, vMax);
      dl->ChannelsSetCurrent(1);
      const int tint = p.Settings().tint;
      // The tint is the alpha of a dark layer over the view: 0 or less draws none, and above 255
      // counts as 255.
      if (tint > 0) dl->AddRectFilled(vMin, vMax, IM_COL32(8, 10, 16, std::min(tint, 255)), 4.0f);
      dl->AddRect(vMin, vMax, IM_COL32(255, 255, 255, 46), 4.0f, 0, 1.5f);
      // ImGuiWindowFlags_NoBackground drops the window's outer border as well, so it is drawn
      // here.
      dl->AddRect(wMin, wMax, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().WindowRounding);
      dl->ChannelsMerge();
    }
  }
  // ImGui wants End after every Begin, also when Begin returned false.
  ImGui::End();
  if (!open || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) p.Close(render::kPreviewClosed);
}

void DrawModelPreviewWindowRow(float scale, bool czech) {
  DrawModelPreviewWindow(ModelPreview::Instance(), scale, czech, platform::Os().TickCount());
}

}  // namespace qv::overlay
