/*
 * Draws the inside of the overlay window each frame: header, tab row with the search field, the
 * current page or the search results, and footer. DrawWindowBody runs the order and first settles
 * which tab may be shown, since the players tab needs live peers. Peer count and connection come
 * from the system unless other sources are bound. When a layout record is set, the drawing code
 * also notes there where its items landed; it changes nothing on screen.
 */
#include "overlay/window/window_body.h"
#include "overlay/window/window_body_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/settings/config.h"
#include "core/settings/overlay_lang.h"
#include "network/peersync/peer_sync.h"
#include "overlay/hotkey.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/pages.h"
#include "overlay/window/window_tables.h"
#include "platform/build_info.h"
#include "samp/rak_connection.h"

namespace qv::overlay {

namespace {

int SystemLivePeers() { return network::PeerSyncManager::Instance().CountLivePeers(); }
const kx::sdk::ConnectionInfo* SystemConnection() { return kx::sdk::GetConnectionInfo(); }

// Holds a borrowed pointer, so the bound object must outlive its use here. The acquire loads pair
// with the exchange in BindWindowBodySources, so a reader sees the fields filled in before
// binding.
std::atomic<const WindowBodySources*> g_sources{nullptr};

// Each source falls back on its own: a bound object with only a connection function still counts
// the system's peers.
int LivePeers() {
  const WindowBodySources* s = g_sources.load(std::memory_order_acquire);
  return (s != nullptr && s->livePeers != nullptr ? s->livePeers : &SystemLivePeers)();
}
const kx::sdk::ConnectionInfo* Connection() {
  const WindowBodySources* s = g_sources.load(std::memory_order_acquire);
  return (s != nullptr && s->connection != nullptr ? s->connection : &SystemConnection)();
}

// A plain pointer, unlike g_sources, so it has to be set on the thread that draws.
WindowBodyLayout* g_layout = nullptr;

// The last item's rectangle among the header's, for the rule's check.
void NoteHeaderItem() {
  // The record has room for eight items; further ones are dropped.
  if (g_layout == nullptr || g_layout->headerItems >= 8) return;
  g_layout->headerMin[g_layout->headerItems] = ImGui::GetItemRectMin();
  g_layout->headerMax[g_layout->headerItems] = ImGui::GetItemRectMax();
  ++g_layout->headerItems;
}

ImVec2 LastItemCentre() {
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
}

constexpr float kBadgeSize = 46.0f;
constexpr float kSearchWidth = 212.0f;

// The width of each language button, shared by the header's placement.
float ToggleButtonWidth(float s) {
  // Both buttons are measured with "CZ" so they come out equally wide. At scale 1, padding of 8 a
  // side and a 16 px text give 32, so the minimum of 34 applies.
  return std::max(ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::CalcTextSize("CZ").x, 34.0f * s);
}

void DrawTabRow(Overlay& o, bool peersLive, float s) {
  bool first = true;
  for (const TabName& tab : kTabNames) {
    if (!MainTabShown(tab.id, peersLive)) continue;
    // Asked before each shown tab but the first, so a hidden tab leaves no gap in the row.
    if (!first) ImGui::SameLine();
    first = false;
    char id[32];
    // The id comes from the tab's number, not its name, so it stays the same when the language
    // changes.
    std::snprintf(id, sizeof(id), "##qv_tab%d", tab.id);
    const bool pressed = TabButton(id, Tr(tab.en, tab.cz), o.currentTab == tab.id);
    if (g_layout != nullptr && tab.id < 8) {
      g_layout->tabDrawn[tab.id] = true;
      g_layout->tabCentre[tab.id] = LastItemCentre();
    }
    if (pressed) {
      o.currentTab = tab.id;
      // Search text takes the place of the page in DrawWindowBody, so the click must empty it or
      // the new tab would stay hidden behind the results.
      o.searchText[0] = '\0';
      o.searchSelection = 0;
      o.searchOpenRequest = false;
    }
  }
  ImGui::SameLine();
  // The search is always reachable: at the row's right end when the tabs
  // leave room, else on a line of its own under them, still right-aligned.
  float free = ImGui::GetContentRegionAvail().x;
  // Measured after the SameLine above, so free is what the tabs left over in their row.
  const bool inRow = SearchFieldFits(free, s);
  if (!inRow) {
    ImGui::NewLine();
    free = ImGui::GetContentRegionAvail().x;
  }
  // At least 1 px wide even with no room left. With 500 free at scale 1 the field is 212 wide and
  // starts 288 further right.
  const float width = std::min(kSearchWidth * s, std::max(free, 1.0f));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(free - width, 0.0f));
  o.DrawSearchField(width);
  if (g_layout != nullptr) {
    g_layout->searchFieldDrawn = true;
    g_layout->searchInTabRow = inRow;
    // The rectangle of the last item DrawSearchField submitted, so nothing may be drawn between
    // that call and here.
    g_layout->searchMin = ImGui::GetItemRectMin();
    g_layout->searchMax = ImGui::GetItemRectMax();
  }
}

void DrawPage(Overlay& o, int32_t tab) {
  switch (tab) {
    case kAssetsTab: DrawAssetsPage(); break;
    case kActorsTab: DrawActorsPage(); break;
    case kPlayersTab: DrawPlayersPage(); break;
    case kConnectionTab: o.DrawConnectionPage(); break;
    case kPatchesTab: o.DrawPatchesPage(); break;
    case kSettingsTab: o.DrawSettingsPage(); break;
    // A tab number without a page leaves the body empty.
    default: break;
  }
}

}  // namespace

// The record is borrowed and reset at the start of each DrawWindowBody; null stops the recording.
void RecordWindowBodyLayout(WindowBodyLayout* layout) { g_layout = layout; }
WindowBodyLayout* RecordedWindowBodyLayout() { return g_layout; }

// Returns the sources bound before, so a caller can put them back; null returns to the system's
// own.
const WindowBodySources* BindWindowBodySources(const WindowBodySources* sources) {
  return g_sources.exchange(sources, std::memory_order_acq_rel);
}

bool MainTabShown(int32_t tab, bool peersLive) {
  if (tab < 0 || tab >= kDrawnTabCount) return false;
  return tab != kPlayersTab || peersLive;
}

// When the last peer leaves while the players tab is open, the window moves to the assets tab.
int32_t ShownTab(int32_t currentTab, bool peersLive) {
  return MainTabShown(currentTab, peersLive) ? currentTab : kAssetsTab;
}

// The limits belong to the better colour: 50 is green, 49.9 amber, 30 still amber.
ImVec4 FpsColour(float fps) {
  if (fps >= 50.0f) return kGreen;
  if (fps >= 30.0f) return kAmber;
  return kRed;
}

// Needs more than the field plus a 12 px gap: above 224 at scale 1, above 336 at scale 1.5.
bool SearchFieldFits(float freeWidth, float s) { return freeWidth > 12.0f * s + kSearchWidth * s; }

void Overlay::DrawLanguageToggle() {
  const float s = UiScale;
  const float w = ToggleButtonWidth(s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f * s);
  struct Choice {
    const char* label;
    bool english;
  };
  // Placed side by side from one top-left corner: a SameLine after a
  // SetCursorPos would take the previous line's top, not this one's.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  int index = 0;
  for (const Choice c : {Choice{"CZ", false}, Choice{"EN", true}}) {
    ImGui::SetCursorScreenPos(ImVec2(start.x + w * static_cast<float>(index++), start.y));
    const bool current = english == c.english;
    if (current) {
      ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.000f, 0.541f, 0.000f, 0.85f));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.000f, 0.541f, 0.000f, 0.95f));
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.03f, 0.06f, 0.09f, 1.0f));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.16f, 0.21f, 0.26f, 1.0f));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.22f, 0.28f, 0.34f, 1.0f));
      ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
    }
    char label[16];
    // ImGui hashes the whole label, so "CZ##qv_lang" and "EN##qv_lang" are different ids.
    std::snprintf(label, sizeof(label), "%s##qv_lang", c.label);
    const bool pressed = ImGui::Button(label, ImVec2(w, 0.0f));
    if (g_layout != nullptr) {
      g_layout->languageCentre[c.english ? 1 : 0] = LastItemCentre();
      NoteHeaderItem();
    }
    // Pressing the language already in use does nothing, so the setting is not rewritten.
    if (pressed && !current) {
      // The member, the shared flag and the stored setting change together; text drawn later in
      // this frame can already use the new language.
      english = c.english;
      OverlayEnglish = c.english;
      Settings().Set(core::kOverlayLangSetting, c.english ? "en" : "cz");
    }
    // Both branches above push three colours, which this single pop relies on.
    ImGui::PopStyleColor(3);
  }
  ImGui::PopStyleVar(2);
}

void Overlay::DrawHeader() {
  const float s = UiScale;
  const float b = kBadgeSize * s;
  const ImVec2 rowTop = ImGui::GetCursorScreenPos();
  const float rowX = ImGui::GetCursorPosX();
  const float rowY = ImGui::GetCursorPosY();
  // Taken before anything is drawn, while the available width still spans the whole row.
  const float right = rowX + ImGui::GetContentRegionAvail().x;
  if (badgeTexture != 0 && badgeWidth > 0) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 centre(rowTop.x + b * 0.5f, rowTop.y + b * 0.5f);
    // Three discs of growing size and falling opacity make the glow: radii of 0.58, 0.88 and 1.18
    // badge sizes at alpha 0.07, 0.052 and 0.034. They are added before the image, so it lies on
    // top.
    for (int i = 0; i < 3; ++i)
      dl->AddCircleFilled(centre, (0.58f + 0.3f * i) * b,
                          ImGui::GetColorU32(ImVec4(1.0f, 0.541f, 0.0f, 0.07f - 0.018f * i)));
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(badgeTexture)), ImVec2(b, b));
    ImGui::SameLine(0.0f, 13.0f * s);
  }
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * s));
  if (displayFont != nullptr) ImGui::PushFont(displayFont, displayFont->LegacySize);
  ImGui::TextColored(kAccent, "RE VOZADU");
  if (displayFont != nullptr) ImGui::PopFont();
  ImGui::SameLine(0.0f, 9.0f * s);
  ImGui::BeginGroup();
  ImGui::TextColored(kMuted, "v%s", "1.0.0");
  ImGui::TextColored(kLightAccent, "%s", core::kProductWebAddress);
  ImGui::EndGroup();
  ImGui::EndGroup();
  // After the outer EndGroup the last item is the whole title block, which is recorded as one
  // rectangle.
  NoteHeaderItem();
  // The two-line version and address group may reach below the badge.
  float bottom = std::max(rowTop.y + b, ImGui::GetItemRectMax().y);

  // The language toggle ends at the content's right edge, centred on the badge.
  const float w = ToggleButtonWidth(s);
  const float toggleX = right - 2.0f * w;
  // Counts from the badge's height even when no badge is drawn: 46 high with a 26 px button puts
  // the button 10 px down.
  const float centredY = rowY + (b - ImGui::GetFrameHeight()) * 0.5f;
  ImGui::SetCursorPos(ImVec2(toggleX, centredY));
  DrawLanguageToggle();
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);

  // The connection status left of it.
  const kx::sdk::ConnectionInfo* info = Connection();
  // An empty host counts as not connected, just like a missing record.
  const bool connected = info != nullptr && info->host[0] != '\0';
  char status[96];
  if (connected)
    std::snprintf(status, sizeof(status), "%s:%u", info->host, static_cast<unsigned>(info->serverPort));
  else
    std::snprintf(status, sizeof(status), "%s", Tr("Not connected", "Nepřipojeno"));
  // The dot is 0.56 of the font size wide, then 6 px to its text.
  const float statusWidth = std::ceil(ImGui::CalcTextSize(status).x) + 0.56f * ImGui::GetFontSize() + 6.0f * s;
  // The status has to end 12 px before the toggle, so its width is worked out before it is drawn
  // and must match what StatusDot draws. The frame padding lowers it to the height of the button
  // labels.
  ImGui::SetCursorPos(ImVec2(toggleX - 12.0f * s - statusWidth, centredY + ImGui::GetStyle().FramePadding.y));
  StatusDot(status, connected);
  NoteHeaderItem();
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);

  // Rule and glow under everything the row drew.
  ImGui::SetCursorScreenPos(ImVec2(rowTop.x, bottom + 2.0f * s));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (g_layout != nullptr) {
    // Covers the 2 px rule and the 3 px glow under it, both unscaled.
    g_layout->ruleTop = p.y;
    g_layout->ruleBottom = p.y + 5.0f;
  }
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Corner colours run clockwise from the upper left, so both strips fade to transparent on the
  // right; the glow ends at 55% of the width.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + width, p.y + 2.0f), 0xD9008AFF, 0x00008AFF, 0x00008AFF, 0xD9008AFF);
  dl->AddRectFilledMultiColor(ImVec2(p.x, p.y + 2.0f), ImVec2(p.x + width * 0.55f, p.y + 5.0f), 0x33008AFF,
                              0x00008AFF, 0x00008AFF, 0x33008AFF);
  // The strips went to the draw list and took no space, so this reserves their 5 px and a 4 px gap
  // before the tabs.
  ImGui::Dummy(ImVec2(width, 5.0f + 4.0f));
}

void Overlay::DrawFooter() {
  const float s = UiScale;
  ImGui::Separator();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  const std::string key = FormatHotkey(input.toggleKey);
  // The translated text is the format string itself, so each language must keep exactly one %s.
  ImGui::TextColored(kMuted, Tr("%s to hide", "%s pro skrytí"), key.c_str());
  ImGui::SameLine(0.0f, 22.0f * s);
  ImGui::TextColored(kMuted, "FPS");
  ImGui::SameLine(0.0f, 6.0f * s);
  const float fps = ImGui::GetIO().Framerate;
  ImGui::TextColored(FpsColour(fps), "%.0f", fps);
  const float domain = ImGui::CalcTextSize(core::kProductWebAddress).x;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - domain));
  ImGui::TextColored(kMuted, "%s", core::kProductWebAddress);
}

void DrawWindowBody() {
  Overlay& o = Overlay::Instance();
  const float s = UiScale;
  if (g_layout != nullptr) *g_layout = WindowBodyLayout{};
  // Read once per frame, so the tab correction and the tab row cannot disagree about the players
  // tab.
  const bool peersLive = LivePeers() > 0;
  o.currentTab = ShownTab(o.currentTab, peersLive);
  // Ctrl+F reaches the search from anywhere in the window.
  if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(ImGuiKey_F, false)) o.focusSearch = true;

  o.DrawHeader();
  DrawTabRow(o, peersLive, s);

  // Set after the tab row, so a click there counts in the same frame, and before the page, which
  // may put its own sub-tab over the -1.
  PageTab = o.currentTab;
  PageSubTab = -1;
  // The footer's height: one text line with its spacing, two more spacings and the 1 px separator.
  // The negative child height leaves that much free below the page.
  const float footer = ImGui::GetTextLineHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y * 2.0f + 1.0f;
  ImGui::BeginChild("##qv_body", ImVec2(0.0f, -footer));
  if (o.searchText[0] != '\0')
    o.DrawSearchResults();
  else
    DrawPage(o, o.currentTab);
  // ImGui wants EndChild after each BeginChild, whatever that returned, so the result is not
  // tested.
  ImGui::EndChild();
  o.DrawFooter();
}

}  // namespace qv::overlay
