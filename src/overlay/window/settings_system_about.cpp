// Settings, sub-tabs 4 and 5: the logs and start-up switches, and About.
#include "overlay/window/settings_system_about.h"

#include <cstdio>
#include <string>

#include "core/log/log.h"
#include "network/rpc/hello_message.h"
#include "network/rpc/rpc_manager.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/wordmark_draw.h"
#include "overlay/window/readout_draw.h"
#include "platform/build_info.h"
#include "samp/pools/samp_pool.h"

namespace qv::overlay {

std::string AboutVersionText(const char* version) {
  // snprintf cuts a longer text at 63 characters and still terminates it.
  char text[64];
  std::snprintf(text, sizeof text, "v%s  (build %d)", version, kAboutBuildNumber);
  return text;
}

// Takes the number from the first element of a hello head built just for this text; to_string
// prints it in decimal.
std::string AboutProtocolText() { return "v" + std::to_string(rpc::BuildHelloHead(0)[0]); }

// The missing build is tested first, so it wins over the unverified flag, and the null test comes
// before a std::string is made from the name.
Cell SampClientCell(uint8_t build, bool unverified, const char* name, bool english) {
  if (build == 0 || name == nullptr || name[0] == '\0') return Cell{english ? "unknown" : "nezjištěno", Tone::kAmber};
  if (unverified)
    return Cell{std::string(name) + (english ? " (unverified offsets)" : " (neověřené offsety)"), Tone::kAmber};
  return Cell{name, Tone::kGreen};
}

Cell SampClientCellOf(const network::SampPool& pool, bool english) {
  return SampClientCell(pool.version(), pool.unverified(), pool.VersionName(), english);
}

// Missing hooks show amber, not red: in this card red is left to the log file that could not be
// opened.
Cell RakNetCell(bool rpcReady, bool english) {
  if (rpcReady) return Cell{english ? "hooked" : "napojeno", Tone::kGreen};
  return Cell{english ? "not hooked" : "nenapojeno", Tone::kAmber};
}

// Keeps the texture's proportions: a 400 x 100 texture at height 30 gives 400 * 30 / 100 = 120.
// The zero test comes first because textureHeight is the divisor.
float WordmarkWidthAt(float height, uintptr_t texture, uint32_t width, uint32_t textureHeight) {
  if (texture == 0 || width < 1 || textureHeight < 1) return 0.0f;
  return static_cast<float>(width) * height / static_cast<float>(textureHeight);
}

void Overlay::DrawSettingsSystem() {
  BeginCard(Tr("LOGS", "LOGY"), -1.0f);
  if (ImGui::Button(Tr("Open log folder", "Otevřít složku s logy"))) OpenLogFolder();
  ImGui::SameLine();
  ImGui::TextColored(kMuted, "%s",
                     Tr("qv-plugin.log, crashes (qv-crash-*) and qv-hang.log",
                        "qv-plugin.log, pády (qv-crash-*) a qv-hang.log"));
  EndCard();

  BeginCard(Tr("SYSTEM", "SYSTÉM"), -1.0f);
  // Every row passes the same true as its default, so a switch that starts off would need a field
  // of its own in SystemOption.
  for (const SystemOption& option : kSystemOptions)
    OptionCheckbox(option.key, Tr(option.labelEn, option.labelCz), true, Tr(option.noteEn, option.noteCz));
  EndCard();
}

// Top to bottom: the wordmark if there is one, the name beside it, the read-out rows, then the log
// file. The rows are worked out again on each draw, so they follow the pool, the hooks and the log
// as they change.
void Overlay::DrawSettingsAbout() {
  const bool en = OverlayEnglish;
  BeginCard(Tr("ABOUT", "O PLUGINU"), -1.0f);
  constexpr float kWordmarkHeight = 30.0f;  // unscaled, like the header's
  const float markWidth = WordmarkWidthAt(kWordmarkHeight, wordmarkTexture, wordmarkWidth, wordmarkHeight);
  // Without a usable texture the width is 0 and the name starts at the card's left edge. The
  // texture sets the size even when the display font does the drawing.
  if (markWidth > 0.0f) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (displayFont != nullptr) {
      // Drawing into the draw list does not move the cursor, so the Dummy claims the space that
      // the SameLine below continues from.
      ImGui::Dummy(ImVec2(markWidth, kWordmarkHeight));
      DrawWordmark(ImGui::GetWindowDrawList(), displayFont, at, ImVec2(at.x + markWidth, at.y + kWordmarkHeight),
                   IM_COL32_WHITE);
    } else {
      ImGui::Image(ImTextureRef(static_cast<ImTextureID>(wordmarkTexture)), ImVec2(markWidth, kWordmarkHeight));
    }
    ImGui::SameLine();
  }
  ImGui::BeginGroup();
  ImGui::TextColored(kAccent, "RE VOZADU");
  ImGui::TextColored(kMuted, "%s",
                     Tr("SA:MP 0.3.7 client extension plugin", "Rozšiřující plugin pro SA:MP 0.3.7 klienta"));
  ImGui::EndGroup();
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  InfoRow(Tr("Version", "Verze"), kAccent, "%s", AboutVersionText(core::kPluginVersion).c_str());
  InfoRow(Tr("Protocol", "Protokol"), kMuted, "%s", AboutProtocolText().c_str());
  const Cell samp = SampClientCellOf(network::SampPool::Instance(), en);
  InfoRow(Tr("SA:MP client", "SA:MP klient"), ToneColour(samp.tone), "%s", samp.text.c_str());
  const Cell raknet = RakNetCell(network::RpcManager::Instance().Ready(), en);
  InfoRow("RakNet", ToneColour(raknet.tone), "%s", raknet.text.c_str());
  InfoRow("Web", kLightAccent, "%s", core::kProductWebAddress);

  ImGui::Spacing();
  // Taken before the label is drawn, so the value column starts 190 scaled pixels from the row's
  // left edge however long the label is in either language.
  const float start = ImGui::GetCursorPosX();
  ImGui::TextColored(kMuted, "%s", Tr("Log file", "Log soubor"));
  ImGui::SameLine();
  ImGui::SetCursorPosX(start + 190.0f * UiScale);
  core::Log& log = core::Log::Instance();
  if (log.IsOpen()) {
    // The group keeps the button under the path, in the value column; without it the button would
    // fall back to the card's left edge.
    ImGui::BeginGroup();
    // TextWrapped takes no colour argument, so the muted colour is pushed around it.
    ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
    ImGui::TextWrapped("%s", log.Path().c_str());
    ImGui::PopStyleColor();
    if (ImGui::SmallButton(Tr("Open log folder", "Otevřít složku s logy"))) OpenLogFolder();
    ImGui::EndGroup();
  } else {
    ImGui::TextColored(kRed, "%s", Tr("could not open anywhere", "nelze nikde otevřít"));
  }
  EndCard();
}

}  // namespace qv::overlay
