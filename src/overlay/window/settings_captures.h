#pragma once
// The Captures sub-tab of the Settings page: screenshot and recording
// switches and buttons, the two capture hotkeys and the quality settings.
// The choices are decided here from plain values; settings_captures.cpp lays
// them out and calls the capture owner.
#include <cstdint>
#include <string>

namespace qv::render {
class CaptureManager;
}

namespace qv::overlay {

// `capture_format` as the combo's index: 1 (JPEG) only for exactly "jpg" or
// "jpeg", else 0 (PNG); and the text an index writes.
int CaptureFormatIndex(const std::string& stored);
const char* CaptureFormatValue(int index);

// The bit-rate slider works in whole Mb/s over a setting stored in bit/s.
inline constexpr int kBitsPerMegabit = 1000000;
inline constexpr int kBitrateMinMbps = 1, kBitrateMaxMbps = 40;
int BitrateShownMbps(int storedBitsPerSecond);
// A typed-in value outside the range is held to it, so the product cannot overflow.
int BitrateToWrite(int mbps);

// The action row: Screenshot needs screenshots allowed; the record button
// stays usable while a clip runs even with video disallowed, so it can stop it.
struct CaptureButtons {
  bool screenshotEnabled = false;
  bool recordEnabled = false;
  bool showsStop = false;  // "Stop recording" instead of "Record video"
};
CaptureButtons CaptureButtonsOf(bool screenshotsAllowed, bool videoAllowed, bool recording);
const char* RecordButtonLabel(const CaptureButtons& buttons, bool english);
// Turning video off while a clip runs ends the clip.
bool StopsRecordingAfterVideoToggle(bool toggled, bool videoNowAllowed, bool recording);
// The "RECORDING" text's pulsing alpha at ImGui time `seconds`.
float RecordingPulseAlpha(double seconds);

// The action row's buttons against the capture owner; "Open folder" hands the
// folder to the owner's detached thread.
void DrawCaptureButtons(render::CaptureManager& capture, const CaptureButtons& buttons);

// One hotkey row: the key's text with Rebind (sets the overlay's capture
// rebind mode to `slot`, the window procedure takes the key) and Default
// (writes `defaultText` to `key`).
void KeyRebindRow(const char* label, const char* key, const char* defaultText, int32_t slot);

}  // namespace qv::overlay
