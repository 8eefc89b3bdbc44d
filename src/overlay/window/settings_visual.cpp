// Settings, sub-tab 1: graphics presets, the splash screen and its preview,
// and combat feedback (damage numbers, hit sounds).
#include "overlay/window/settings_visual.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "assets/asset_manager.h"
#include "core/log/log.h"
#include "core/settings/config.h"
#include "imgui.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "platform/os_env.h"
#include "render/audio/hit_sound.h"
#include "render/loadscreen_art/loadscreen_art.h"
#include "render/postfx/postfx.h"

namespace qv::overlay {

// Helpers under a name of their own: the core library builds in unity batches.
namespace visual_ui {
namespace {

using render::PostFX;

// Guards the reads of kPresets by a caller's index; an index such as -1 then shows as "Off".
bool InPresetTable(int index) { return index >= 0 && index < render::kPresetCount; }

core::Config& Cfg() { return Overlay::Instance().Settings(); }

void WriteInt(const char* key, int value) { Cfg().Set(key, std::to_string(value)); }

// Id 0 counts as not cached without asking the asset manager. DrawCombatCard hands this to
// DrawHitSoundRadios as its availability test.
bool HitSoundCached(uint32_t assetId) {
  return assetId != 0 && !assets::AssetManager::Instance().GetCachedPath(assetId).empty();
}

void DrawPresetCombo(PostFX& fx, bool en) {
  ImGui::SetNextItemWidth(-1.0f);
  // EndCombo belongs only to a BeginCombo that returned true, so a closed list leaves here.
  if (!ImGui::BeginCombo("##qv_fx_preset", PresetLabel(fx.presetIndex, en), ImGuiComboFlags_HeightLargest)) return;
  for (int row = 0; row < render::kPresetCount; ++row) {
    const render::PostFxPreset& p = PostFX::kPresets[row];
    switch (HeadingBefore(row)) {
      case PresetHeading::kLight: ImGui::TextColored(kMuted, "%s", Tr("Light", "Nenáročné")); break;
      case PresetHeading::kStronger:
        ImGui::Spacing();
        ImGui::TextColored(kMuted, "%s", Tr("For stronger machines", "Pro náročnější PC"));
        break;
      case PresetHeading::kNone: break;
    }
    const bool selected = row == fx.presetIndex;
    // Both colour tests read the same flag of the row, which keeps push and pop in pairs; the
    // heading above is drawn outside them and stays muted.
    if (p.demanding) ImGui::PushStyleColor(ImGuiCol_Text, kAmber);
    ImGui::PushID(row);
    const bool chosen = ImGui::Selectable(en ? p.nameEn : p.nameCz, selected);
    ImGui::PopID();
    if (p.demanding) ImGui::PopStyleColor();
    // Hover and default focus refer to the last item, so these two lines must stay right behind
    // the Selectable.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", en ? p.descEn : p.descCz);
    if (selected) ImGui::SetItemDefaultFocus();
    // The choice takes effect at once, so the rows drawn after this one in the same frame already
    // compare with the new index.
    if (chosen) ChoosePreset(fx, row);
  }
  ImGui::EndCombo();
}

void DrawQualityCombo(PostFX& fx, bool en) {
  ImGui::SetNextItemWidth(-1.0f);
  if (!ImGui::BeginCombo("##qv_fx_quality", QualityLabel(fx.quality, en), ImGuiComboFlags_HeightLargest)) return;
  for (int q = 0; q < render::kQualityCount; ++q) {
    const render::PostFxQuality& row = PostFX::kQualityLevels[q];
    ImGui::PushID(q);
    if (ImGui::Selectable(en ? row.nameEn : row.nameCz, q == fx.quality)) ChooseQuality(fx, q);
    ImGui::PopID();
    // Reads fx.quality again after a possible choice, so the row just picked is the one that takes
    // the focus.
    if (q == fx.quality) ImGui::SetItemDefaultFocus();
  }
  ImGui::EndCombo();
}

// Draws only what PresetCardOf decided. It runs after the card's EndDisabled, so the cost and the
// reasons are not greyed with the controls.
void DrawPresetNotes(Overlay& o, const PostFX& fx, const PresetCardView& view) {
  if (view.showCost) {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    if (OverlayEnglish)
      ImGui::TextColored(kMuted, "Cost: ~%.2f ms/frame  (frame read %.2f | bloom %.2f | composite %.2f)",
                         fx.perfTotalMs, fx.perfCaptureMs, fx.perfBloomMs, fx.perfCompositeMs);
    else
      ImGui::TextColored(kMuted, "Cena: ~%.2f ms/snímek  (čtení snímku %.2f | bloom %.2f | slož. %.2f)",
                         fx.perfTotalMs, fx.perfCaptureMs, fx.perfBloomMs, fx.perfCompositeMs);
  }
  if (view.showReadBackNote)
    WrappedText(kMuted, Tr("Most of that is reading the frame back from the GPU - i.e. waiting for the game's own "
                           "rendering to finish, not the cost of the effects. Lowering the quality will not move it.",
                           "Většinu času zabírá čtení snímku z GPU - to je čekání na dokončení vykreslení hry, ne cena "
                           "efektů. Snížení kvality s tím nepohne."));
  // Leaves before the amber heading, which would otherwise stand with no effect listed under it.
  if (!view.showSunNote && !view.showReflectionNote) return;
  ImGui::Spacing();
  ImGui::TextColored(kAmber, "%s",
                     Tr("Some effects are unavailable on this game build:",
                        "Část efektů není na tomto buildu hry k dispozici:"));
  const float indent = 22.0f * UiScale;
  ImGui::Indent(indent);
  if (view.showSunNote)
    ImGui::TextWrapped("%s %s", Tr("Sun shafts:", "Sluneční paprsky:"),
                       o.EffectReasonText(fx.sunStatusCode, fx.sunStatusReason));
  if (view.showReflectionNote)
    ImGui::TextWrapped("%s %s", Tr("Vehicle reflections:", "Odlesky aut:"),
                       o.EffectReasonText(fx.reflectionStatusCode, fx.reflectionStatusReason));
  ImGui::Unindent(indent);
}

void DrawPresetsCard(Overlay& o) {
  PostFX& fx = PostFX::Instance();
  const bool en = OverlayEnglish;
  const float s = UiScale;
  BeginCard(Tr("GRAPHICS PRESETS", "GRAFICKÉ PRESETY"), -1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f * s, 6.0f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * s, 7.0f * s));
  // ImGui flips fx.presetEnabled itself; the key and the log line are written only on the frame of
  // the click.
  if (ImGui::Checkbox(Tr("Enable presets", "Zapnout presety"), &fx.presetEnabled)) {
    Cfg().Set("postfx_preset_enable", fx.presetEnabled ? "1" : "0");
    core::LogF(core::kLogInf, "Overlay: postfx_preset_enable = %d", fx.presetEnabled ? 1 : 0);
  }
  // Separate from the checkbox: the reason shows whether presets are switched on or not, and the
  // greying below depends on presetEnabled alone.
  if (fx.presetsDisabled) {
    ImGui::TextColored(kAmber, "%s", Tr("Unavailable on this machine:", "Nedostupné na tomto PC:"));
    ImGui::Indent(22.0f * s);
    ImGui::TextWrapped("%s", PresetsDisabledText(fx.presetsDisabledCode, fx.presetsDisabledReason, en));
    ImGui::Unindent(22.0f * s);
  }
  // Taken after the checkbox, so a click greys or frees the controls in the same frame.
  const PresetCardView view = PresetCardOf(fx);
  ImGui::BeginDisabled(view.controlsDisabled);
  ImGui::Spacing();
  ImGui::TextUnformatted("Preset");
  DrawPresetCombo(fx, en);
  ImGui::Spacing();
  ImGui::TextWrapped("%s", PresetDescription(fx.presetIndex, en));
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextUnformatted(Tr("Intensity", "Síla efektu"));
  // Rounded, not truncated: an intensity held a hair under a whole percent would otherwise show
  // one percent too low.
  int intensity = static_cast<int>(std::lround(fx.intensity * 100.0f));
  ImGui::SetNextItemWidth(-1.0f);
  // EditIntensity runs only on a frame where the slider changed, so merely drawing the card never
  // writes the key.
  if (ImGui::SliderInt("##qv_fx_inten", &intensity, 0, kIntensitySliderMax, "%d%%")) EditIntensity(fx, intensity);
  ImGui::Spacing();
  ImGui::TextUnformatted(Tr("Quality (cost, not look)", "Kvalita (cena, ne vzhled)"));
  DrawQualityCombo(fx, en);
  ImGui::EndDisabled();
  DrawPresetNotes(o, fx, view);
  ImGui::PopStyleVar(2);
  EndCard();
}

void DrawSplashCard() {
  render::LoadscreenArt& art = render::LoadscreenArt::Instance();
  // Must come before Settings() is read below, so that the checkbox shows the loaded value.
  art.LoadSettings();
  BeginCard(Tr("GAME SPLASH SCREEN", "ÚVODNÍ OBRAZOVKA HRY"), -1.0f);
  // The checkbox works on a copy; the art's own settings, the key and the log are touched only
  // when it is clicked.
  bool enable = art.Settings().enable;
  if (ImGui::Checkbox(Tr("Custom splash screen", "Vlastní úvodní obrazovka"), &enable)) {
    art.MutableSettings().enable = enable;
    Cfg().Set("splash_enable", enable ? "1" : "0");
    core::LogF(core::kLogInf, "Overlay: splash_enable = %d", enable ? 1 : 0);
  }
  const float indent = 22.0f * UiScale;
  ImGui::Indent(indent);
  WrappedText(kMuted, Tr("Replaces the pictures the game shows while it loads with the server's own artwork, with a fade "
                         "and a slow push-in. Off: the game shows its own. Applies at the next loading screen.",
                         "Nahradí obrázky, které hra ukazuje při načítání, grafikou serveru - s prolínačkou a pomalým "
                         "najezdem. Vypnuto: hra ukáže své vlastní. Projeví se při dalším načítání."));
  ImGui::Unindent(indent);
  ImGui::Spacing();
  // Pressing again while a preview runs starts the six seconds over.
  if (ImGui::Button(Tr("Preview for 6 s", "Ukázat na 6 s"))) art.StartPreview(platform::Os().TickCount());
  ImGui::SameLine();
  ImGui::TextColored(kMuted, "%s", Tr("(the game keeps running underneath)", "(hra běží dál pod ní)"));
  EndCard();
}

void DrawCombatCard() {
  CombatFeed& feed = CombatFeed::Instance();
  render::HitSound& sound = render::HitSound::Instance();
  BeginCard("COMBAT", -1.0f);
  ImGui::TextUnformatted(Tr("Damage number size", "Velikost damage čísel"));
  // The scale is shown in percent: 1.0 reads 100, and the ends 25 and 400 stand for 0.25 and 4.0.
  int size = static_cast<int>(std::lround(feed.numberScale * 100.0f));
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::SliderInt("##qv_dmgsize", &size, kDamageSizeMin, kDamageSizeMax, "%d%%")) EditDamageSize(feed, size);
  ImGui::Spacing();
  ImGui::TextUnformatted(Tr("Hitmarker sound", "Zvuk zásahu (hitmarker)"));
  const int chosen = DrawHitSoundRadios(sound.Names(), sound.AssetIds(), sound.SelectedSlot(), &HitSoundCached);
  // -1 means nothing was clicked, while 0 is a real choice, "Off", so the test has to let 0
  // through.
  if (chosen >= 0) ChooseHitSound(sound, chosen);
  int volume = sound.VolumePercent();
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::SliderInt("##qv_hitvol", &volume, 0, 100, OverlayEnglish ? "volume %d%%" : "hlasitost %d%%"))
    EditHitVolume(sound, volume);
  EndCard();
}

}  // namespace
}  // namespace visual_ui

// Returns a literal or the table's own text, so the caller has nothing to free.
const char* PresetLabel(int presetIndex, bool english) {
  if (!visual_ui::InPresetTable(presetIndex)) return english ? "Off" : "Vypnuto";
  const render::PostFxPreset& p = render::PostFX::kPresets[presetIndex];
  return english ? p.nameEn : p.nameCz;
}

const char* PresetDescription(int presetIndex, bool english) {
  if (!visual_ui::InPresetTable(presetIndex)) return english ? "No post-processing." : "Žádný post-processing.";
  const render::PostFxPreset& p = render::PostFX::kPresets[presetIndex];
  return english ? p.descEn : p.descCz;
}

// An index outside the table reads "Medium" but is not corrected here; the open list then marks no
// row as selected.
const char* QualityLabel(int quality, bool english) {
  if (quality < 0 || quality >= render::kQualityCount) return english ? "Medium" : "Střední";
  const render::PostFxQuality& q = render::PostFX::kQualityLevels[quality];
  return english ? q.nameEn : q.nameCz;
}

// Codes 1 to 5 have fixed texts in both languages. The reason string is used only for other codes
// and appears as it stands, untranslated.
const char* PresetsDisabledText(uint8_t code, const std::string& reason, bool english) {
  switch (code) {
    case 1:
      return english ? "d3dcompiler is missing - install the DirectX End-User Runtime."
                     : "Chybí d3dcompiler - nainstaluj DirectX End-User Runtime.";
    case 2:
      return english ? "The grade shader would not compile on this driver."
                     : "Shader se na tomhle ovladači nepodařilo přeložit.";
    case 3:
      return english ? "The colour LUT texture could not be created." : "Nepodařilo se vytvořit texturu barevného LUT.";
    case 4:
      return english ? "The backbuffer is multisampled (in-game or driver-forced AA) and the MSAA resolve needed to "
                       "read it is unreliable. Turn AA off, or set postfx_satboost_msaa=1 if your GPU handles it."
                     : "Backbuffer je multisamplovaný (zapnuté AA ve hře nebo vynucené ovladačem) a čtení z něj přes "
                       "MSAA resolve není spolehlivé. Vypni AA, nebo nastav postfx_satboost_msaa=1, jestli to tvoje "
                       "GPU zvládne.";
    case 5:
      return english ? "The backbuffer is 10-bit (HDR or a 10-bit desktop) and the driver returns wrong colours and "
                       "then faults on the render targets this needs. Turn Windows HDR off (Win+Alt+B), set the GPU "
                       "output depth to 8 bpc, or set coerce_10bit=1 to make the game ask for an 8-bit backbuffer."
                     : "Backbuffer je 10bitový (HDR nebo 10bitová plocha) a ovladač na těchhle render targetech vrací "
                       "špatné barvy a pak spadne. Vypni HDR ve Windows (Win+Alt+B), přepni výstup GPU na 8 bpc, nebo "
                       "nastav coerce_10bit=1, ať si hra řekne o 8bitový backbuffer.";
    // Points into the caller's string, so the result is good only while that string lives
    // unchanged.
    default: return reason.empty() ? "?" : reason.c_str();
  }
}

// With presets off the view leaves early: controls greyed and no notes, whatever timings or
// reasons the effects still hold.
PresetCardView PresetCardOf(const render::PostFX& fx) {
  PresetCardView v;
  v.controlsDisabled = !fx.presetEnabled;
  if (!fx.presetEnabled) return v;
  // Index 0 and negative ones get no cost line, and so no read-back note either, since that one
  // needs showCost.
  v.showCost = fx.presetIndex >= 1;
  // Compares the read-back with the two effect passes together. With bloom 0.4 and composite 0.6,
  // a capture of 3.0 shows the note, while a capture of 1.0 does not, because equal is not less.
  v.showReadBackNote = v.showCost && fx.perfCompositeMs + fx.perfBloomMs < fx.perfCaptureMs;
  // A null reason means there is nothing to report for the effect.
  v.showSunNote = fx.sunStatusReason != nullptr;
  v.showReflectionNote = fx.reflectionStatusReason != nullptr;
  return v;
}

// Finds the first row of each kind and puts the heading there. With demanding flags 0, 0, 0, 1, 1
// the light heading goes before row 1 and the stronger one before row 3. Later rows of a kind get
// none, so the table has to keep each kind together. A kind that is absent stays at -1, which no
// row counted from 0 matches.
PresetHeading HeadingBefore(int row) {
  int firstLight = -1, firstDemanding = -1;
  for (int i = 0; i < render::kPresetCount; ++i) {
    const bool demanding = render::PostFX::kPresets[i].demanding != 0;
    // Row 0 never opens the light group, so it stands above both headings.
    if (!demanding && i != 0 && firstLight < 0) firstLight = i;
    if (demanding && firstDemanding < 0) firstDemanding = i;
  }
  if (row == firstDemanding) return PresetHeading::kStronger;
  if (row == firstLight) return PresetHeading::kLight;
  return PresetHeading::kNone;
}

void ChoosePreset(render::PostFX& fx, int row) {
  // A row outside the table changes nothing and writes no key.
  if (!visual_ui::InPresetTable(row)) return;
  if (row != fx.presetIndex) {
    fx.presetIndex = row;
    // Marks the colour table as out of date, since it was built for the previous preset.
    fx.lutDirty = true;
    // Only raises: quality 1 becomes 2, while 3 stays 3, and going back to a light preset does not
    // lower it again. It sits inside the test for a new row, so clicking the current demanding
    // preset keeps a quality the player has lowered since.
    if (render::PostFX::kPresets[row].demanding && fx.quality < kDemandingQuality) fx.quality = kDemandingQuality;
  }
  // The key holds the preset's id, not its row number, so what is stored does not depend on the
  // order of the table.
  visual_ui::Cfg().Set("postfx_preset", render::PostFX::kPresets[row].id);
  // Written together with the preset because the quality may just have been raised.
  visual_ui::WriteInt("postfx_quality", fx.quality);
}

void EditIntensity(render::PostFX& fx, int value) {
  // An entry of 170 is used as 150, an intensity of 1.5, while the key below still receives 170.
  const int clamped = std::clamp(value, 0, kIntensitySliderMax);
  const float next = static_cast<float>(clamped) / 100.0f;
  // A change below the slider's resolution leaves the colour table alone.
  if (std::fabs(next - fx.intensity) >= 0.0005f) {
    fx.intensity = next;
    fx.lutDirty = true;
  }
  visual_ui::WriteInt("postfx_preset_intensity", value);
}

// Sets the quality exactly as asked, even below High under a demanding preset; the raise happens
// only in ChoosePreset. The colour table is not marked out of date here.
void ChooseQuality(render::PostFX& fx, int quality) {
  if (quality < 0 || quality >= render::kQualityCount) return;
  fx.quality = quality;
  visual_ui::WriteInt("postfx_quality", quality);
}

void EditDamageSize(CombatFeed& feed, int value) {
  // The limits are kDamageSizeMin and kDamageSizeMax divided by 100 and must change with them. An
  // entry of 500 gives a scale of 4.0, and the key keeps 500.
  feed.numberScale = std::clamp(static_cast<float>(value) / 100.0f, 0.25f, 4.0f);
  visual_ui::WriteInt("combat_number_scale", value);
}

void ChooseHitSound(render::HitSound& sound, int slot) {
  sound.SetSelectedSlot(slot);
  // Writes the slot the sound object reports after the call, not the argument, so the key and the
  // object agree.
  visual_ui::WriteInt("combat_hit_sound", sound.SelectedSlot());
  sound.Tick();
}

// Unlike the intensity and the damage size, the key gets the value in use: an entry of 130 is kept
// and written as 100, as long as the sound object holds it unchanged.
void EditHitVolume(render::HitSound& sound, int value) {
  sound.SetVolumePercent(std::clamp(value, 0, 100));
  visual_ui::WriteInt("combat_hit_sound_vol", sound.VolumePercent());
}

std::string HitSoundLabel(const std::vector<std::string>& names, int slot, bool english) {
  // The slot >= 1 test comes first because a negative slot would turn into a huge size_t. Names
  // may be fewer than the sounds or empty: with "Ding" and an empty name, slots 1, 2 and 3 read
  // "Ding", "Sound 2" and "Sound 3".
  if (slot >= 1 && static_cast<size_t>(slot) <= names.size() && !names[slot - 1].empty()) return names[slot - 1];
  return std::string(english ? "Sound" : "Zvuk") + " " + std::to_string(slot);
}

// Slot 5 gives 4 % 4 = 0 and breaks the line, slot 4 gives 3 and does not. Slot 1 breaks too,
// which leaves "Off" on a line of its own.
bool HitSoundStartsLine(int slot) { return (slot - 1) % kHitSoundsPerLine == 0; }

int DrawHitSoundRadios(const std::vector<std::string>& names, const std::vector<uint32_t>& assetIds, int selected,
                       bool (*available)(uint32_t assetId)) {
  int chosen = -1;
  if (ImGui::RadioButton(Tr("Off", "Vypnuto"), selected == 0)) chosen = 0;
  // The ids decide how many buttons there are; the names only label them.
  const int count = static_cast<int>(assetIds.size());
  if (count == 0) {
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "%s", Tr("(the server sent none)", "(server žádné neposlal)"));
  }
  const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
  for (int slot = 1; slot <= count; ++slot) {
    if (!HitSoundStartsLine(slot)) ImGui::SameLine();
    const bool usable = available(assetIds[slot - 1]);
    // The buttons share one label, so the slot pushed here is what tells them apart.
    ImGui::PushID(slot);
    // Button and name form one group, so the hover test after EndGroup covers both.
    ImGui::BeginGroup();
    ImGui::BeginDisabled(!usable);
    if (ImGui::RadioButton("##qv_hs", selected == slot)) chosen = slot;
    ImGui::SameLine(0.0f, gap);
    ImGui::TextUnformatted(HitSoundLabel(names, slot, OverlayEnglish).c_str());
    if (usable && ImGui::IsItemClicked()) chosen = slot;  // the name picks it too, as a label would
    ImGui::EndDisabled();
    ImGui::EndGroup();
    // ImGui reports no hover for a disabled item unless asked, and the tooltip is meant for just
    // those sounds.
    if (!usable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", Tr("Still downloading.", "Ještě se stahuje."));
    ImGui::PopID();
  }
  return chosen;
}

// Each card reads its owner's state and passes a change to one of the functions above, or stores
// it itself for the two checkboxes. Only the presets card needs the overlay, for EffectReasonText.
void Overlay::DrawSettingsVisual() {
  visual_ui::DrawPresetsCard(*this);
  visual_ui::DrawSplashCard();
  visual_ui::DrawCombatCard();
}

}  // namespace qv::overlay
