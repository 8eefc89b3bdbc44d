// Settings, sub-tab 2: chat presence, the position-report rate and the HUD.
#include "overlay/window/settings_hudnet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/presence/discord_rpc.h"
#include "core/settings/config.h"
#include "network/peersync/peer_sync.h"
#include "overlay/overlay.h"
#include "overlay/overlay_style.h"

namespace qv::overlay {

// Draws the presence, connection and HUD cards and holds the small conversions behind them. Rates
// come from the peer sync's report interval through integer division, so the buttons, slider and
// status line start from what is in force, with the stored rate as a fallback. Presets act on a
// click, while the custom rate waits for the slider's release, its state kept in HudNetState
// between frames. HUD controls change Overlay fields and store the same value in the settings.
// Positions are kept as fractions but edited as whole percents, and a UI scale of 0 stands for
// automatic.
int CurrentSyncRate(uint32_t intervalMs, int storedHz) {
  const uint32_t r = intervalMs != 0 ? 1000u / intervalMs : 0u;
  return r >= 1 ? static_cast<int>(r) : storedHz;
}

// Only an exact match lights a button. An interval of 33 ms gives 1000 / 33 = 30 and lights the 30
// Hz preset; 34 ms gives 29 and lights none.
int HighlightedSyncPreset(int rate) {
  for (int i = 0; i < kSyncRatePresetCount; ++i)
    if (kSyncRatePresets[i].hz == rate) return i;
  return -1;
}

SyncStatus SyncStatusOf(uint32_t intervalMs) {
  SyncStatus s;
  s.hz = intervalMs != 0 ? 1000u / intervalMs : 0u;
  // Worked out from the rounded-down rate, so it can differ from the interval: 60 ms gives 16 Hz
  // and then 1000 / 16 = 62 ms. An interval above 1000 ms gives 0 for both.
  s.everyMs = s.hz != 0 ? 1000u / s.hz : 0u;
  return s;
}

std::string SyncStatusText(uint32_t intervalMs, bool english) {
  const SyncStatus s = SyncStatusOf(intervalMs);
  char text[96];
  // Both translations must take the rate first and the milliseconds second, as they share one
  // argument list.
  std::snprintf(text, sizeof text,
                english ? "Now: %u Hz (one report every %u ms)" : "Teď: %u Hz (jeden report každých %u ms)", s.hz,
                s.everyMs);
  return text;
}

std::string SyncPresetTooltip(const SyncRatePreset& preset, bool english) {
  char text[96];
  // A tip too long for the buffer would be cut short and still terminated.
  std::snprintf(text, sizeof text, "%d Hz - %s", preset.hz, english ? preset.tipEn : preset.tipCz);
  return text;
}

int UiScaleShown(int32_t uiScalePercent, float displayWidth, float displayHeight) {
  // The factor becomes a percentage, 1.25 giving 125. Rounding keeps a float just under 1.15 from
  // showing as 114.
  return static_cast<int>(std::lround(AppliedUiScale(uiScalePercent, displayWidth, displayHeight) * 100.0f));
}

// Leaving automatic starts from the size on screen, so the window does not jump: at 125 shown,
// switching off stores 125 and switching on stores 0.
int32_t UiScaleAfterAutoToggle(bool nowAutomatic, int shownPercent) { return nowAutomatic ? 0 : shownPercent; }

const char* StatusHudPositionName(int index, bool english) {
  // The order is what the stored index means. "Custom position" must stay at index 4,
  // kStatusHudCustomPos, or the X and Y sliders would appear under another choice.
  static const char* const kEn[kStatusHudPositions] = {"Bottom centre", "Left under chat", "Bottom left",
                                                       "Bottom right",  "Custom position", "Hidden"};
  static const char* const kCz[kStatusHudPositions] = {"Dole na střed", "Vlevo pod chatem", "Vlevo dole",
                                                       "Vpravo dole",   "Vlastní pozice",   "Skrytý"};
  if (index < 0 || index >= kStatusHudPositions) return "";
  return english ? kEn[index] : kCz[index];
}

const char* CombatLogPositionName(int index, bool english) {
  // Index 1 must remain the custom entry, matching kCombatLogCustomPos.
  static const char* const kEn[kCombatLogPositions] = {"Auto (under status HUD)", "Custom position"};
  static const char* const kCz[kCombatLogPositions] = {"Automaticky (pod Status HUD)", "Vlastní pozice"};
  if (index < 0 || index >= kCombatLogPositions) return "";
  return english ? kEn[index] : kCz[index];
}

// With six entries, 5 is kept while 6 and -1 both become 0, the first entry.
int ComboValueToWrite(int value, int count) { return value >= 0 && value < count ? value : 0; }

int PercentOfFraction(float fraction) {
  if (!std::isfinite(fraction)) return 0;  // a hand-edited file can hold anything
  // Held to a million either way before rounding, because lround returns a long, which is 32 bits
  // on Windows. The result is not limited to 0..100: 0.256 gives 26 and 1.5 gives 150.
  return static_cast<int>(std::lround(std::fmax(-1e6f, std::fmin(1e6f, fraction * 100.0f))));
}

std::string FractionText(int percent) {
  char text[32];
  // Dividing by 100.0 keeps the fraction, so 37 becomes "0.3700".
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(percent) / 100.0);
  return text;
}

HudNetPageState& HudNetState() {
  // Created on the first call and kept until the program ends; callers get the same object, so a
  // drag carries on from frame to frame.
  static HudNetPageState state;
  return state;
}

void DrawPresenceToggle(core::DiscordRpc& presence) {
  // A fresh copy of the owner's state each frame, not of the setting, so the box can show off
  // while the stored choice is on.
  bool on = presence.Enabled();
  if (ImGui::Checkbox("Discord Rich Presence", &on)) {
    // The owner refuses without a client id and logs why; the choice is kept.
    presence.SetEnabled(on);
    Overlay::Instance().Settings().Set("discord_enable", on ? "1" : "0");
  }
}

void DrawSyncPresetButtons(network::PeerSyncManager& peers, int rate) {
  const float s = UiScale;
  // 24 scaled pixels are set aside for the three gaps between four buttons: 424 available at scale
  // 1 gives 100 each.
  const float width = (ImGui::GetContentRegionAvail().x - 24.0f * s) / static_cast<float>(kSyncRatePresetCount);
  // Fixed before the loop, so the colour push and pop below always pair up, even when a click
  // changes the rate halfway through.
  const int lit = HighlightedSyncPreset(rate);
  for (int i = 0; i < kSyncRatePresetCount; ++i) {
    const SyncRatePreset& p = kSyncRatePresets[i];
    if (i > 0) ImGui::SameLine();
    if (i == lit) ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
    ImGui::PushID(i);
    const bool clicked = ImGui::Button(Tr(p.en, p.cz), ImVec2(width, 0.0f));
    ImGui::PopID();
    if (i == lit) ImGui::PopStyleColor();
    // Refers to the last item drawn, so it must come before the next button. The temporary string
    // lives until the SetTooltip call is done.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", SyncPresetTooltip(p, OverlayEnglish).c_str());
    if (clicked) {
      // Applied at once and also stored, so the choice is there as the fallback when no interval
      // is known.
      peers.SetRate(p.hz);
      Overlay::Instance().Settings().Set("peer_sync_rate_hz", std::to_string(p.hz));
    }
  }
}

void DrawCustomSyncRate(network::PeerSyncManager& peers, PendingSlider* pending, int rate) {
  ImGui::SetNextItemWidth(220.0f * UiScale);
  // The slider writes the key itself on release, so only the live rate is left to set here.
  // Dragging sends nothing.
  if (ReleaseOnlySliderInt("peer_sync_rate_hz", "##qv_syncrate", pending, rate, kSyncRateMinHz, kSyncRateMaxHz,
                           "%d Hz") == SliderStep::Released)
    peers.SetRate(pending->value);
}

namespace {

// The text goes in as an argument and not as the format, so a percent sign in a translation is
// harmless.
void HudNetMuted(const char* english, const char* czech) { ImGui::TextColored(kMuted, "%s", Tr(english, czech)); }

void DrawIntegrationsCard(core::DiscordRpc& presence) {
  BeginCard(Tr("INTEGRATIONS", "INTEGRACE"), -1.0f);
  DrawPresenceToggle(presence);
  // Only the note depends on the client id; the checkbox above is drawn either way.
  if (presence.HasClientId())
    HudNetMuted("Shows server + player count in Discord", "Ukáže server + počet hráčů v Discordu");
  else
    HudNetMuted("(no discord_client_id in ini)", "(chybí discord_client_id v ini)");
  EndCard();
}

void DrawConnectionCard(network::PeerSyncManager& peers, HudNetPageState& state) {
  core::Config& settings = Overlay::Instance().Settings();
  // Read once before the controls, so a rate clicked in this frame reaches the highlight and the
  // status line in the next one.
  const uint32_t interval = peers.selfReportInterval();
  const int rate = CurrentSyncRate(interval, settings.GetInt("peer_sync_rate_hz", kSyncRateDefaultHz));
  BeginCard(Tr("CONNECTION", "PŘIPOJENÍ"), -1.0f);
  ImGui::TextUnformatted(Tr("How often to send your position to the server", "Jak často posílat svoji polohu serveru"));
  WrappedText(kMuted, Tr("Lower = less traffic and less lag on a weak line, at the cost of slightly choppier movement of "
                         "other players on your screen.",
                         "Nižší hodnota = méně dat a méně lagů na slabém připojení, za cenu mírně trhanějšího pohybu "
                         "ostatních hráčů u tebe na obrazovce."));
  ImGui::Spacing();
  DrawSyncPresetButtons(peers, rate);
  DrawCustomSyncRate(peers, &state.customRate, rate);
  ImGui::SameLine();
  HudNetMuted("custom", "vlastní");

  ImGui::TextUnformatted(Tr("Slow down while downloading", "Zpomalit při stahování"));
  WrappedText(kMuted, Tr("While assets are downloading we report less often so the bandwidth goes to the download. Never "
                         "stops entirely - the server would drop you from the peer list.",
                         "Během stahování assetů se posílá pomaleji, ať zbyde pásmo na samotné stahování. Nikdy se "
                         "nezastaví úplně - to by tě server odhlásil ze seznamu."));
  // Holds for the next item only, so each slider has to set its own width.
  ImGui::SetNextItemWidth(220.0f * UiScale);
  // The peer-sync step reads the setting itself.
  ReleaseOnlySliderInt("peer_sync_downloading_ms", "##qv_syncdl", &state.downloadingMs,
                       settings.GetInt("peer_sync_downloading_ms", kSyncDownloadingDefaultMs), kSyncDownloadingMinMs,
                       kSyncDownloadingMaxMs, "%d ms");
  // Built from the interval, not from the rate with its fallback: with no interval it says 0 Hz
  // while the buttons still reflect the stored rate.
  ImGui::TextColored(kMuted, "%s", SyncStatusText(interval, OverlayEnglish).c_str());
  EndCard();
}

// Two 0-100 % sliders over a position's fractions, each written as "%.4f".
void DrawPositionSliders(const char* idX, const char* idY, const char* keyX, const char* keyY, float* x, float* y) {
  core::Config& settings = Overlay::Instance().Settings();
  struct Axis {
    const char* id;
    const char* key;
    const char* format;
    float* value;
  };
  // Both axes run through the same body, differing only in ID, key, format and target. The format
  // carries the axis letter and shows the percent.
  for (const Axis& a : {Axis{idX, keyX, "X %d%%", x}, Axis{idY, keyY, "Y %d%%", y}}) {
    // Derived from the fraction on each frame. A stored 0.256 shows as 26 but stays 0.256 until
    // the slider is moved.
    int percent = PercentOfFraction(*a.value);
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::SliderInt(a.id, &percent, 0, 100, a.format)) {
      *a.value = static_cast<float>(percent) / 100.0f;
      // Written from the same whole percent as the field, so 26 leaves 0.26 in memory and "0.2600"
      // in the settings.
      settings.Set(a.key, FractionText(percent));
    }
  }
}

bool PositionCombo(const char* id, int32_t* value, int count, const char* (*name)(int, bool)) {
  // Sized for the longer of the two lists, so count must not exceed kStatusHudPositions.
  const char* items[kStatusHudPositions] = {};
  for (int i = 0; i < count; ++i) items[i] = name(i, OverlayEnglish);
  ImGui::SetNextItemWidth(-1.0f);
  // The combo works on a copy, so *value changes only when an entry is picked. The true returned
  // then tells the caller to store the new index.
  int v = *value;
  if (!ImGui::Combo(id, &v, items, count)) return false;
  *value = ComboValueToWrite(v, count);
  return true;
}

void DrawHudCard(Overlay& o) {
  core::Config& settings = o.Settings();
  const float indent = 22.0f * UiScale;
  BeginCard(Tr("HUD & NETWORK", "HUD & SÍŤ"), -1.0f);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Taken before the checkbox, because switching automatic off uses this figure as the first
  // manual scale.
  const int shown = UiScaleShown(o.uiScalePercent, display.x, display.y);
  bool automatic = o.uiScalePercent == 0;
  if (ImGui::Checkbox(Tr("Scale UI with resolution (auto)", "Velikost UI podle rozlišení (auto)"), &automatic)) {
    o.uiScalePercent = UiScaleAfterAutoToggle(automatic, shown);
    settings.Set("ui_scale", std::to_string(o.uiScalePercent));
  }
  ImGui::Indent(indent);
  // Tests the field after the checkbox may have changed it, so the right row appears in the same
  // frame. The shown figure is still the one from before the click.
  if (o.uiScalePercent == 0) {
    ImGui::TextColored(kMuted, OverlayEnglish ? "currently %d%%" : "aktuálně %d %%", shown);
  } else {
    // From the lowest scale that draws differently up.
    int percent = std::clamp(o.uiScalePercent, kUiScaleMinPercent, kUiScaleMaxPercent);
    ImGui::SetNextItemWidth(-1.0f);
    // Edits a clamped copy: a stored scale outside the range sits at the nearest end and is not
    // rewritten until the slider moves. AlwaysClamp holds typed values to the range as well.
    if (ImGui::SliderInt("##qv_ui_scale", &percent, kUiScaleMinPercent, kUiScaleMaxPercent, "%d%%",
                         ImGuiSliderFlags_AlwaysClamp)) {
      o.uiScalePercent = percent;  // the frame applies it next time round
      settings.Set("ui_scale", std::to_string(percent));
    }
    // A screen too small for the chosen scale draws the window smaller: said.
    if (shown != percent)
      ImGui::TextColored(kMuted, OverlayEnglish ? "drawn at %d%% to fit the screen" : "vykresleno na %d %% (vejde se)",
                         shown);
  }
  ImGui::Unindent(indent);

  // After a change the field is read back from the setting, so it follows what was stored. The
  // second argument of GetBool covers a key with no value.
  if (OptionCheckbox("peer_nametags", Tr("QV-peer nametags overhead", "Jmenovky QV hráčů nad hlavou"), o.peerNametags,
                     nullptr))
    o.peerNametags = settings.GetBool("peer_nametags", false);

  // Here the fallback is true, unlike the name tags and the status HUD, which fall back to false.
  if (OptionCheckbox("combat_log", Tr("Combat log (recent hits)", "Combat log (poslední zásahy)"), o.combatLog,
                     nullptr))
    o.combatLog = settings.GetBool("combat_log", true);
  // The position controls are hidden while the log is off, and the X and Y sliders also need the
  // custom entry. The status HUD's position row below stays visible even when that HUD is off.
  if (o.combatLog) {
    ImGui::Indent(indent);
    HudNetMuted("Combat log position", "Pozice Combat logu");
    if (PositionCombo("##qv_clog_pos", &o.combatLogPos, kCombatLogPositions, &CombatLogPositionName))
      settings.Set("combat_log_pos", std::to_string(o.combatLogPos));
    if (o.combatLogPos == kCombatLogCustomPos)
      DrawPositionSliders("##qv_clog_x", "##qv_clog_y", "combat_log_x", "combat_log_y", &o.combatLogX, &o.combatLogY);
    ImGui::Unindent(indent);
  }

  if (OptionCheckbox("status_hud", Tr("Status HUD (health/pos/compass)", "Status HUD (život/pozice/kompas)"),
                     o.statusHud, nullptr))
    o.statusHud = settings.GetBool("status_hud", false);
  ImGui::Indent(indent);
  HudNetMuted("Status HUD position", "Pozice Status HUD");
  if (PositionCombo("##qv_status_pos", &o.statusHudPos, kStatusHudPositions, &StatusHudPositionName))
    settings.Set("status_hud_pos", std::to_string(o.statusHudPos));
  if (o.statusHudPos == kStatusHudCustomPos)
    DrawPositionSliders("##qv_status_x", "##qv_status_y", "status_hud_x", "status_hud_y", &o.statusHudX, &o.statusHudY);
  ImGui::Unindent(indent);

  // This switch and the two after it have no Overlay field behind them, so their results are not
  // used and nothing is updated here beyond the checkbox itself.
  OptionCheckbox("lagcomp_smoothing", Tr("Smooth remote-player movement", "Vyhlazení pohybu ostatních"), false,
                 Tr("Interpolates other plugin players from the peer-sync history (smoother movement and vehicles, "
                    "slope tilt). Takes effect after restart.",
                    "Interpoluje ostatní plugin hráče z peer-sync historie (plynulejší pohyb i vozidla, náklon do "
                    "kopce). Projeví se po restartu."));
  OptionCheckbox("lagcomp_suppress_native", Tr("Suppress native SA:MP interp", "Potlačit nativní SA:MP interpolaci"),
                 false,
                 Tr("Turns off SA:MP's sync for smoothed players. SA:MP drives their ANIMATION, so without it they "
                    "slide un-animated. Leave off.",
                    "Vypne SA:MP sync pro vyhlazované hráče. SA:MP ale řídí ANIMACE - bez něj hráči kloužou bez "
                    "animace. Nech vypnuté."));
  OptionCheckbox("radio_native_hook", Tr("Radio hook (custom stations)", "Hook rádia (vlastní stanice)"), true,
                 Tr("Takes effect after restart. Note: native-radio mute can sometimes leave the volume low - turn it "
                    "off if so.",
                    "Projeví se po restartu. Pozor: mute native rádia může někdy nechat hlasitost sníženou - pak "
                    "vypni."));
  EndCard();
}

}  // namespace

void Overlay::DrawSettingsHudNet() {
  DrawIntegrationsCard(core::DiscordRpc::Instance());
  // The owners and the slider state are fetched here and passed down, so the card functions work
  // on whatever objects they are given.
  DrawConnectionCard(network::PeerSyncManager::Instance(), HudNetState());
  DrawHudCard(*this);
}

}  // namespace qv::overlay
