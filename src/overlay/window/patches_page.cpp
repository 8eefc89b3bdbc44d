/*
 * Works out what the patches page shows and carries out its clicks, without drawing anything
 * itself. Patch entries, LAA states and frame rates are turned into texts, flags and slider
 * indices. Calls that change the game go through PatchesPageDeps, a table of function pointers
 * that leads to the real singletons unless another table is bound. The slider functions share one
 * FrameLimitSlider: a move sets its pending flag, while letting go or choosing stock clears it and
 * saves the rate if it was accepted.
 */
#include "overlay/window/patches_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/settings/config.h"
#include "fixes/samp_fps/samp_fps_unlock.h"
#include "overlay/window/overlay_search.h"
#include "platform/code_patch.h"

namespace qv::overlay {

namespace {

// Plain functions around the singletons, since the table below holds ordinary function pointers.
// Each looks its instance up when called, so building the table touches no singleton.
fixes::GtaPatches& OwnerCatalogue() { return fixes::GtaPatches::Instance(); }
fixes::SampFpsUnlock& FpsOwner() { return fixes::SampFpsUnlock::Instance(); }
uint32_t OwnerFpsSettings() { return FpsOwner().GetSettings(); }
bool OwnerFpsLimit(uint32_t settings, int32_t* out) { return FpsOwner().GetFpsLimit(settings, out); }
bool OwnerSetFpsLimit(int32_t fps) { return FpsOwner().SetFpsLimit(fps); }
void OwnerNoteFpsLimit(int32_t fps) { FpsOwner().NoteLimitSet(fps); }
// Both addresses are needed: zero for either one counts as not found.
bool OwnerFpsSetterKnown() { return FpsOwner().SettingsPointerAddress() != 0 && FpsOwner().SetterAddress() != 0; }
bool OwnerGameLimiterOn() { return FpsOwner().IsGameFrameLimiterOn(); }
void OwnerEnableGameLimiter() { FpsOwner().EnableGameFrameLimiter(); }

// The entries follow the member order of PatchesPageDeps. Some neighbours share a signature, such
// as LaaStatusText and LaaBackupPath, so swapping them would still compile and each would answer
// for the other.
const PatchesPageDeps kOwnerPatchesPageDeps{
    &OwnerCatalogue,
    &fixes::GtaPatches::GetLaaState,
    &fixes::GtaPatches::EnableLaa,
    &fixes::GtaPatches::LaaStatusText,
    &fixes::GtaPatches::LaaBackupPath,
    &OwnerFpsSettings,
    &OwnerFpsLimit,
    &OwnerSetFpsLimit,
    &OwnerNoteFpsLimit,
    &OwnerFpsSetterKnown,
    &OwnerGameLimiterOn,
    &OwnerEnableGameLimiter,
};
const PatchesPageDeps* g_patchesPageDeps = nullptr;

// The limiter works in whole milliseconds per frame.
constexpr int32_t kMsPerSecond = 1000;

}  // namespace

// The caller must fold the filter first, because only the entry's texts are folded here. Both
// languages are searched whatever the page shows, so a Czech word also finds its row in the
// English view.
bool PatchMatchesFilter(const std::string& foldedFilter, const fixes::PatchEntry& entry) {
  if (foldedFilter.size() < 2) return true;
  std::string text = OverlaySearch::Fold(entry.nameCz);
  for (const char* part : {entry.nameEn, entry.descCz, entry.descEn, entry.id}) {
    // The space keeps the end of one field and the start of the next from forming a word that
    // neither contains.
    text += ' ';
    text += OverlaySearch::Fold(part);
  }
  return text.find(foldedFilter) != std::string::npos;
}

// Both divisions truncate: 60 gives 16 ms and then 62, and 144 gives 6 ms and then 166. Values
// below 1 return early, which keeps zero out of the divisor. Above 1000 the frame time becomes 0
// and the value passes through unchanged.
int32_t LimiterRate(int32_t fps) {
  if (fps < 1) return fps;
  const int32_t frameMs = kMsPerSecond / fps;
  return frameMs > 0 ? kMsPerSecond / frameMs : fps;
}

int32_t NearestFpsStepIndex(int32_t fps) {
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < kFpsSteps.size(); ++i) {
    // Widened to 64 bits so that the difference cannot overflow, even for an `fps` at the end of
    // the int32 range.
    const int64_t d = std::llabs(static_cast<int64_t>(kFpsSteps[i]) - fps);
    // The strict comparison keeps the earlier step on a tie: 36 is one away from both 35 and 37
    // and gives index 15, which is 35.
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

int32_t FrameLimitIndex(int32_t index, bool pending, bool haveLimit, int32_t limit) {
  // During a drag the game's limit is not consulted, so it cannot pull the handle away from the
  // user.
  if (pending) return index;
  // The limit is converted to its real rate before the search. A limit of 60 runs at 62 and gives
  // index 27; searched directly, 60 would tie between 58 and 62 and land on 58.
  if (haveLimit && limit >= 1) index = NearestFpsStepIndex(LimiterRate(limit));
  // Also catches the slider's initial -1 when there is no limit to show yet.
  if (index < 0 || index >= static_cast<int32_t>(kFpsSteps.size())) index = NearestFpsStepIndex(kStockFps);
  return index;
}

// The first unmet condition wins, so the state of the game's limiter matters only once the fix is
// applied and the limit is usable.
FrameLimitNote FrameLimitNoteFor(bool fixApplied, bool usable, bool gameLimiterOn) {
  if (!fixApplied) return FrameLimitNote::kTurnFixOn;
  if (!usable) return FrameLimitNote::kConnectFirst;
  return gameLimiterOn ? FrameLimitNote::kRemembered : FrameLimitNote::kLimiterOff;
}

const char* FrameLimitNoteText(FrameLimitNote note, bool english) {
  switch (note) {
    case FrameLimitNote::kTurnFixOn:
      return english ? "Turn the fix above on - without it the plugin has nowhere to write SA:MP's limit."
                     : "Zapni opravu výše - bez ní plugin nemá kde SA:MP limit přepsat.";
    case FrameLimitNote::kConnectFirst:
      return english ? "Available once you are connected to a server." : "Dostupné až po připojení na server.";
    case FrameLimitNote::kRemembered:
      return english ? "The same value as /fpslimit. Remembered for next time."
                     : "Stejná hodnota jako /fpslimit. Zapamatuje se do příště.";
    case FrameLimitNote::kLimiterOff:
      return english ? "Frame Limiter is off in the game's display options - while it is off, SA:MP ignores this "
                       "limit entirely."
                     : "Frame Limiter je v nastavení hry vypnutý - dokud je vypnutý, SA:MP tenhle limit ignoruje.";
  }
  return "";
}

// Each case sets only what differs from the defaults: `why` and `advice` stay null outside the
// locked state, and a state line with neither colour flag is amber.
LaaCardText LaaCardFor(int32_t state, bool english) {
  LaaCardText t;
  switch (state) {
    case fixes::kLaaEnabled:
      t.state = english ? "Enabled - the game has 4 GB." : "Zapnuto - hra má 4 GB.";
      t.stateGreen = true;
      break;
    case fixes::kLaaLocked:
      t.state = english ? "Disabled - and it cannot be done at runtime." : "Vypnuto - a za běhu to zapnout nejde.";
      t.why = english ? "Twice over: Windows locks a running .exe against writing (this is not a permissions "
                        "question - not even as administrator), and even if it did not, the loader reads this flag "
                        "when the process is created. The address space is decided long before our code exists."
                      : "Dvakrát: Windows drží běžící .exe zamčené proti zápisu (není to otázka práv, ani jako správce "
                        "to nepůjde), a i kdyby šlo, ten příznak čte zavaděč při startu procesu - rozložení paměti je "
                        "dávno rozhodnuté, než se náš kód vůbec spustí.";
      // The two languages give different advice, as they always have.
      t.advice = english ? "Close the game and use the RE Vozadu installer, which applies it with the game shut down."
                         : "Ukonči hru a zapni to tady hned po startu, ještě z menu - v tu chvíli je soubor volný jen "
                           "do doby, než ho hra otevře. Spolehlivější je pustit instalátor RE vozaduu, ten to udělá se "
                           "zavřenou hrou.";
      break;
    case fixes::kLaaNotWritable:
      t.state = english ? "Disabled, and gta_sa.exe is not writable even outside the game. Run as administrator."
                        : "Vypnuto, a gta_sa.exe nejde zapsat ani mimo běh hry. Spusť jako správce.";
      break;
    case fixes::kLaaWritable:
      t.state = english ? "Disabled - the game has only 2 GB." : "Vypnuto - hra má jen 2 GB.";
      t.enableButton = true;
      break;
    // Takes the unreadable state and any other number without a case of its own.
    default:
      t.state = english ? "Could not read the state." : "Stav se nepodařilo zjistit.";
      t.stateMuted = true;
      break;
  }
  return t;
}

// Once a state is stored, callers return it without taking the lock. A null `read` stores the
// unreadable state, which is then kept like a real reading.
int32_t LaaShownState::Get(fixes::LaaState (*read)()) {
  const int32_t seen = state_.load(std::memory_order_acquire);
  if (seen != kUnread) return seen;
  std::lock_guard<std::mutex> hold(lock_);
  // Checked again under the lock, because another caller may have finished the read while this one
  // waited; without it the read could run twice.
  int32_t s = state_.load(std::memory_order_acquire);
  if (s == kUnread) {
    s = read != nullptr ? static_cast<int32_t>(read()) : static_cast<int32_t>(fixes::kLaaUnreadable);
    state_.store(s, std::memory_order_release);
  }
  return s;
}

PatchRowWord PatchRowStatusWord(const fixes::PatchEntry& entry, bool english) {
  if (!entry.implemented) return {english ? "planned" : "připravuje se", false};
  if (entry.applied.load(std::memory_order_acquire)) return {english ? "active" : "aktivní", true};
  return {english ? "off" : "vypnuto", false};
}

// `out` is written only when the row flashes. The null check on `id` must come before the
// comparison, since a std::string cannot be compared with a null pointer.
bool PatchRowFlash(const std::string& highlightId, double until, const char* id, double now, RowFlashAlpha* out) {
  if (highlightId.empty() || id == nullptr || highlightId != id || !(until > now)) return false;
  // Falls from 1 to 0 over the flash. With 1.5 s left it is 0.5, giving a fill of 0.05 and an
  // outline of 0.525. The outline fades only towards 0.25, so it stays visible until the flash
  // ends.
  const float t = static_cast<float>((until - now) / kPatchRowFlashSeconds);
  out->fill = std::clamp(0.1f * t, 0.0f, 1.0f);
  out->outline = std::clamp(0.55f * t + 0.25f, 0.0f, 1.0f);
  return true;
}

std::vector<std::string> PatchStatusBullets(fixes::PatchStatus status, const std::vector<uint8_t>& found,
                                            bool english) {
  using fixes::PatchStatus;
  std::vector<std::string> bullets;
  // The catalogue's own word, as its log lines use it.
  bullets.push_back(std::string(english ? "Status: " : "Stav: ") + fixes::PatchStatusName(status));
  switch (status) {
    case PatchStatus::kFoundPatched:
      bullets.emplace_back(english ? "The game already held the fixed bytes (another mod?) - left as they were."
                                   : "Hra už opravené bajty obsahovala (jiný mod?) - ponecháno, jak bylo.");
      break;
    case PatchStatus::kVerifyFailed:
      bullets.emplace_back(english ? "The game's bytes are not the ones expected - nothing was written."
                                   : "Bajty hry nejsou ty očekávané - nic se nezapsalo.");
      if (found.empty()) {
        bullets.emplace_back(english ? "Bytes found: unreadable" : "Nalezené bajty: nečitelné");
      } else {
        std::string hex = platform::HexBytes(found.data(), found.size());
        // Drops a trailing separator so that the bullet does not end in a blank.
        if (!hex.empty() && hex.back() == ' ') hex.pop_back();
        bullets.push_back(std::string(english ? "Bytes found: " : "Nalezené bajty: ") + hex);
      }
      break;
    case PatchStatus::kInstallFailed:
      bullets.emplace_back(english ? "The fix could not be installed - it is not active."
                                   : "Opravu se nepodařilo nainstalovat - není aktivní.");
      break;
    case PatchStatus::kWriteFailed:
      bullets.emplace_back(english ? "Writing the fix failed and was rolled back - it is not active."
                                   : "Zápis opravy selhal a byl vrácen - není aktivní.");
      break;
    case PatchStatus::kRevertFailed:
      bullets.emplace_back(english ? "Switching it off failed - the fix stays active."
                                   : "Vypnutí selhalo - oprava zůstává aktivní.");
      break;
    // For these three the status line says enough, so it remains the only bullet.
    case PatchStatus::kNotImplemented:
    case PatchStatus::kOff:
    case PatchStatus::kActive:
      break;
  }
  return bullets;
}

const PatchesPageDeps& OwnerPatchesPageDeps() { return kOwnerPatchesPageDeps; }

// Only the pointer is kept, so `deps` must outlive the binding. The returned pointer may be null;
// passing it back restores the earlier state either way.
const PatchesPageDeps* BindPatchesPageDeps(const PatchesPageDeps* deps) {
  const PatchesPageDeps* previous = g_patchesPageDeps;
  g_patchesPageDeps = deps;
  return previous;
}

const PatchesPageDeps& CurrentPatchesPageDeps() {
  return g_patchesPageDeps != nullptr ? *g_patchesPageDeps : kOwnerPatchesPageDeps;
}

void EnableLaaClicked(LaaShownState* shown, const PatchesPageDeps& deps) {
  if (deps.enableLaa()) shown->MarkEnabled();
}

// The step is noted only after the setter accepts it, so a refused step is never reported as seen.
bool ApplyFpsStep(const PatchesPageDeps& deps, int32_t step) {
  if (!deps.setFpsLimit(step)) return false;
  deps.noteFpsLimit(step);
  return true;
}

namespace {

int32_t StepAt(int32_t index) {
  // Clamping comes before the cast: an unset index of -1 would otherwise become a huge size_t. It
  // reads the first step, 20, instead.
  return kFpsSteps[static_cast<size_t>(std::clamp(index, 0, static_cast<int32_t>(kFpsSteps.size()) - 1))];
}

}  // namespace

// Runs for each move and leaves the configuration alone. The pending flag makes FrameLimitIndex
// keep this index until the slider is released.
void FrameLimitChanged(FrameLimitSlider* slider, int32_t index, const PatchesPageDeps& deps) {
  slider->index = std::clamp(index, 0, static_cast<int32_t>(kFpsSteps.size()) - 1);
  slider->pending = true;
  ApplyFpsStep(deps, StepAt(slider->index));
}

void FrameLimitReleased(FrameLimitSlider* slider, const PatchesPageDeps& deps, core::Config& settings) {
  // Cleared even if the setter then fails, so the next FrameLimitIndex call can return to the
  // limit SA:MP really has.
  slider->pending = false;
  const int32_t step = StepAt(slider->index);
  if (ApplyFpsStep(deps, step)) settings.Set("fps_limit", std::to_string(step));
}

// Clearing the flag ends any drag state, and the index is set at once to 23, the step for 50,
// without waiting for the limit to be read back.
void FrameLimitStock(FrameLimitSlider* slider, const PatchesPageDeps& deps, core::Config& settings) {
  slider->pending = false;
  slider->index = NearestFpsStepIndex(kStockFps);
  const int32_t step = StepAt(slider->index);
  if (ApplyFpsStep(deps, step)) settings.Set("fps_limit", std::to_string(step));
}

FrameLimitSlider& PatchesPageSlider() {
  static FrameLimitSlider slider;
  return slider;
}

LaaShownState& PatchesPageLaa() {
  static LaaShownState laa;
  return laa;
}

void ResetPatchesPageForTest() {
  PatchesPageSlider() = FrameLimitSlider{};
  // LaaShownState holds a mutex and an atomic and cannot be assigned like the slider, so it is
  // reset in place; the next Get reads again.
  PatchesPageLaa().ResetForTest();
}

}  // namespace qv::overlay
