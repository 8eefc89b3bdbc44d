// The search field beside the main tab row and the results page that
// replaces the tab's page while the field holds text.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixes/patches/gta_patches.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/overlay_search.h"
#include "overlay/window/window_body.h"
#include "overlay/window/window_body_layout.h"
#include "overlay/window/window_tables.h"

namespace qv::overlay {

namespace {

constexpr ImU32 kPathColour = 0xFF95ADC2;
// Both durations are in seconds because they are added to ImGui::GetTime().
constexpr double kCardFlashSeconds = 2.0;
constexpr double kPatchFlashSeconds = 3.0;

// Finds the patch by comparing id texts; an id that is not in the list counts as not applied. The
// relaxed load is enough because the flag is only displayed and no other data is read on the
// strength of it.
bool PatchApplied(const char* id) {
  for (const fixes::PatchEntry& e : fixes::GtaPatches::Instance().Entries())
    if (std::strcmp(e.id, id) == 0) return e.applied.load(std::memory_order_relaxed);
  return false;
}

// Drops a pending Enter along with the text; left set, it would open a result of the next search
// without a key press.
void ClearSearch(Overlay& o) {
  o.searchText[0] = '\0';
  o.searchSelection = 0;
  o.searchOpenRequest = false;
}

}  // namespace

// Records Enter in searchOpenRequest, and DrawSearchResults acts on it later, once the hits and
// the selection are known.
void Overlay::DrawSearchField(float width) {
  ImGui::BeginGroup();
  // Moves the field down by half the difference between font size plus 15 and the frame height: 16
  // and 22 give (31 - 22) * 0.5 = 4.5 pixels.
  ImGui::Dummy(ImVec2(0.0f, ((ImGui::GetFontSize() + 15.0f) - ImGui::GetFrameHeight()) * 0.5f));
  // A one-time request. SetKeyboardFocusHere applies to the next widget, so it must come before
  // the input, and a flag left set would grab the focus again each frame.
  if (focusSearch) {
    ImGui::SetKeyboardFocusHere();
    focusSearch = false;
  }
  ImGui::SetNextItemWidth(width);
  // With this flag the call returns true only on Enter, while searchText still changes as the user
  // types, so the results follow the typing.
  if (ImGui::InputTextWithHint("##qv_search", Tr("Search\xE2\x80\xA6  (Ctrl+F)", "Hledat\xE2\x80\xA6  (Ctrl+F)"),
                               searchText, sizeof(searchText), ImGuiInputTextFlags_EnterReturnsTrue))
    searchOpenRequest = true;
  // ImGui lets go of the field on Escape within the same call.
  const bool active = ImGui::IsItemActive() || ImGui::IsItemDeactivated();
  // The item queries above must run before this call, which makes the whole group the last item.
  ImGui::EndGroup();
  // Escape counts only while the field has, or has just lost, the focus. Clearing after the input
  // call also overrides the old text that ImGui restores on Escape.
  if (active && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ClearSearch(*this);
  if (searchText[0] == '\0') searchSelection = 0;
}

void Overlay::OpenSearchResult(const SearchResult& result) {
  currentTab = result.tab;
  // A negative sub means the result names no sub-tab, and the tab keeps the one it had.
  if (result.sub >= 0) {
    if (result.tab == kSettingsTab) settingsSubTab = result.sub;
    if (result.tab == kConnectionTab) connectionSubTab = result.sub;
  }
  // The title is taken in the current language; the two titles are separate fields of the result.
  const char* card = english ? result.cardTitleEn : result.cardTitleCz;
  if (card != nullptr && card[0] != '\0') {
    HighlightCardTitle = card;
    HighlightCardUntil = ImGui::GetTime() + kCardFlashSeconds;
  } else {
    // Without a card title, an earlier highlight is removed so that it does not linger on the
    // newly opened page.
    HighlightCardTitle.clear();
  }
  // Only hits for a patch carry an id. Opened at time 10.0, such a hit is highlighted until 13.0,
  // and its card until 12.0.
  if (result.patchId != nullptr) {
    highlightPatchId = result.patchId;
    highlightPatchUntil = ImGui::GetTime() + kPatchFlashSeconds;
  }
}

void Overlay::DrawSearchResults() {
  const float s = UiScale;
  // Reused each frame so a shown search allocates nothing once warm.
  static std::vector<SearchResult> results;
  // The search runs again on each drawn frame, so the list always fits the current text and
  // language.
  OverlaySearch::Run(searchText, !english, &results);
  ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
  if (results.empty()) {
    ImGui::TextColored(kMuted, "%s", Tr("No matches.", "Nic nenalezeno."));
    ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
    ImGui::TextWrapped("%s", Tr("Searches card titles, every option inside them, and every patch (name, description "
                                "and its qv-plugin.ini key). Case and diacritics do not matter.",
                                "Hledá se v názvech karet, ve všech volbách uvnitř nich a ve všech opravách (název, "
                                "popis i klíč do qv-plugin.ini). Diakritika ani velikost písmen nehrají roli."));
    ImGui::PopStyleColor();
    // An Enter pressed with no hits is dropped here; kept, it would open a result as soon as
    // further typing found one.
    searchOpenRequest = false;
    return;
  }
  const int n = static_cast<int>(results.size());
  // The list may have shrunk since the last frame: selection 7 with 4 hits becomes 3. The index
  // into results further down relies on this range.
  if (searchSelection < 0 || searchSelection >= n) searchSelection = searchSelection < 0 ? 0 : n - 1;
  // Both arrows wrap around. With 4 hits, Down from 3 gives 0; Up from 0 gives (0 - 1 + 4) % 4 =
  // 3, where n is added because % keeps a negative sign in C++.
  if (ImGui::IsKeyPressed(ImGuiKey_DownArrow, true)) searchSelection = (searchSelection + 1) % n;
  if (ImGui::IsKeyPressed(ImGuiKey_UpArrow, true)) searchSelection = (searchSelection - 1 + n) % n;
  ImGui::TextColored(kMuted, Tr("%s \xE2\x80\x93 Enter opens the highlighted one, Esc clears",
                                "%s \xE2\x80\x93 Enter otevře vybraný, Esc zruší"),
                     OverlaySearch::CountText(n, !english).c_str());

  const float fs = ImGui::GetFontSize();
  for (int i = 0; i < n; ++i) {
    const SearchResult& r = results[static_cast<size_t>(i)];
    char id[32];
    std::snprintf(id, sizeof(id), "##qv_hit%d", i);
    // Taken before the Selectable, which moves the cursor on; both texts are drawn relative to
    // this point.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // The label is only a hidden id, unique by index. The row is 2.3 font heights tall to hold the
    // title and the path drawn over it.
    const bool clicked = ImGui::Selectable(id, i == searchSelection, 0, ImVec2(0.0f, 2.3f * fs));
    // Positions are noted only when a layout is being recorded, and only for the first 32 rows.
    if (WindowBodyLayout* layout = RecordedWindowBodyLayout(); layout != nullptr && i < 32) {
      layout->resultRows = i + 1;
      layout->resultCentre[i] = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                                       (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
    }
    // Hovering moves the keyboard selection too, so the mouse and Enter agree on one row.
    if (ImGui::IsItemHovered()) searchSelection = i;
    const bool selected = i == searchSelection;
    if (selected) ImGui::SetScrollHereY(0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(ImVec2(row.x + 6.0f * s, row.y + 2.0f * s), ImGui::GetColorU32(selected ? kLightAccent : kAccent),
                english ? r.titleEn : r.titleCz);
    std::string path = OverlaySearch::ResultPath(r, !english);
    if (r.patchId != nullptr)
      path += PatchApplied(r.patchId) ? Tr("   \xE2\x80\xA2  active", "   \xE2\x80\xA2  aktivní")
                                      : Tr("   \xE2\x80\xA2  off", "   \xE2\x80\xA2  vypnuto");
    dl->AddText(ImVec2(row.x + 6.0f * s, row.y + fs + 3.0f * s), kPathColour, path.c_str());
    if (clicked) {
      OpenSearchResult(r);
      ClearSearch(*this);
      // The list must not be drawn further, because ClearSearch has just emptied the query. It
      // also dropped a pending Enter, so one frame does not open two results.
      return;
    }
  }
  // Handled after the loop so that a row hovered in this frame is the one opened. The list is not
  // empty here and the selection lies within it.
  if (searchOpenRequest) {
    searchOpenRequest = false;
    OpenSearchResult(results[static_cast<size_t>(searchSelection)]);
    searchText[0] = '\0';
    searchSelection = 0;
  }
}

}  // namespace qv::overlay
