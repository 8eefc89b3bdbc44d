// Tab 4: the game-fix catalogue switched live, the executable's LAA flag and
// SA:MP's frame-rate limit. The decisions are in patches_page.h.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/config.h"
#include "fixes/patches/gta_patches.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/overlay_search.h"
#include "overlay/window/patches_page.h"
#include "overlay/window/patches_page_layout.h"
#include "overlay/window/window_tables.h"

namespace qv::overlay {

namespace {

// Draws the filter box, the LAA card and the patch rows grouped by category, getting the catalogue
// and the game's readings through the current PatchesPageDeps. Drawing and acting happen in one
// pass: a checkbox switches its patch, and the frame limit block works on slider state kept
// between frames. A search hit reaches its row through highlightPatchId, which makes the row
// scroll into view and flash. While this pointer is set, the drawing code also records positions
// and states in it; when it is null, nothing is recorded.
PatchesPageLayout* g_patchesLayout = nullptr;

constexpr ImU32 kRowFlashOrange = IM_COL32(255, 138, 0, 255);
// How far the flash's box reaches left of its row, and the rows' indent that
// keeps it inside the scrolling body: the body has no padding and clips at
// its own left edge, which cut the box's left side off.
constexpr float kRowFlashReach = 6.0f;
// Three units more than the reach, so at scale 1 a row starts 9 pixels in and its box 3 pixels in,
// clear of the clip edge.
constexpr float kRowsIndent = kRowFlashReach + 3.0f;

ImU32 PatchFlashOrange(float alpha) {
  // Swaps the colour's alpha byte and keeps the rest. Adding 0.5 rounds to nearest: 0.5 gives
  // 127.5 + 0.5 = 128, and 1.0 gives 255. Alpha has to stay within 0 to 1, as a larger value would
  // not fit the byte.
  return (kRowFlashOrange & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha * 255.0f + 0.5f) << IM_COL32_A_SHIFT);
}

// Refers to the item submitted last, so call it straight after the widget in question, before
// anything else is drawn.
ImVec2 PatchesItemCentre() {
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

void DrawLaaCard(const PatchesPageDeps& deps) {
  BeginCard(Tr("LARGE ADDRESS AWARE (LAA)", "VELKÝ ADRESNÍ PROSTOR (LAA)"), -1.0f);
  WrappedText(kMuted,
            Tr("Without LAA, gta_sa.exe gets 2 GB of address space for the game, its libraries, every mod and all "
               "custom art together. With it, 4 GB. On a heavily modded install that is the difference between "
               "'video recording fails and skins get skipped' and neither happening.",
               "Bez LAA má gta_sa.exe jen 2 GB adresního prostoru na hru, knihovny, mody i všechny vlastní modely "
               "dohromady. S ním 4 GB. Na těžce modované instalaci je to rozdíl mezi 'nahrávání videa selže a skiny "
               "se přeskakují' a ničím z toho."));
  ImGui::Spacing();

  LaaShownState& shown = PatchesPageLaa();
  // Read once for this frame: the wording, the button and the recorded layout all follow this one
  // value.
  const int32_t state = shown.Get(deps.laaState);
  const LaaCardText t = LaaCardFor(state, OverlayEnglish);
  if (g_patchesLayout != nullptr) g_patchesLayout->laaState = state;
  ImGui::TextColored(t.stateGreen ? kGreen : (t.stateMuted ? kMuted : kAmber), "%s", t.state);
  // The advice is drawn without a check of its own, so a card text that sets why must set advice
  // too.
  if (t.why != nullptr) {
    ImGui::Spacing();
    WrappedText(kMuted, t.why);
    ImGui::Spacing();
    WrappedText(kAccent, t.advice);
  }
  if (t.enableButton) {
    ImGui::Spacing();
    if (ImGui::Button(Tr("Enable LAA", "Zapnout LAA"))) EnableLaaClicked(&shown, deps);
    if (g_patchesLayout != nullptr) {
      g_patchesLayout->enableLaaDrawn = true;
      g_patchesLayout->enableLaaCentre = PatchesItemCentre();
    }
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "%s",
                       Tr("(edits gta_sa.exe; a backup is made beside it)", "(upraví gta_sa.exe, záloha se udělá vedle)"));
  }
  // Fetched after the button, so a message set by the click can show in this frame, while the
  // state line above was worked out before it.
  const std::string status = deps.laaStatusText();
  if (!status.empty()) {
    ImGui::Spacing();
    ImGui::TextWrapped("%s", status.c_str());
    ImGui::TextColored(kMuted, "%s", Tr("Backup: ", "Záloha: "));
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "%s", deps.laaBackupPath().c_str());
  }
  EndCard();
}

void DrawFrameLimitBlock(const fixes::PatchEntry& entry, const PatchesPageDeps& deps, core::Config& settings) {
  const float s = UiScale;
  ImGui::Spacing();
  const bool applied = entry.applied.load(std::memory_order_acquire);
  const uint32_t sampSettings = deps.fpsSettings();
  // Three things are needed: the patch applied, the setter known and a non-zero settings value. If
  // one is missing, the slider and the Stock button are greyed out.
  const bool usable = applied && deps.fpsSetterKnown() && sampSettings != 0;

  FrameLimitSlider& slider = PatchesPageSlider();
  int32_t limit = 0;
  // The zero test comes first, so fpsLimit is not called without settings. It does not ask whether
  // the patch is applied, so a readable limit still places the greyed-out slider.
  const bool haveLimit = sampSettings != 0 && deps.fpsLimit(sampSettings, &limit);
  slider.index = FrameLimitIndex(slider.index, slider.pending, haveLimit, limit);

  ImGui::BeginDisabled(!usable);
  ImGui::TextUnformatted(Tr("Frame rate limit", "Limit snímků"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(190.0f * s);
  // ImGui edits a copy, which leaves the change to the shared slider state to FrameLimitChanged.
  int index = slider.index;
  // An index shows no number of its own (the rate follows it), so it takes no typed value either.
  if (ImGui::SliderInt("##qv_fpslimit", &index, 0, static_cast<int>(kFpsSteps.size()) - 1, "",
                       ImGuiSliderFlags_NoInput))
    FrameLimitChanged(&slider, index, deps);
  // Must stay right after the slider, since these queries refer to the last item. On the release
  // frame the slider is no longer active either, so the release is tested first; the other way
  // round, the branch that clears pending would swallow it.
  if (ImGui::IsItemDeactivatedAfterEdit())
    FrameLimitReleased(&slider, deps, settings);
  else if (!ImGui::IsItemActive())
    slider.pending = false;  // a drag that ended without its release (the page went away) stops holding the index
  if (g_patchesLayout != nullptr) {
    g_patchesLayout->frameLimitDrawn = true;
    g_patchesLayout->frameLimitUsable = usable;
    g_patchesLayout->sliderMin = ImGui::GetItemRectMin();
    g_patchesLayout->sliderMax = ImGui::GetItemRectMax();
  }
  ImGui::SameLine();
  ImGui::TextColored(kAccent, "%d FPS", kFpsSteps[static_cast<size_t>(slider.index)]);
  ImGui::SameLine();
  if (ImGui::SmallButton(Tr("Stock", "Původní"))) FrameLimitStock(&slider, deps, settings);
  if (g_patchesLayout != nullptr) g_patchesLayout->stockCentre = PatchesItemCentre();
  ImGui::EndDisabled();

  // The limiter is asked about only when the control is usable; otherwise false is passed along
  // with usable.
  const FrameLimitNote note = FrameLimitNoteFor(applied, usable, usable && deps.gameLimiterOn());
  if (g_patchesLayout != nullptr) g_patchesLayout->note = note;
  const char* text = FrameLimitNoteText(note, OverlayEnglish);
  if (note == FrameLimitNote::kLimiterOff) {
    WrappedText(kAmber, text);
    // Sits after EndDisabled, so the greying of the slider block does not reach it.
    if (ImGui::SmallButton(Tr("Turn Frame Limiter on", "Zapnout Frame Limiter"))) deps.enableGameLimiter();
  } else {
    WrappedText(kMuted, text);
  }
}

void DrawStatusTooltip(fixes::GtaPatches& catalogue, const fixes::PatchEntry& entry) {
  // Loaded once, so the byte lookup and the bullets agree even if the status changes in between.
  const fixes::PatchStatus status = entry.status.load(std::memory_order_acquire);
  // The found bytes are copied under the catalogue's lock, so only when shown.
  const std::vector<uint8_t> found =
      status == fixes::PatchStatus::kVerifyFailed ? catalogue.FoundBytes(entry) : std::vector<uint8_t>();
  const std::vector<std::string> bullets = PatchStatusBullets(status, found, OverlayEnglish);
  if (ImGui::BeginTooltip()) {
    for (const std::string& b : bullets) ImGui::BulletText("%s", b.c_str());
    ImGui::EndTooltip();
  }
  if (g_patchesLayout != nullptr) g_patchesLayout->tooltip = bullets;
}

void DrawPatchRow(Overlay& o, fixes::GtaPatches& catalogue, fixes::PatchEntry& entry, const PatchesPageDeps& deps) {
  const float s = UiScale;
  const double now = ImGui::GetTime();
  RowFlashAlpha flash;
  const bool flashing = PatchRowFlash(o.highlightPatchId, o.highlightPatchUntil, entry.id, now, &flash);
  // The row's start is kept now because the flash box is drawn last, when the row's height is
  // known.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Called before the row's widgets, so the scroll target is the row's top. It repeats on each
  // flashing frame, which holds the list at the row until the flash ends.
  if (flashing) ImGui::SetScrollHereY(kPatchRowScrollRatio);

  core::Config& settings = o.Settings();
  // The box shows the saved choice, or the entry's default if none is saved, not whether the patch
  // took hold; the status word beside it covers that.
  bool on = settings.GetBool(fixes::GtaPatches::ConfigKey(entry.id), entry.defaultEnabled);
  char label[160];
  // ImGui hides the text from ## on but includes it in the widget's ID, which keeps rows with
  // equal names apart. Name and suffix must fit in 159 bytes together, or the end of the suffix is
  // cut.
  std::snprintf(label, sizeof label, "%s##patch_%s", OverlayEnglish ? entry.nameEn : entry.nameCz, entry.id);
  ImGui::BeginDisabled(!entry.implemented);
  if (ImGui::Checkbox(label, &on)) catalogue.SetEnabled(entry.id, on);
  ImGui::EndDisabled();
  // Without the flag a disabled item reports no hover, and locked entries would show no tooltip
  // over their checkbox.
  bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  if (g_patchesLayout != nullptr) {
    g_patchesLayout->rows.emplace_back(entry.id);
    g_patchesLayout->checkboxCentre.push_back(PatchesItemCentre());
  }
  const PatchRowWord word = PatchRowStatusWord(entry, OverlayEnglish);
  ImGui::SameLine();
  ImGui::TextColored(word.green ? kGreen : kMuted, "  (%s)", word.text);
  hovered = hovered || ImGui::IsItemHovered();
  if (hovered) DrawStatusTooltip(catalogue, entry);

  const float indent = 22.0f * s;
  ImGui::Indent(indent);
  WrappedText(kMuted, OverlayEnglish ? entry.descEn : entry.descCz);
  // This one entry carries the frame rate controls, and it is found by its ID, so renaming the ID
  // in the catalogue drops them from the page.
  if (std::string_view(entry.id) == "samp_fps_unlock") DrawFrameLimitBlock(entry, deps, settings);
  ImGui::Unindent(indent);

  if (flashing) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Its right side inside the body's clip too, clear of the scroll bar by the outline's width.
    const float right = std::min(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x,
                                 dl->GetClipRectMax().x - 2.0f);
    // Taken from the last item drawn, so the box covers the description and, where present, the
    // frame limit block. At scale 1, a row starting at 100 whose last item ends at 140 gets a box
    // from 97 to 142.
    const float bottom = ImGui::GetItemRectMax().y + 2.0f * s;
    const ImVec2 a(top.x - kRowFlashReach * s, top.y - 3.0f * s);
    const ImVec2 b(right, bottom);
    // Added after the row's widgets, so it is painted over them; the fill's alpha decides how
    // readable the text stays.
    dl->AddRectFilled(a, b, PatchFlashOrange(flash.fill), 4.0f);
    dl->AddRect(a, b, PatchFlashOrange(flash.outline), 4.0f, 0, 2.0f);
    if (g_patchesLayout != nullptr) {
      g_patchesLayout->flashingRow = entry.id;
      g_patchesLayout->flashRowTop = top.y;
      g_patchesLayout->flashRowLeft = top.x;
      g_patchesLayout->bodyTop = ImGui::GetWindowPos().y;
      g_patchesLayout->bodyHeight = ImGui::GetWindowHeight();
    }
  }
  ImGui::Spacing();
}

}  // namespace

// The pointer is kept, not the object: the caller owns the layout and must pass null before
// destroying it.
void RecordPatchesPageLayout(PatchesPageLayout* layout) { g_patchesLayout = layout; }

void Overlay::DrawPatchesPage() {
  const float s = UiScale;
  PageTab = kPatchesTab;
  PageSubTab = -1;
  // Reset each frame, since the rows, centres and headings are appended while drawing and would
  // otherwise pile up.
  if (g_patchesLayout != nullptr) *g_patchesLayout = PatchesPageLayout{};
  const PatchesPageDeps& deps = CurrentPatchesPageDeps();
  fixes::GtaPatches& catalogue = deps.catalogue();

  WrappedText(kMuted,
            Tr("GTA:SA bug fixes, Tolvane-style. They patch game memory directly and can be toggled live (saved to "
               "qv-plugin.ini). Every address is verified against gta_sa.exe 1.0 US - nothing is written on any "
               "other build. Locked entries are still in preparation.",
               "Opravy chyb GTA:SA ve stylu Tolvane. Zapisují se přímo do paměti hry a lze je kdykoli přepnout "
               "(uloží se do qv-plugin.ini). Každá adresa je ověřená proti gta_sa.exe 1.0 US - na jiném buildu se "
               "nic nezapíše. Zamčené položky se teprve připravují."));
  ImGui::Dummy(ImVec2(0.0f, 6.0f));

  ImGui::SetNextItemWidth(260.0f * s);
  ImGui::InputTextWithHint("##qv_patchfilter", Tr("Filter patches\xE2\x80\xA6", "Filtrovat opravy\xE2\x80\xA6"),
                           patchFilter, sizeof(patchFilter));
  if (patchFilter[0] != '\0') {
    ImGui::SameLine();
    // Takes effect in this same frame, because the filter is folded only after the button.
    if (ImGui::SmallButton(Tr("Clear", "Zrušit filtr"))) patchFilter[0] = '\0';
  }
  // Folding drops case and Czech diacritics, so a typed "Střílí" becomes "strili" before it is
  // matched.
  const std::string filter = OverlaySearch::Fold(patchFilter);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));

  DrawLaaCard(deps);
  ImGui::Spacing();

  // Each entry is matched once per frame; the headings and rows read the result.
  const std::span<fixes::PatchEntry> entries = catalogue.Entries();
  // Static so that its memory is reused from frame to frame. Old contents do no harm, as the loop
  // below overwrites each element.
  static std::vector<uint8_t> matches;
  matches.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) matches[i] = PatchMatchesFilter(filter, entries[i]) ? 1 : 0;

  for (const PatchCategoryHeading& heading : kPatchCategories) {
    bool any = false;
    // Stops at the first match; a category without one is skipped whole, so filtering leaves no
    // empty headings.
    for (size_t i = 0; i < entries.size() && !any; ++i) any = matches[i] != 0 && entries[i].category == heading.category;
    if (!any) continue;
    ImGui::Spacing();
    ImGui::TextColored(kAccent, "%s", Tr(heading.english, heading.czech));
    ImGui::Separator();
    ImGui::Spacing();
    if (g_patchesLayout != nullptr) g_patchesLayout->headings.push_back(heading.category);
    ImGui::Indent(kRowsIndent * s);
    for (size_t i = 0; i < entries.size(); ++i) {
      // Rows keep the catalogue's order within their category. An entry whose category has no
      // heading in kPatchCategories is not drawn at all, so a new category needs a heading there.
      if (matches[i] == 0 || entries[i].category != heading.category) continue;
      DrawPatchRow(*this, catalogue, entries[i], deps);
    }
    ImGui::Unindent(kRowsIndent * s);
  }
}

}  // namespace qv::overlay
