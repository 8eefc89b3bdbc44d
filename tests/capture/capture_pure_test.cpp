// The capture's pure pieces: format converters, scaling, hotkeys, names,
// sizes, pacing, time stamps and the loopback's sample conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "render/capture/capture_manager.h"
#include "render/capture/capture_pixels.h"
#include "render/capture/capture_settings.h"
#include "render/capture/loopback_convert.h"

namespace qv::render {
namespace {

// Runs one row through the converter for the format. The output starts as 0xEE, so a byte the
// converter leaves out shows up in the comparison. Without a converter the expectation fails and
// the filler is returned, instead of a null pointer being called.
std::vector<uint8_t> Convert(uint32_t format, std::vector<uint8_t> row) {
  const RowConverter c = RowConverterFor(format);
  EXPECT_NE(c, nullptr);
  // The formats from 23 up to kGrabFmtA1R5G5B5 take 2 bytes per pixel, the others tested here 4.
  // Dividing the row's length by that gives the width.
  const uint32_t width = static_cast<uint32_t>(row.size() / (format <= kGrabFmtA1R5G5B5 && format >= 23 ? 2 : 4));
  std::vector<uint8_t> out(width * 4, 0xEE);
  if (c) c(row.data(), width, out.data());
  return out;
}
// Low byte first, as the pixels lie in memory: 0x0821 becomes 0x21, 0x08.
std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// One pixel per case: its bytes as the back buffer holds them, and the four bytes expected from
// the converter. The name appears only when a case fails.
struct FormatCase {
  const char* name;
  uint32_t format;
  std::vector<uint8_t> source;
  std::vector<uint8_t> bgra;
};

TEST(CapturePixels, EachFormatConvertsToOpaqueBgra) {
  // Widening has to reach the full range, which a plain shift does not: 31 << 3 is only 248, yet
  // 31 must give 255, and 16 must give 132, not 128. Ten-bit values go the other way and are cut
  // to a quarter: 1023 to 255, 512 to 128, 4 to 1.
  const FormatCase cases[] = {
      {"X8R8G8B8 keeps colour, alpha 255", kGrabFmtX8R8G8B8, {10, 20, 30, 0}, {10, 20, 30, 255}},
      // The game's alpha means nothing: an A8R8G8B8 back buffer's 0 would make a transparent PNG.
      {"A8R8G8B8 alpha 0 becomes 255", kGrabFmtA8R8G8B8, {10, 20, 30, 0}, {10, 20, 30, 255}},
      {"R5G6B5 max", kGrabFmtR5G6B5, Le16(0xFFFF), {255, 255, 255, 255}},
      {"R5G6B5 one step each", kGrabFmtR5G6B5, Le16((1 << 11) | (1 << 5) | 1), {8, 4, 8, 255}},
      {"R5G6B5 blue only", kGrabFmtR5G6B5, Le16(31), {255, 0, 0, 255}},
      {"X1R5G5B5 red only", kGrabFmtX1R5G5B5, Le16(31 << 10), {0, 0, 255, 255}},
      {"A1R5G5B5 drops its alpha bit", kGrabFmtA1R5G5B5, Le16(0x0000 | (16 << 5)), {0, 132, 0, 255}},
      {"A2R10G10B10 1023 -> 255", kGrabFmtA2R10G10B10, Le32(1023u | (512u << 10) | (4u << 20)), {255, 128, 1, 255}},
      {"A2B10G10R10 red and blue swapped", kGrabFmtA2B10G10R10, Le32(1023u | (512u << 10) | (4u << 20)),
       {1, 128, 255, 255}},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(Convert(c.format, c.source), c.bgra) << c.name;
  // A null converter is how an unsupported format is told. 113 is the one the manager test uses to
  // see grabbing switched off.
  for (uint32_t unsupported : {0u, 20u, 26u, 36u, 113u}) EXPECT_EQ(RowConverterFor(unsupported), nullptr);
}

TEST(CapturePixels, NearestNeighbourAndBottomUp) {
  // 4x2 source, each pixel's first byte its index; scaled to 2x1 and up to 8x4.
  std::vector<uint8_t> src(4 * 2 * 4 + 8, 0);  // a stride of 20 bytes
  // Indexes with the stride of 20, of which only 16 bytes are pixels. A scaler that took the width
  // for the stride would read the second row from the wrong place.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src[y * 20 + x * 4] = uint8_t(y * 4 + x);
  std::vector<uint8_t> out;
  // Halving reads source columns 0 and 2 of row 0, so the pixels at bytes 0 and 4 hold the indexes
  // 0 and 2.
  ScaleNearest(src.data(), 4, 2, 20, 2, 1, &out);
  EXPECT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 2);
  // Doubling repeats each pixel across and each row down. The same vector is passed again, so its
  // size has to be set anew for 8 * 4 pixels.
  ScaleNearest(src.data(), 4, 2, 20, 8, 4, &out);
  std::vector<uint8_t> firsts;
  for (size_t i = 0; i < out.size(); i += 4) firsts.push_back(out[i]);
  EXPECT_EQ(firsts, (std::vector<uint8_t>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
                                          4, 4, 5, 5, 6, 6, 7, 7, 4, 4, 5, 5, 6, 6, 7, 7}));
  // A source of one row or column always reads row/column 0.
  EXPECT_EQ(NearestSource(1, 100, 99), 0u);

  std::vector<uint8_t> flipped(4 * 2 * 4);
  CopyBottomUp(src.data(), 20, 4, 2, flipped.data());
  // The copy drops the padding: source row 1, starting with index 4, comes first, and row 0
  // follows after 16 bytes.
  EXPECT_EQ(flipped[0], 4);
  EXPECT_EQ(flipped[16], 0);
}

TEST(CaptureSettingsTest, HotkeyTexts) {
  struct Case {
    const char* text;
    CaptureHotkey key;
  };
  // F1 to F12 map to the codes 112 to 123. A key of 0 means none was named: "ctrl+shift" keeps its
  // modifiers but has no key, while "F13" gives nothing at all. An unknown word such as "bogus" is
  // skipped, and a lone "F" is the letter.
  const Case cases[] = {
      {"F11", {false, false, false, 122}},
      {"F1", {false, false, false, 112}},
      {"ctrl + shift + p", {true, true, false, 'P'}},
      {"Control+Alt+5", {true, false, true, '5'}},
      {"F13", {}},
      {"F0", {}},
      {"ctrl+shift", {true, true, false, 0}},
      {"", {}},
      {"F", {false, false, false, 'F'}},
      {"ctrl+bogus+x", {true, false, false, 'X'}},
  };
  for (const Case& c : cases) {
    const CaptureHotkey k = ParseCaptureHotkey(c.text);
    EXPECT_EQ(k.vk, c.key.vk) << c.text;
    EXPECT_EQ(k.ctrl, c.key.ctrl) << c.text;
    EXPECT_EQ(k.shift, c.key.shift) << c.text;
    EXPECT_EQ(k.alt, c.key.alt) << c.text;
  }
  const CaptureHotkey p = ParseCaptureHotkey("ctrl + shift + p");
  EXPECT_TRUE(HotkeyMatches(p, 'P', true, true, false));
  // An extra modifier spoils the match just as a missing one does, so ctrl+shift+alt+p remains
  // free for others.
  EXPECT_FALSE(HotkeyMatches(p, 'P', true, true, true));
  EXPECT_FALSE(HotkeyMatches(p, 'P', true, false, false));
  // A hotkey without a key must not match even when the code passed in is 0 too. Otherwise holding
  // ctrl alone could trigger it.
  EXPECT_FALSE(HotkeyMatches(ParseCaptureHotkey("ctrl"), 0, true, false, false));
}

TEST(CaptureSettingsTest, FormatClampsLanguageAndFolderTrim) {
  CaptureSettings s;
  for (const char* jpeg : {"jpg", "JPEG", "JpG"}) {
    s.format = jpeg;
    EXPECT_TRUE(s.Jpeg()) << jpeg;
  }
  for (const char* png : {"png", "bmp", "", "jpeg2"}) {
    s.format = png;
    EXPECT_FALSE(s.Jpeg()) << png;
  }
  // The fields keep the raw values as read, and the getters bring them into range. These are the
  // lower ends, apart from the frame rate, which is cut from 500 to 60.
  s.jpegQuality = 0, s.videoFps = 500, s.videoScale = 5, s.videoBitrate = 1, s.videoMaxSec = 1, s.audioBitrate = 1;
  EXPECT_EQ(s.Quality(), 1);
  EXPECT_EQ(s.Fps(), 60);
  EXPECT_EQ(s.Scale(), 10);
  EXPECT_EQ(s.Bitrate(), 500000);
  EXPECT_EQ(s.MaxSeconds(), 5);
  EXPECT_EQ(s.AudioBitrate(), 64000);
  EXPECT_STREQ(PickLangText(s, "Snímek obrazovky", "Screenshot"), "Snímek obrazovky");
  s.english = true;
  EXPECT_STREQ(PickLangText(s, "Snímek obrazovky", "Screenshot"), "Screenshot");

  EXPECT_EQ(TrimCaptureDir(" \t D:\\shots \r\n"), "D:\\shots");
  // Nothing but white space gives an empty text, which the caller can treat as "no folder set".
  EXPECT_EQ(TrimCaptureDir(" \t\r\n"), "");
}

TEST(CapturePaths, NumbersTheNamesOfOneSecondAndNeverOverwrites) {
  const CaptureStamp at{2026, 3, 9, 14, 3, 7};
  std::set<std::string> taken;
  // The picker asks through this callback whether a name exists, so no disk is needed. It refers
  // to taken, so names inserted later count at once.
  auto exists = [&](const std::string& p) { return taken.count(p) != 0; };
  const std::string first = PickCapturePath("C:\\shots", at, "png", exists).path;
  EXPECT_EQ(first, "C:\\shots\\qv_20260309_140307.png");
  taken.insert(first);
  const std::string second = PickCapturePath("C:\\shots", at, "png", exists).path;
  EXPECT_EQ(second, "C:\\shots\\qv_20260309_140307_2.png");
  taken.insert(second);
  EXPECT_EQ(PickCapturePath("C:\\shots", at, "png", exists).path, "C:\\shots\\qv_20260309_140307_3.png");
  for (int n = 3; n <= 99; ++n) taken.insert("C:\\shots\\qv_20260309_140307_" + std::to_string(n) + ".png");
  const CapturePathPick full = PickCapturePath("C:\\shots", at, "png", exists);
  // Two failures share the empty path and are told apart by tooLong: false here because the names
  // ran out, true below because of the length.
  EXPECT_TRUE(full.path.empty());
  EXPECT_FALSE(full.tooLong);

  // 260 characters (UTF-16 units) fit, 261 do not; a Czech letter counts once.
  const std::string name = "\\qv_20260309_140307.png";
  // The 3 is for "C:\". With 23 characters of name, 234 letters remain for the folder, which makes
  // exactly 260.
  const std::string fits = "C:\\" + std::string(260 - 3 - name.size(), 'a');
  EXPECT_EQ(PickCapturePath(fits, at, "png", exists).path.size(), 260u);
  const CapturePathPick longer = PickCapturePath(fits + "a", at, "png", exists);
  EXPECT_TRUE(longer.path.empty());
  EXPECT_TRUE(longer.tooLong);
  // The letter takes two bytes but one unit, so this path has 261 bytes and 260 units. Counting
  // bytes would refuse it.
  const std::string czech = "C:\\" + std::string(260 - 3 - name.size() - 1, 'a') + "\xC5\xBE";
  EXPECT_FALSE(PickCapturePath(czech, at, "png", exists).path.empty());
  // A 4-byte character (outside the BMP) is a surrogate pair: two units.
  const std::string clef = "\xF0\x9D\x84\x9E";
  const std::string pairFits = "C:\\" + std::string(260 - 3 - name.size() - 2, 'a') + clef;
  EXPECT_FALSE(PickCapturePath(pairFits, at, "png", exists).path.empty());
  // Now 261 units but only 260 characters. Counting characters instead of units would let this one
  // through.
  const CapturePathPick pairOver = PickCapturePath(pairFits + "a", at, "png", exists);
  EXPECT_TRUE(pairOver.path.empty());
  EXPECT_TRUE(pairOver.tooLong);
}

TEST(CaptureClipMaths, SizesFromScaleAndMaxWidth) {
  struct Case {
    int w, h, scale, maxWidth;
    int ow, oh;
    bool reduced;
  };
  // The scale applies first, then the cap, then rounding down to even: 1366 at 50 percent is 683
  // and becomes 682. A cap of 641 acts as 640, giving 720 * 640 / 1280 = 360 rows. Only the cap
  // sets reduced; a smaller scale does not.
  const Case cases[] = {
      {1366, 768, 50, 1920, 682, 384, false},
      {3840, 2160, 100, 1920, 1920, 1080, true},
      {1920, 1080, 100, 1920, 1920, 1080, false},
      {1921, 1081, 100, 0, 1920, 1080, false},    // rounded down to even
      {3840, 2160, 100, 319, 3840, 2160, false},  // a cap below 320 is ignored
      {40, 20, 10, 1920, 16, 16, false},          // at least 16
      {1280, 720, 100, 641, 640, 360, true},      // the cap rounded down to even
  };
  for (const Case& c : cases) {
    const ClipSize s = ComputeClipSize(c.w, c.h, c.scale, c.maxWidth);
    EXPECT_EQ(s.width, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.oh) << c.w << "x" << c.h;
    EXPECT_EQ(s.reduced, c.reduced) << c.w << "x" << c.h;
  }
}

TEST(CaptureClipMaths, TimeStampsStrictlyIncrease) {
  // The first sample lasts one frame.
  ClipTime t = NextVideoTime(5000, 5000, 1000000, -1, 30);
  EXPECT_EQ(t.time, 0);
  EXPECT_EQ(t.duration, 333333);
  t = NextVideoTime(5000 + 33333, 5000, 1000000, 0, 30);
  // 33333 counts at 1 MHz are 33333 microseconds, or 333330 units of 100 ns. The duration is the
  // distance from the previous time, here 0.
  EXPECT_EQ(t.time, 333330);
  EXPECT_EQ(t.duration, 333330);
  // A counter that went backwards still moves the time on by one unit.
  t = NextVideoTime(4000, 5000, 1000000, 333330, 30);
  EXPECT_EQ(t.time, 333331);
  EXPECT_EQ(t.duration, 1);
  // No frequency known: time 0, then one unit past the last.
  t = NextVideoTime(9999, 0, 0, -1, 60);
  EXPECT_EQ(t.time, 0);
  EXPECT_EQ(t.duration, 166666);
  // Frames presented within one 100-ns unit still get times of their own.
  std::set<int64_t> seen;
  int64_t last = -1;
  for (int i = 0; i < 5; ++i) {
    // The counter stands still. The first pass gives 2000 microseconds, or 20000 units, and each
    // later one has to move on by one unit to 20001, 20002 and so on.
    t = NextVideoTime(7000, 5000, 1000000, last, 30);
    EXPECT_TRUE(seen.insert(t.time).second) << i;
    EXPECT_GT(t.duration, 0) << i;
    last = t.time;
  }
  // A counter of days at 10 MHz does not overflow.
  const int64_t days = int64_t{10000000} * 86400 * 30;
  t = NextVideoTime(days, 0, 10000000, -1, 30);
  EXPECT_EQ(t.time, days);
}

TEST(CaptureClipMaths, PacingCatchesUpAtMostFourIntervals) {
  const uint64_t interval = 1000000 / 30;  // 33333
  uint64_t last = 0;
  // With last at 0 the call is far more than four intervals behind, so the first frame is due at
  // once and the pacing starts at 500000.
  EXPECT_TRUE(VideoFrameDue(500000, 30, &last));
  EXPECT_EQ(last, 500000u);
  EXPECT_FALSE(VideoFrameDue(500000 + interval - 1, 30, &last));
  // Four intervals behind: four due frames in a row, each moving one interval.
  const uint64_t now = 500000 + 4 * interval;
  int due = 0;
  while (VideoFrameDue(now, 30, &last)) ++due;
  EXPECT_EQ(due, 4);
  EXPECT_EQ(last, now);
  // More than four behind: one frame, and the pacing jumps to now.
  const uint64_t later = now + 4 * interval + 1;
  EXPECT_TRUE(VideoFrameDue(later, 30, &last));
  EXPECT_EQ(last, later);
  EXPECT_FALSE(VideoFrameDue(later, 30, &last));
}

TEST(CaptureLoopback, ConversionsAndChannelMaps) {
  auto floats = [](std::vector<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  std::vector<int16_t> out;
  // Float clamps to [-1, 1] and truncates; NaN is silence.
  const LoopbackMix stereoFloat{48000, 2, 32, true};
  // Samples are scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383, and 1e-5
  // gives 0.33 and so 0. The lower clamp is -32767, not -32768.
  std::vector<uint8_t> f = floats({0.5f, -0.5f, 2.0f, -3.0f, 1e-5f, NAN});
  ConvertMixPacket(f.data(), 3, stereoFloat, 2, false, &out);
  EXPECT_EQ(out, (std::vector<int16_t>{16383, -16383, 32767, -32767, 0, 0}));
  // Silent packets and formats other than float32/int16 give zeros.
  ConvertMixPacket(f.data(), 3, stereoFloat, 2, true, &out);
  EXPECT_EQ(out, std::vector<int16_t>(6, 0));
  // 24-bit samples are not understood. The result keeps its length of 2 frames * 2 channels, so
  // the sound does not shift against the picture.
  ConvertMixPacket(f.data(), 2, LoopbackMix{48000, 2, 24, false}, 2, false, &out);
  EXPECT_EQ(out, std::vector<int16_t>(4, 0));
  // Mono feeds both channels; 16-bit copies.
  const std::vector<int16_t> mono = {123, -456};
  ConvertMixPacket(reinterpret_cast<const uint8_t*>(mono.data()), 2, LoopbackMix{44100, 1, 16, false}, 2, false,
                   &out);
  EXPECT_EQ(out, (std::vector<int16_t>{123, 123, -456, -456}));
  // Six channels: the first two are kept.
  const std::vector<int16_t> six = {1, 2, 3, 4, 5, 6};
  ConvertMixPacket(reinterpret_cast<const uint8_t*>(six.data()), 1, LoopbackMix{48000, 6, 16, false}, 2, false,
                   &out);
  EXPECT_EQ(out, (std::vector<int16_t>{1, 2}));

  // 44100 and 48000, both accepted by the AAC encoder, stay as they are. A rate such as 96000
  // becomes 48000 and has to be resampled.
  EXPECT_EQ(ClipSampleRate(44100), 44100);
  EXPECT_EQ(ClipSampleRate(48000), 48000);
  EXPECT_EQ(ClipSampleRate(96000), 48000);
  EXPECT_EQ(ClipChannels(1), 1);
  EXPECT_EQ(ClipChannels(6), 2);
}

int CountRisingZeroCrossings(const std::vector<int16_t>& mono) {
  int n = 0;
  // A sine goes from negative to zero or above once per period, so over one second the count is
  // its frequency in Hz.
  for (size_t i = 1; i < mono.size(); ++i) n += mono[i - 1] < 0 && mono[i] >= 0;
  return n;
}

TEST(CaptureLoopback, ResamplingKeepsLengthAndFrequency) {
  // One second of a 1 kHz sine at 44100 Hz, in packets of 441 frames.
  constexpr int kIn = 44100, kOut = 48000;
  std::vector<int16_t> sine(kIn);
  for (int i = 0; i < kIn; ++i) sine[i] = int16_t(std::lround(20000 * std::sin(2 * M_PI * 1000.0 * (i + 0.25) / kIn)));
  LinearResampler r(kIn, kOut, 1);
  std::vector<int16_t> all, part;
  // A hundred packets of 10 ms go through one resampler. Its position has to carry over from call
  // to call: starting afresh each time would add up to more than the 2 frames allowed and break
  // the wave at the joints.
  for (int at = 0; at < kIn; at += 441) {
    r.Process(sine.data() + at, 441, &part);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_NEAR(double(all.size()), double(kOut), 2.0);
  EXPECT_NEAR(CountRisingZeroCrossings(sine), CountRisingZeroCrossings(all), 1);
  EXPECT_NEAR(CountRisingZeroCrossings(all), 1000, 1);
  // Stereo frames stay paired: a left-only signal leaves the right silent.
  LinearResampler st(96000, 48000, 2);
  // Left and right alternate. Halving the rate takes every second frame, so the left values go
  // 100, 300, and they sit at the even indexes 0 and 2.
  std::vector<int16_t> lr = {100, 0, 200, 0, 300, 0, 400, 0, 500, 0};
  st.Process(lr.data(), 5, &part);
  ASSERT_EQ(part.size() % 2, 0u);
  for (size_t i = 1; i < part.size(); i += 2) EXPECT_EQ(part[i], 0);
  EXPECT_EQ(part[0], 100);
  EXPECT_EQ(part[2], 300);
}

}  // namespace
}  // namespace qv::render
