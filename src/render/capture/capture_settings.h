#pragma once
// The capture's settings as one snapshot, the hotkey text, the folder rule and
// the file names. All pure: the manager hands in the settings and the clock.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv::core {
class Config;
}

namespace qv::render {

struct CaptureSettings {
  bool screenshotsEnabled = true;
  bool videoEnabled = true;
  std::string dir;
  std::string key = "F11";
  std::string videoKey = "F12";
  std::string format = "png";
  int jpegQuality = 90;
  int videoFps = 30;
  int videoScale = 100;
  int videoBitrate = 8000000;
  int videoMaxSec = 120;
  int videoMaxWidth = 1920;
  bool videoAudio = true;
  int audioBitrate = 192000;
  bool videoLoop = false;
  bool english = false;  // from overlay_lang

  // Clamped forms, as the encoder and the pacing use them.
  int Fps() const;
  int Scale() const;
  int Bitrate() const;
  int MaxSeconds() const;
  int Quality() const;
  int AudioBitrate() const;
  bool Jpeg() const;
};

// Reads every key (defaults as above) from `config`.
CaptureSettings ReadCaptureSettings(const core::Config& config);

// The Czech or the English text, by the settings' language.
const char* PickLangText(const CaptureSettings& s, const char* czech, const char* english);

struct CaptureHotkey {
  bool ctrl = false, shift = false, alt = false;
  uint32_t vk = 0;  // 0: no key
};

// "ctrl + shift + p", "F12", "Alt+5": tokens split at "+", blanks skipped.
CaptureHotkey ParseCaptureHotkey(std::string_view text);
bool HotkeyMatches(const CaptureHotkey& key, uint32_t vk, bool ctrl, bool shift, bool alt);

// `capture_dir` without leading and trailing blanks, tabs, CR and LF.
std::string TrimCaptureDir(std::string_view dir);

// A full path longer than this is refused rather than cut.
inline constexpr size_t kMaxCapturePathChars = 260;
inline constexpr int kMaxCaptureNameNumber = 99;

struct CaptureStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "<folder>\qv_YYYYMMDD_HHMMSS.<ext>", or "_<n>" before the extension for the
// first free n in 2..99. No path when every name is taken or the path would
// exceed kMaxCapturePathChars characters (UTF-8 counted as UTF-16 units):
// an existing capture is never overwritten, a long path never cut.
struct CapturePathPick {
  std::string path;  // empty: none
  bool tooLong = false;
};
CapturePathPick PickCapturePath(const std::string& folder, const CaptureStamp& when, const char* extension,
                            const std::function<bool(const std::string&)>& exists);

}  // namespace qv::render
