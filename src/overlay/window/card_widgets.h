#pragma once
// The shared widgets every page of the settings window is made of: cards,
// tab buttons and strips, option checkboxes, label/value rows, status dots.
// They draw into the current ImGui window; the pages call nothing lower.
#include <cstdint>
#include <string>

#include "imgui.h"

namespace qv::overlay {

// The pages' palette, by the word they use for it.
inline constexpr ImVec4 kGreen{0.482f, 0.878f, 0.416f, 1.0f};
inline constexpr ImVec4 kRed{1.000f, 0.373f, 0.341f, 1.0f};
inline constexpr ImVec4 kAmber{1.000f, 0.741f, 0.318f, 1.0f};
inline constexpr ImVec4 kMuted{0.761f, 0.678f, 0.584f, 1.0f};
inline constexpr ImVec4 kAccent{1.000f, 0.541f, 0.000f, 1.0f};
inline constexpr ImVec4 kLightAccent{1.000f, 0.702f, 0.278f, 1.0f};

// The card to flash after a search jump (its title as drawn) and the ImGui
// time the flash ends; the card that finds the time gone clears the title.
extern std::string HighlightCardTitle;
extern double HighlightCardUntil;
// The tab and sub-tab (-1: none) whose page is being drawn, for the search
// index self-check every card runs.
extern int32_t PageTab;
extern int32_t PageSubTab;

// The footer's frame-rate colour: green from 50, amber from 30, else red.
ImVec4 FpsColour(float fps);

// The member of an English/Czech pair shown right now (OverlayEnglish).
const char* Tr(const char* english, const char* czech);

// Opens a card; height -1 sizes it to its content, 0 fills the rest of the body.
void BeginCard(const char* title, float height);
void EndCard();
// The flash outline's alpha at `now` for a flash ending at `until`; false once it ended.
bool CardFlashAlpha(double until, double now, float* alpha);
bool TabButton(const char* id, const char* label, bool selected);
// A row of TabButtons with ids "##<prefix>_<i>"; returns the selected index.
int DrawTabStrip(const char* idPrefix, int* selected, const char* const* labels, int count);
// Reads the key every frame; a toggle writes "1"/"0" at once and returns true.
bool OptionCheckbox(const char* key, const char* label, bool defaultValue, const char* note);
// Text wrapped at the content edge in one colour, drawn as it stands (never a format).
void WrappedText(const ImVec4& colour, const char* text);
// Label in muted, the formatted value (printed into 128 bytes, drawn via "%s") in colour.
void InfoRow(const char* label, const ImVec4& colour, const char* format, ...) IM_FMTARGS(3);
void StatusDot(const char* text, bool ok);
// A slider that writes its key only when released after an edit: the dragged
// value waits in `pending`, which follows the stored value while idle.
struct PendingSlider {
  int value = 0;
  bool editing = false;
};
enum class SliderStep { Idle, Dragged, Released };
// Dragged: the value moved this frame (for live effects); Released: the key
// was written as decimal text in this frame.
SliderStep ReleaseOnlySliderInt(const char* key, const char* label, PendingSlider* pending, int stored, int min,
                                int max, const char* format, ImGuiSliderFlags flags = 0);

// Shows the log file's folder through the OS seam's shell-open call.
void OpenLogFolder();
// A path's folder: cut at its last backslash or slash ("." without one).
std::string LogFolderOf(const std::string& path);

}  // namespace qv::overlay
