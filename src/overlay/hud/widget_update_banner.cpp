#include "overlay/hud/widget_update_banner.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/hud/widget_style.h"
#include "overlay/overlay.h"
#include "platform/build_info.h"

namespace qv::overlay {

bool UpdateBannerShown(bool dismissed, bool updateAvailable) { return !dismissed && updateAvailable; }

UpdateBannerTexts MakeUpdateBannerTexts(const std::string& latestVersion, const char* runningVersion, bool english) {
  UpdateBannerTexts t;
  t.headline = english ? "RE Vozadu update" : "Nov\xC3\xA1 verze RE vozaduu";
  t.latest = latestVersion;
  char buf[96];
  std::snprintf(buf, sizeof buf, english ? "(you have %s)" : "(m\xC3\xA1\xC5\xA1 %s)", runningVersion);
  t.yourVersion = buf;
  t.hint = english ? "Open the menu for details and the download link."
                   : "Otev\xC5\x99i menu pro detaily a odkaz ke sta\xC5\xBE" "en\xC3\xAD.";
  return t;
}

namespace {

struct BannerMetrics {
  float padX, padY, spaceX, spaceY;
};
constexpr float kBannerMargin = 8.0f;  // from the screen's edges when the banner is as wide as it gets

BannerMetrics MetricsAt(float px) {
  const float k = px / kHudBaseTextPx;
  return {14.0f * k, 8.0f * k, 8.0f * k, 4.0f * k};
}
float TextWidth(float px, const char* text) {
  return ImGui::GetFont()->CalcTextSizeA(px, FLT_MAX, 0.0f, text).x;
}

}  // namespace

UpdateBannerBox LayoutUpdateBanner(const UpdateBannerTexts& t, float displayWidth, float displayHeight) {
  UpdateBannerBox b;
  // ImGui draws a window's text at a whole pixel size.
  b.px = std::round(HudTextPx(kHudBaseTextPx, displayHeight));
  const BannerMetrics m = MetricsAt(b.px);
  const float first = TextWidth(b.px, t.headline) + m.spaceX + TextWidth(b.px, t.latest.c_str()) + m.spaceX +
                      TextWidth(b.px, t.yourVersion.c_str());
  // On a narrow screen (or with a long version from the manifest) the banner
  // keeps a margin from both edges and its text wraps, growing downwards.
  const float room = std::max(b.px, displayWidth - 2.0f * kBannerMargin - 2.0f * m.padX);
  b.wrap = std::min(std::max(first, TextWidth(b.px, t.hint)), room);
  b.oneLine = first <= b.wrap;
  // Measured at the width the text is drawn at (a pixel over the wrap, see
  // DrawUpdateBanner): at the wrap itself the widest line measured two lines
  // while it drew one, and the banner stood a line taller than its text.
  const auto lines = [&](const char* text) {
    return ImGui::GetFont()->CalcTextSizeA(b.px, FLT_MAX, b.wrap + 1.0f, text).y;
  };
  const float top = b.oneLine ? b.px
                              : lines(t.headline) + m.spaceY + lines(t.latest.c_str()) + m.spaceY +
                                    lines(t.yourVersion.c_str());
  const float w = b.wrap + 2.0f * m.padX;
  const float h = top + m.spaceY + lines(t.hint) + 2.0f * m.padY;
  b.x0 = std::max(0.0f, 0.5f * (displayWidth - w));
  b.y0 = 12.0f;
  b.x1 = b.x0 + w;
  b.y1 = b.y0 + h;
  return b;
}

bool CurrentUpdateBannerBox(UpdateBannerBox* box) {
  const Overlay& o = Overlay::Instance();
  const HudWidgetSources& src = CurrentHudWidgetSources();
  if (!UpdateBannerShown(o.updateBannerDismissed, src.updateAvailable())) return false;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  *box = LayoutUpdateBanner(MakeUpdateBannerTexts(src.latestVersion(), core::kPluginVersion, o.english), display.x,
                            display.y);
  return true;
}

void DrawUpdateBanner() {
  Overlay& o = Overlay::Instance();
  const HudWidgetSources& src = CurrentHudWidgetSources();
  if (!UpdateBannerShown(o.updateBannerDismissed, src.updateAvailable())) return;
  const UpdateBannerTexts t = MakeUpdateBannerTexts(src.latestVersion(), core::kPluginVersion, o.english);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const UpdateBannerBox box = LayoutUpdateBanner(t, display.x, display.y);
  const BannerMetrics m = MetricsAt(box.px);
  ImGui::SetNextWindowPos(ImVec2(box.x0, box.y0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(box.x1 - box.x0, box.y1 - box.y0), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.padX, m.padY));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.spaceX, m.spaceY));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.10f, 0.09f, 0.03f, 0.92f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.741f, 0.318f, 0.55f));
  // Sized by the layout above, which the toasts also read.
  if (ImGui::Begin("##qv_update_banner", nullptr, kHudPanelFlags & ~ImGuiWindowFlags_AlwaysAutoResize)) {
    PushHudFont(box.px);
    const ImVec4 quiet(0.761f, 0.678f, 0.584f, 1.0f);
    // The version text comes from the update manifest: drawn as it stands.
    // Side by side the first line is laid out at its own width; stacked or
    // hinted, a text wraps at the banner's (a pixel over it: a line as wide
    // as the wrap would otherwise break where the layout did not).
    ImGui::PushTextWrapPos(box.oneLine ? -1.0f : ImGui::GetCursorPosX() + box.wrap + 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.741f, 0.318f, 1.0f));
    ImGui::TextUnformatted(t.headline);
    ImGui::PopStyleColor();
    if (box.oneLine) ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, kHudAccent);
    ImGui::TextUnformatted(t.latest.c_str());
    ImGui::PopStyleColor();
    if (box.oneLine) ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, quiet);
    ImGui::TextUnformatted(t.yourVersion.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + box.wrap + 1.0f);
    ImGui::TextUnformatted(t.hint);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
}

}  // namespace qv::overlay
