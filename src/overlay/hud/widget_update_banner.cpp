#include "overlay/hud/widget_update_banner.h"

#include <cstdio>

#include "imgui.h"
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

void DrawUpdateBanner() {
  Overlay& o = Overlay::Instance();
  const HudWidgetSources& src = CurrentHudWidgetSources();
  if (!UpdateBannerShown(o.updateBannerDismissed, src.updateAvailable())) return;
  const UpdateBannerTexts t = MakeUpdateBannerTexts(src.latestVersion(), core::kPluginVersion, o.english);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0.5f * display.x, 12.0f), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 8.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.10f, 0.09f, 0.03f, 0.92f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.741f, 0.318f, 0.55f));
  if (ImGui::Begin("##qv_update_banner", nullptr, kHudPanelFlags)) {
    const ImVec4 quiet(0.761f, 0.678f, 0.584f, 1.0f);
    // The version text comes from the update manifest: drawn as it stands.
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.741f, 0.318f, 1.0f));
    ImGui::TextUnformatted(t.headline);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, kHudAccent);
    ImGui::TextUnformatted(t.latest.c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, quiet);
    ImGui::TextUnformatted(t.yourVersion.c_str());
    ImGui::TextUnformatted(t.hint);
    ImGui::PopStyleColor();
  }
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}

}  // namespace qv::overlay
