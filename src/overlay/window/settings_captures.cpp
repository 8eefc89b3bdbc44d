// Settings, sub-tab 3: screenshots and video clips, their hotkeys and quality.
#include "overlay/window/settings_captures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "render/capture/capture_manager.h"

namespace qv::overlay {

// The index follows the order of kFormats in DrawQualityCard. Any other text, including an empty
// one or "JPG" in capitals, counts as PNG.
int CaptureFormatIndex(const std::string& stored) { return stored == "jpg" || stored == "jpeg" ? 1 : 0; }

// Writes one spelling only, so a stored "jpeg" becomes "jpg" when JPEG is next picked.
const char* CaptureFormatValue(int index) { return index == 1 ? "jpg" : "png"; }

// The division drops fractions, and a value below one megabit shows as 1 instead of 0.
int BitrateShownMbps(int storedBitsPerSecond) { return std::max(1, storedBitsPerSecond / kBitsPerMegabit); }

// The clamp is needed because an ImGui slider accepts typed numbers outside its range on
// Ctrl+click. It comes before the multiplication, which also keeps the product small.
int BitrateToWrite(int mbps) { return std::clamp(mbps, kBitrateMinMbps, kBitrateMaxMbps) * kBitsPerMegabit; }

CaptureButtons CaptureButtonsOf(bool screenshotsAllowed, bool videoAllowed, bool recording) {
  CaptureButtons b;
  b.screenshotEnabled = screenshotsAllowed;
  // The button stays usable during a recording even when video is no longer allowed; otherwise a
  // running recording could not be stopped with it. Not allowed but recording gives an enabled
  // button with the stop label.
  b.recordEnabled = videoAllowed || recording;
  b.showsStop = recording;
  return b;
}

const char* RecordButtonLabel(const CaptureButtons& buttons, bool english) {
  if (buttons.showsStop) return english ? "Stop recording" : "Zastavit záznam";
  return english ? "Record video" : "Nahrát video";
}

// True only in the frame in which the option is switched off during a recording, so the stop is
// requested once and not on each frame.
bool StopsRecordingAfterVideoToggle(bool toggled, bool videoNowAllowed, bool recording) {
  return toggled && !videoNowAllowed && recording;
}

// Maps the sine from -1..1 to 0..1 and then to 0.45..1.0, so the text dims but does not vanish.
// One pulse takes 2 * pi / 4, about 1.57 seconds. The sine is computed in double so that a long
// running time does not make it jerky.
float RecordingPulseAlpha(double seconds) {
  return (static_cast<float>(std::sin(seconds * 4.0)) * 0.5f + 0.5f) * 0.55f + 0.45f;
}

void DrawCaptureButtons(render::CaptureManager& capture, const CaptureButtons& buttons) {
  // Each BeginDisabled needs its EndDisabled, whatever the button returns; an unbalanced pair
  // would affect the widgets that follow.
  ImGui::BeginDisabled(!buttons.screenshotEnabled);
  if (ImGui::Button(Tr("Screenshot", "Vyfotit"))) capture.RequestScreenshot();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!buttons.recordEnabled);
  // One id for both labels, so the button keeps its state when its label flips.
  char label[64];
  // ImGui builds the id from the ### part alone and shows only the text before it.
  std::snprintf(label, sizeof label, "%s###qv_caprec", RecordButtonLabel(buttons, OverlayEnglish));
  if (ImGui::Button(label)) capture.ToggleRecording();
  ImGui::EndDisabled();
  ImGui::SameLine();
  // A thread that cannot start leaves the folder unopened; the owner frees its copy.
  if (ImGui::Button(Tr("Open folder", "Otevřít složku"))) capture.OpenFolder();
}

// The slot names this row in the shared captureRebindMode, so one row at a time can wait for a
// key. It must be unique among the rows, as it also goes into the button ids.
void KeyRebindRow(const char* label, const char* key, const char* defaultText, int32_t slot) {
  Overlay& o = Overlay::Instance();
  const float start = ImGui::GetCursorPosX();
  ImGui::TextColored(kMuted, "%s", label);
  ImGui::SameLine();
  // Measured from the row's own start, so the values line up in a column whatever the width of the
  // label.
  ImGui::SetCursorPosX(start + 190.0f * UiScale);
  // While this row waits for a key, the prompt replaces the value and both buttons. Nothing here
  // ends the wait; the row returns to normal once captureRebindMode holds another value.
  if (o.input.captureRebindMode == slot) {
    ImGui::TextColored(kAmber, "%s", Tr("press a combo... (Esc cancels)", "stiskni kombinaci... (Esc zruší)"));
    return;
  }
  core::Config& settings = o.Settings();
  ImGui::TextColored(kLightAccent, "%s", settings.GetString(key, defaultText).c_str());
  char id[64];
  ImGui::SameLine();
  // The rows share their button texts, so the slot after ## keeps their ids apart; rb and rs do
  // the same for the two buttons of one row.
  std::snprintf(id, sizeof id, "%s##rb%d", Tr("Rebind", "Přemapovat"), slot);
  if (ImGui::Button(id)) o.input.captureRebindMode = slot;
  ImGui::SameLine();
  std::snprintf(id, sizeof id, "%s##rs%d", Tr("Default", "Výchozí"), slot);
  // Writes the default as an explicit value; the key is not removed from the settings.
  if (ImGui::Button(id)) settings.Set(key, defaultText);
}

namespace {

// A full-width slider over a stored integer, written on every change.
void StoredSliderInt(const char* id, const char* key, int defaultValue, int min, int max, const char* format) {
  core::Config& settings = Overlay::Instance().Settings();
  // Read from the settings on each frame, so the slider keeps no copy that could fall behind a
  // change made elsewhere.
  int value = settings.GetInt(key, defaultValue);
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::SliderInt(id, &value, min, max, format)) settings.Set(key, std::to_string(value));
}

void DrawRecordingCard(render::CaptureManager& capture) {
  core::Config& settings = Overlay::Instance().Settings();
  BeginCard(Tr("SCREENSHOTS & RECORDING", "SNÍMKY & ZÁZNAM"), -1.0f);
  // Both options are read before their checkboxes are drawn, so the capture buttons follow a
  // change one frame later.
  const bool screenshots = settings.GetBool("capture_screenshots_enabled", true);
  const bool video = settings.GetBool("capture_video_enabled", true);
  // Read once, so the stop decision, the button label and the pulsing text agree within the frame
  // even if the recording ends meanwhile.
  const bool recording = capture.IsRecording();

  OptionCheckbox("capture_screenshots_enabled", Tr("Allow screenshots", "Povolit snímky obrazovky"), true,
                 Tr("Off: the button and the key do nothing, and the server cannot ask for one.",
                    "Vypnuto: tlačítko i klávesa nic neudělají a server o snímek požádat nemůže."));
  const bool videoToggled =
      OptionCheckbox("capture_video_enabled", Tr("Allow video recording", "Povolit natáčení videa"), true,
                     Tr("Off: also ends a recording that is already running.",
                        "Vypnuto: ukončí i právě běžící záznam."));
  // The option is read again because video still holds the value from before the checkbox.
  if (StopsRecordingAfterVideoToggle(videoToggled, settings.GetBool("capture_video_enabled", true), recording))
    capture.StopRecording();

  ImGui::Spacing();
  DrawCaptureButtons(capture, CaptureButtonsOf(screenshots, video, recording));
  if (recording) {
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(1.0f, 0.25f, 0.25f, RecordingPulseAlpha(ImGui::GetTime())), "%s",
                       Tr("RECORDING", "NAHRÁVÁ SE"));
  }

  ImGui::Spacing();
  ImGui::TextColored(kMuted, "%s", Tr("Saved to:", "Ukládá se do:"));
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, kLightAccent);
  // Passed through %s because a folder name may contain a percent sign; the path below is handled
  // the same way.
  ImGui::TextWrapped("%s", capture.GetCaptureDir().c_str());
  ImGui::PopStyleColor();
  const std::string last = capture.LastCapturePath();  // copied under the owner's path mutex
  // An empty path means there is no capture to name, and the line is left out.
  if (!last.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
    ImGui::TextWrapped("%s %s", Tr("Last:", "Poslední:"), last.c_str());
    ImGui::PopStyleColor();
  }
  EndCard();
}

// Slots 1 and 2 tell the two rows apart; another row needs a number of its own.
void DrawHotkeysCard() {
  BeginCard(Tr("HOTKEYS", "KLÁVESY"), -1.0f);
  KeyRebindRow(Tr("Screenshot", "Snímek obrazovky"), "capture_key", "F11", 1);
  KeyRebindRow(Tr("Record video", "Záznam videa"), "capture_video_key", "F12", 2);
  EndCard();
}

void DrawQualityCard() {
  core::Config& settings = Overlay::Instance().Settings();
  const bool en = OverlayEnglish;
  BeginCard(Tr("QUALITY", "KVALITA"), -1.0f);
  // Holds the index for this frame; the combo may change it, and the test for the quality slider
  // then already sees the new choice.
  int format = CaptureFormatIndex(settings.GetString("capture_format", "png"));
  ImGui::TextColored(kMuted, "%s", Tr("Screenshot format", "Formát snímku"));
  ImGui::SameLine();
  // The order must match the indices used by CaptureFormatIndex and CaptureFormatValue.
  static const char* const kFormats[] = {"PNG", "JPEG"};
  ImGui::SetNextItemWidth(140.0f);
  if (ImGui::Combo("##qv_capfmt", &format, kFormats, 2)) settings.Set("capture_format", CaptureFormatValue(format));
  // The quality applies to JPEG alone, so its slider is hidden for PNG; the stored number is kept.
  if (format == 1)
    StoredSliderInt("##qv_capq", "capture_jpeg_quality", 90, 1, 100, en ? "quality %d%%" : "kvalita %d%%");

  ImGui::Spacing();
  ImGui::TextColored(kMuted, "Video");
  StoredSliderInt("##qv_capfps", "capture_video_fps", 30, 1, 60, "%d FPS");
  // The doubled %% prints one percent sign, since the text is a printf format for the slider's
  // value.
  StoredSliderInt("##qv_capscale", "capture_video_scale", 100, 10, 100, en ? "resolution %d%%" : "rozlišení %d%%");
  // Stored in bits per second but shown in megabits. StoredSliderInt would save the slider's
  // number as it is, so this slider converts in both directions itself: the default of 8 *
  // kBitsPerMegabit shows as 8 and is written back as the same product.
  int mbps = BitrateShownMbps(settings.GetInt("capture_video_bitrate", 8 * kBitsPerMegabit));
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::SliderInt("##qv_capbr", &mbps, kBitrateMinMbps, kBitrateMaxMbps, "%d Mb/s"))
    settings.Set("capture_video_bitrate", std::to_string(BitrateToWrite(mbps)));
  // The limit is stored in seconds, from 5 to 900, which is 15 minutes.
  StoredSliderInt("##qv_capmax", "capture_video_max_sec", 120, 5, 900, en ? "max length %d s" : "max délka %d s");

  OptionCheckbox("capture_video_loop", Tr("Record in a loop", "Nahrávat ve smyčce"), false,
                 Tr("When the max length is reached the recording does not stop - the clip is closed and recording "
                    "continues into the same file. Note: the previous clip is overwritten and there is a short gap "
                    "at each wrap.",
                    "Po dosažení max délky se záznam nezastaví - klip se uzavře a nahrává se dál do stejného "
                    "souboru. Pozor: předchozí záznam se tím přepíše a při přetočení vznikne krátká mezera."));
  ImGui::Spacing();
  WrappedText(kMuted, Tr("Recording reads the frame back from the GPU, which costs performance - lower the resolution "
                         "or FPS if it stutters. Files stay on your PC only.",
                         "Nahrávání čte obraz z GPU, což stojí výkon - při propadu FPS sniž rozlišení nebo FPS "
                         "záznamu. Soubory zůstávají jen u tebe v počítači."));
  EndCard();
}

}  // namespace

// The cards share no local state; each reads the settings for itself, so their order affects only
// the layout.
void Overlay::DrawSettingsCaptures() {
  DrawRecordingCard(render::CaptureManager::Instance());
  DrawHotkeysCard();
  DrawQualityCard();
}

}  // namespace qv::overlay
