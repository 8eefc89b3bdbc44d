/*
 * Draws the building blocks of the settings pages in immediate mode: each widget is laid out and
 * painted anew every frame, and input comes back as a return value, a changed argument or a
 * settings write. BeginCard and EndCard must be paired, because the rows between them land in the
 * child window that BeginCard opens. What outlives a frame sits in the globals below, the caller's
 * PendingSlider and tab index, and the settings.
 */
#include "overlay/window/card_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/log/log.h"
#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "overlay/window/overlay_search.h"
#include "platform/os_env.h"

namespace qv::overlay {

std::string HighlightCardTitle;
double HighlightCardUntil = 0.0;
int32_t PageTab = -1;
int32_t PageSubTab = -1;

namespace {

// Packed as alpha, blue, green, red from the top byte down: green 0x8A is 138 / 255 = 0.541, so
// this is kAccent in ImU32 form.
constexpr ImU32 kOrange = 0xFF008AFF;

ImU32 WithAlpha(ImU32 colour, float alpha) {
  // Adding 0.5 rounds to the nearest step: 0.25 gives 64.25, cut to 64.
  const int a = static_cast<int>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
  return (colour & 0x00FFFFFFu) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}

}  // namespace

const char* Tr(const char* english, const char* czech) { return OverlayEnglish ? english : czech; }

bool CardFlashAlpha(double until, double now, float* alpha) {
  // Negated so that a NaN time counts as ended too. The alpha falls linearly: 2 s left gives 0.8,
  // 1 s left 0.525.
  if (!(now < until)) return false;
  // 0.8 when the flash starts, 0.25 as it runs out.
  *alpha = std::clamp(static_cast<float>(until - now) * 0.5f * 0.55f + 0.25f, 0.0f, 1.0f);
  return true;
}

void BeginCard(const char* title, float height) {
  const float s = UiScale;
  // Looks the title up under PageTab and PageSubTab, so the page must set both before its first
  // card.
  OverlaySearch::CheckCardIndexed(title);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 line = ImGui::GetCursorScreenPos();
  const float fh = ImGui::GetFontSize();
  dl->AddRectFilled(ImVec2(line.x, line.y + 1.0f), ImVec2(line.x + 3.0f, line.y + fh - 1.0f), kOrange, 1.5f);
  ImGui::Indent(9.0f * s);
  ImGui::TextColored(kAccent, "%s", title);
  ImGui::Unindent(9.0f * s);

  const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (height < 0.0f ? ImGuiChildFlags_AutoResizeY : 0);
  // ImGui takes a negative height as "the rest, less that much", so -1 is raised to 0 and the
  // auto-resize flag alone does the sizing.
  ImGui::BeginChild(title, ImVec2(0.0f, std::max(height, 0.0f)), flags, ImGuiWindowFlags_NoScrollbar);

  const ImVec2 p = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImDrawList* child = ImGui::GetWindowDrawList();
  // Corners run clockwise from the top left, so the tint fades to nothing 24 pixels down.
  child->AddRectFilledMultiColor(p, ImVec2(p.x + size.x, p.y + 24.0f), 0x0E008AFF, 0x0E008AFF, 0x00008AFF,
                                 0x00008AFF);

  if (!HighlightCardTitle.empty() && HighlightCardTitle == title) {
    float alpha = 0.0f;
    if (CardFlashAlpha(HighlightCardUntil, ImGui::GetTime(), &alpha)) {
      child->AddRect(ImVec2(p.x + 1.0f, p.y + 1.0f), ImVec2(p.x + size.x - 1.0f, p.y + size.y - 1.0f),
                     WithAlpha(kOrange, alpha), 4.0f, 0, 2.0f);
    } else {
      HighlightCardTitle.clear();
    }
  }
}

void EndCard() {
  // ImGui wants EndChild whatever BeginChild returned, which is why BeginCard ignores that result.
  ImGui::EndChild();
  ImGui::Spacing();
}

bool TabButton(const char* id, const char* label, bool selected) {
  const ImVec2 text = ImGui::CalcTextSize(label);
  const ImVec2 size(text.x + 30.0f, ImGui::GetFontSize() + 15.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Moves the cursor on, so the corner `p` is taken before it; the painting below uses `p` and
  // adds no layout of its own.
  const bool pressed = ImGui::InvisibleButton(id, size);
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 q(p.x + size.x, p.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec4 colour = kMuted;
  if (selected) {
    dl->AddRectFilledMultiColor(p, q, 0x05008AFF, 0x05008AFF, 0x2E008AFF, 0x2E008AFF);
    dl->AddRectFilled(ImVec2(p.x + 5.0f, q.y - 2.5f), ImVec2(q.x - 5.0f, q.y), kOrange, 1.5f);
    colour = kLightAccent;
  } else if (hovered) {
    dl->AddRectFilled(p, q, 0x0CFFFFFF, 5.0f);
    colour = ImVec4(0.96f, 0.92f, 0.86f, 1.0f);
  }
  dl->AddText(ImVec2(p.x + 15.0f, p.y + (size.y - text.y) * 0.5f), ImGui::GetColorU32(colour), label);
  return pressed;
}

int DrawTabStrip(const char* idPrefix, int* selected, const char* const* labels, int count) {
  // An index out of range, such as one kept from a longer strip, falls back to the first tab.
  if (*selected < 0 || *selected >= count) *selected = 0;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3.0f, 0.0f));
  for (int i = 0; i < count; ++i) {
    if (i > 0) ImGui::SameLine();
    char id[64];
    std::snprintf(id, sizeof(id), "##%s_%d", idPrefix, i);
    // The pressed tab was just painted unselected; its highlight follows next frame, while the
    // returned index already names it.
    if (TabButton(id, labels[i], i == *selected)) *selected = i;
  }
  ImGui::PopStyleVar();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + w, p.y + 1.0f), 0xAA111F2C);
  // Draw list shapes take no room in the layout, so this reserves the line's pixel and a gap of 7.
  ImGui::Dummy(ImVec2(w, 1.0f + 7.0f));
  return *selected;
}

void WrappedText(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

bool OptionCheckbox(const char* key, const char* label, bool defaultValue, const char* note) {
  core::Config& settings = Overlay::Instance().Settings();
  bool value = settings.GetBool(key, defaultValue);
  bool changed = false;
  // The key as ID keeps two checkboxes with the same label apart.
  ImGui::PushID(key);
  if (ImGui::Checkbox(label, &value)) {
    settings.Set(key, value ? "1" : "0");
    changed = true;
  }
  ImGui::PopID();
  if (note != nullptr && note[0] != '\0') {
    const float indent = 22.0f * UiScale;
    ImGui::Indent(indent);
    WrappedText(kMuted, note);
    ImGui::Unindent(indent);
  }
  return changed;
}

void InfoRow(const char* label, const ImVec4& colour, const char* format, ...) {
  char value[128];
  va_list args;
  va_start(args, format);
  // Cuts a longer value to 127 characters and still ends it with a zero.
  std::vsnprintf(value, sizeof(value), format, args);
  va_end(args);
  const float start = ImGui::GetCursorPosX();
  ImGui::TextColored(kMuted, "%s", label);
  ImGui::SameLine();
  ImGui::SetCursorPosX(start + 190.0f * UiScale);
  ImGui::TextColored(colour, "%s", value);
}

void StatusDot(const char* text, bool ok) {
  const float fs = ImGui::GetFontSize();
  const float r = 0.28f * fs;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const ImVec2 centre(cursor.x + r, cursor.y + fs * 0.5f);
  const ImVec4 dot = ok ? kGreen : kRed;
  // Maps the sine to 0..1, one pulse in about 2.6 s; the shared clock keeps all dots in step.
  const float pulse = std::sin(static_cast<float>(ImGui::GetTime()) * 2.4f) * 0.5f + 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddCircleFilled(centre, r + 1.5f + 2.5f * pulse,
                      ImGui::GetColorU32(ImVec4(dot.x, dot.y, dot.z, 0.06f + 0.2f * pulse)));
  dl->AddCircleFilled(centre, r, ImGui::GetColorU32(dot));
  ImGui::Dummy(ImVec2(2.0f * r, fs));
  ImGui::SameLine(0.0f, 6.0f * UiScale);
  ImGui::TextColored(kMuted, "%s", text);
}

SliderStep ReleaseOnlySliderInt(const char* key, const char* label, PendingSlider* pending, int stored, int min,
                                int max, const char* format, ImGuiSliderFlags flags) {
  // Must not run during a drag: the stored value is still the old one and would pull the handle
  // back.
  if (!pending->editing) pending->value = stored;
  const bool moved = ImGui::SliderInt(label, &pending->value, min, max, format, flags);
  if (moved) pending->editing = true;
  // Asks about the last item drawn, so no other widget may come between the slider and this test.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    Overlay::Instance().Settings().Set(key, std::to_string(pending->value));
    pending->editing = false;
    return SliderStep::Released;
  }
  // Let go without an edit: follow the stored value again.
  if (!ImGui::IsItemActive()) pending->editing = false;
  return moved ? SliderStep::Dragged : SliderStep::Idle;
}

std::string LogFolderOf(const std::string& path) {
  // Takes whichever separator comes last: "a\b/c.log" gives "a\b".
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

void OpenLogFolder() {
  core::Log& log = core::Log::Instance();
  if (!log.IsOpen()) return;
  const std::string path = log.Path();
  if (path.empty()) return;
  // Explorer with the log selected; its folder when Explorer would not start.
  if (!platform::Os().ShellRun("explorer.exe", "/select,\"" + path + "\"")) platform::Os().ShellOpen(LogFolderOf(path));
  core::LogF(core::kLogInf, "Overlay: otevrena slozka s logy");
}

}  // namespace qv::overlay
