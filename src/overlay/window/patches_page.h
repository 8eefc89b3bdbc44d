#pragma once
// The Patches page's decisions, apart from the drawing: which patches the
// filter keeps, the frame-rate steps and the step SA:MP's limit shows as,
// what the frame-limit slider sets and writes, the LAA card's texts, a row's
// status word, flash and tooltip. The owners are reached through one small
// row whose defaults are the real ones, so tests can stand in for them.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fixes/patches/gta_patches.h"

namespace qv::core {
class Config;
}

namespace qv::overlay {

struct PatchCategoryHeading {
  int32_t category;
  const char* english;
  const char* czech;
};

// The headings in drawing order; a category without entries is never shown.
inline constexpr std::array<PatchCategoryHeading, 4> kPatchCategories{{
    {0, "CRASHES / STABILITY", "PÁDY / STABILITA"},
    {1, "VISUAL / RENDER", "VZHLED / RENDER"},
    {2, "GAMEPLAY / INPUT", "HRANÍ / VSTUP"},
    {3, "AUDIO", "ZVUK"},
}};

// The rates SA:MP's millisecond limiter can produce: the distinct values of
// 1000 / k for frame times of 4 to 50 ms, ascending.
inline constexpr std::array<int32_t, 40> kFpsSteps{20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,  33,
                                                   34, 35, 37, 38, 40, 41, 43, 45, 47,  50,  52,  55,  58,  62,
                                                   66, 71, 76, 83, 90, 100, 111, 125, 142, 166, 200, 250};
// "Stock": the game's own 50.
inline constexpr int32_t kStockFps = 50;
inline constexpr int32_t kStockFpsIndex = 23;
static_assert(kFpsSteps[kStockFpsIndex] == kStockFps);

// How long a row reached from a search result flashes, in ImGui seconds.
inline constexpr double kPatchRowFlashSeconds = 3.0;
// Where the flashing row is scrolled to, as a share of the body's height.
inline constexpr float kPatchRowScrollRatio = 0.35f;

// True for a filter shorter than 2 bytes, or when the folded filter occurs
// as one piece in the entry's folded names, descriptions and id.
bool PatchMatchesFilter(const std::string& foldedFilter, const fixes::PatchEntry& entry);

// The rate a limit of `fps` really gives: 1000 / (1000 / fps) while the
// frame time is at least 1 ms; a larger limit stays as it is.
int32_t LimiterRate(int32_t fps);
// The index of the step nearest to `fps` (the first of two equally near).
int32_t NearestFpsStepIndex(int32_t fps);
// The slider's index this frame: unchanged while dragged; else SA:MP's limit
// (when it has one of at least 1) as its nearest step; else, when still
// unset, the stock step.
int32_t FrameLimitIndex(int32_t index, bool pending, bool haveLimit, int32_t limit);

enum class FrameLimitNote : uint8_t {
  kTurnFixOn,     // the unlock fix is off: nowhere to write the limit
  kConnectFirst,  // on, but SA:MP's settings object is not there yet
  kRemembered,    // usable, the game's limiter is on
  kLimiterOff,    // usable, but the game's limiter is off: SA:MP ignores the limit
};
FrameLimitNote FrameLimitNoteFor(bool fixApplied, bool usable, bool gameLimiterOn);
const char* FrameLimitNoteText(FrameLimitNote note, bool english);

// What the LAA card shows for a state.
struct LaaCardText {
  const char* state = "";    // the state line
  bool stateGreen = false;   // green, else amber (muted for an unknown state)
  bool stateMuted = false;
  const char* why = nullptr;     // the locked state's explanation, muted
  const char* advice = nullptr;  // the locked state's advice, accent
  bool enableButton = false;
};
LaaCardText LaaCardFor(int32_t state, bool english);

// The LAA state shown: read once per process (the first caller reads, the
// others wait for it), then only a successful enable changes it.
class LaaShownState {
 public:
  static constexpr int32_t kUnread = -1;
  int32_t Get(fixes::LaaState (*read)());
  void MarkEnabled() { state_.store(fixes::kLaaEnabled, std::memory_order_release); }
  void ResetForTest() { state_.store(kUnread, std::memory_order_release); }

 private:
  std::mutex lock_;
  std::atomic<int32_t> state_{kUnread};
};

// A row's word after its checkbox.
struct PatchRowWord {
  const char* text;
  bool green;  // else muted
};
PatchRowWord PatchRowStatusWord(const fixes::PatchEntry& entry, bool english);

// The flash of the row `id` at `now`: false when it does not flash;
// otherwise the fill's and the outline's alpha.
struct RowFlashAlpha {
  float fill = 0.0f;
  float outline = 0.0f;
};
bool PatchRowFlash(const std::string& highlightId, double until, const char* id, double now, RowFlashAlpha* out);

// The tooltip's bullets for a row: the catalogue's status word for the fix
// and what it means, with the bytes a failed verify found.
std::vector<std::string> PatchStatusBullets(fixes::PatchStatus status, const std::vector<uint8_t>& found,
                                            bool english);

// The owners the page reads and drives; every default is the real owner.
struct PatchesPageDeps {
  fixes::GtaPatches& (*catalogue)();
  fixes::LaaState (*laaState)();
  bool (*enableLaa)();
  std::string (*laaStatusText)();
  std::string (*laaBackupPath)();
  uint32_t (*fpsSettings)();
  bool (*fpsLimit)(uint32_t settings, int32_t* out);
  bool (*setFpsLimit)(int32_t fps);
  void (*noteFpsLimit)(int32_t fps);  // the periodic check takes it as seen
  bool (*fpsSetterKnown)();           // the settings variable and the setter were found
  bool (*gameLimiterOn)();
  void (*enableGameLimiter)();
};
const PatchesPageDeps& OwnerPatchesPageDeps();
// Binds the row the page uses (null: the owners'); returns the previous one.
const PatchesPageDeps* BindPatchesPageDeps(const PatchesPageDeps* deps);
const PatchesPageDeps& CurrentPatchesPageDeps();

// "Enable LAA" pressed: the shown state becomes 1 when the owner succeeds;
// a failure leaves it (the owner's status text says why).
void EnableLaaClicked(LaaShownState* shown, const PatchesPageDeps& deps);

// The frame-limit slider's state, process-wide for the page.
struct FrameLimitSlider {
  int32_t index = -1;
  bool pending = false;  // set while dragged
};

// Sets a step live; on success the periodic check takes it as known.
bool ApplyFpsStep(const PatchesPageDeps& deps, int32_t step);
// The slider moved to `index`: pending, and the step applied live.
void FrameLimitChanged(FrameLimitSlider* slider, int32_t index, const PatchesPageDeps& deps);
// Let go after an edit: applied once more and, on success, written.
void FrameLimitReleased(FrameLimitSlider* slider, const PatchesPageDeps& deps, core::Config& settings);
// "Stock": the step nearest to 50, applied and, on success, written.
void FrameLimitStock(FrameLimitSlider* slider, const PatchesPageDeps& deps, core::Config& settings);

// The page's own process-wide state (slider and LAA state), for tests.
FrameLimitSlider& PatchesPageSlider();
LaaShownState& PatchesPageLaa();
void ResetPatchesPageForTest();

}  // namespace qv::overlay
