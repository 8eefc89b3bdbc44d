/*
 * Reads the capture settings from the config into a plain snapshot and holds the rules for using
 * them: clamping, hotkey parsing and matching, folder trimming and file naming. The snapshot keeps
 * numbers as configured; the limits apply only when a caller goes through the clamped accessors.
 * Nothing here touches the disk or the clock, as PickCapturePath is given the time and an
 * existence test.
 */
#include "render/capture/capture_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/settings/config.h"
#include "core/settings/overlay_lang.h"

namespace qv::render {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for the negative values a signed char
  // can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// UTF-16 units of a UTF-8 string: one per lead byte, two for 4-byte sequences.
size_t Utf16Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes (10xxxxxx) are not counted, so a two-byte letter counts once. A four-byte
    // sequence also passes the next test and counts twice, like its surrogate pair.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

}  // namespace

// The lower limit of 1 lets callers divide by the rate even when the setting is 0 or negative.
int CaptureSettings::Fps() const { return std::clamp(videoFps, 1, 60); }
int CaptureSettings::Scale() const { return std::clamp(videoScale, 10, 100); }
int CaptureSettings::Bitrate() const { return std::max(videoBitrate, 500000); }
int CaptureSettings::MaxSeconds() const { return std::max(videoMaxSec, 5); }
int CaptureSettings::Quality() const { return std::clamp(jpegQuality, 1, 100); }
int CaptureSettings::AudioBitrate() const { return std::clamp(audioBitrate, 64000, 320000); }
bool CaptureSettings::Jpeg() const {
  const std::string f = Lower(format);
  return f == "jpg" || f == "jpeg";
}

// The fallbacks repeat the defaults in the struct, so a change to one must be made in both.
CaptureSettings ReadCaptureSettings(const core::Config& c) {
  CaptureSettings s;
  s.screenshotsEnabled = c.GetBool("capture_screenshots_enabled", true);
  s.videoEnabled = c.GetBool("capture_video_enabled", true);
  s.dir = c.GetString("capture_dir", "");
  s.key = c.GetString("capture_key", "F11");
  s.videoKey = c.GetString("capture_video_key", "F12");
  s.format = c.GetString("capture_format", "png");
  s.jpegQuality = c.GetInt("capture_jpeg_quality", 90);
  s.videoFps = c.GetInt("capture_video_fps", 30);
  s.videoScale = c.GetInt("capture_video_scale", 100);
  s.videoBitrate = c.GetInt("capture_video_bitrate", 8000000);
  s.videoMaxSec = c.GetInt("capture_video_max_sec", 120);
  s.videoMaxWidth = c.GetInt("capture_video_max_width", 1920);
  s.videoAudio = c.GetBool("capture_video_audio", true);
  s.audioBitrate = c.GetInt("capture_audio_bitrate", 192000);
  s.videoLoop = c.GetBool("capture_video_loop", false);
  s.english = core::IsEnglishLang(c.GetString(core::kOverlayLangSetting, core::kOverlayLangDefault));
  return s;
}

const char* PickLangText(const CaptureSettings& s, const char* czech, const char* english) {
  return s.english ? english : czech;
}

CaptureHotkey ParseCaptureHotkey(std::string_view text) {
  CaptureHotkey key;
  size_t start = 0;
  // The `<=` lets an empty last token through, which matches no branch. The loop ends once `start`
  // is size + 1.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string token;
    for (char c : text.substr(start, end - start))
      if (c != ' ') token += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (token == "CTRL" || token == "CONTROL") {
      key.ctrl = true;
    } else if (token == "SHIFT") {
      key.shift = true;
    } else if (token == "ALT") {
      key.alt = true;
    } else if (token.size() == 1) {
      // For letters and digits the virtual-key code equals the upper-case ASCII code, so "p"
      // becomes 0x50. If several keys are named, the last one wins.
      key.vk = static_cast<unsigned char>(token[0]);
    } else if (token.size() >= 2 && token.size() <= 3 && token[0] == 'F' &&
               std::all_of(token.begin() + 1, token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // At most two digits get here, so stoi can neither throw nor overflow. F1 becomes 112 and
      // F12 becomes 123; F0 and F13 upwards leave the key unchanged.
      const int n = std::stoi(token.substr(1));
      if (n >= 1 && n <= 12) key.vk = static_cast<uint32_t>(111 + n);
    }
    start = end + 1;
  }
  return key;
}

bool HotkeyMatches(const CaptureHotkey& key, uint32_t vk, bool ctrl, bool shift, bool alt) {
  // Modifiers must match exactly, so Ctrl+F12 does not trigger a plain F12. The zero test keeps an
  // unparsed hotkey from matching a key code of 0.
  return key.vk != 0 && key.vk == vk && key.ctrl == ctrl && key.shift == shift && key.alt == alt;
}

std::string TrimCaptureDir(std::string_view dir) {
  const char* blanks = " \t\r\n";
  const size_t first = dir.find_first_not_of(blanks);
  // Without this return, substr would throw for a blank setting, because `first` is npos.
  if (first == std::string_view::npos) return {};
  return std::string(dir.substr(first, dir.find_last_not_of(blanks) - first + 1));
}

CapturePathPick PickCapturePath(const std::string& folder, const CaptureStamp& w, const char* extension,
                            const std::function<bool(const std::string&)>& exists) {
  char name[96];
  for (int n = 1; n <= kMaxCaptureNameNumber; ++n) {
    if (n == 1)
      std::snprintf(name, sizeof name, "qv_%04d%02d%02d_%02d%02d%02d.%s", w.year, w.month, w.day, w.hour, w.minute,
                    w.second, extension);
    else
      std::snprintf(name, sizeof name, "qv_%04d%02d%02d_%02d%02d%02d_%d.%s", w.year, w.month, w.day, w.hour,
                    w.minute, w.second, n, extension);
    std::string path = folder + "\\" + name;
    // Giving up at once is right because later names are never shorter. With a three-letter
    // extension the first name has 22 characters, so the folder may use 237 units.
    if (Utf16Length(path) > kMaxCapturePathChars) return {{}, true};
    if (!exists(path)) return {path, false};
  }
  // All 99 names are taken; `tooLong` stays false, which tells this case from the length refusal.
  return {};
}

}  // namespace qv::render
