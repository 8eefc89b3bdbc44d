/*
 * Drives HitSound through its public calls against the scripted FakeAudio, and checks the MP3
 * gapless parser on bytes built by hand. A registration payload names asset ids, the fixture's
 * maps turn the selected id into a path and the path into scripted reads, and Play's effect is
 * read back from the fake device's events and slots. The maps, the clock and the log sink are
 * shared with HitSound through its dependencies, so a test steers it by changing them between
 * calls. An entry has to be in place before the call that is meant to load it.
 */
#include "render/audio/hit_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio/fake_audio.h"
#include "render/audio/mp3_gapless.h"
#include "render/audio/wave_format.h"
#include "support/recording_sink.h"
#include "wire/bitstream.h"

namespace qv::render {
namespace {

using test::FakeAudio;
using test::FakeSourceScript;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// Holds bytes only; FakeSource reports the end of the stream itself once the scripted reads run
// out.
PcmRead Sample(std::vector<uint8_t> bytes) {
  PcmRead r;
  r.bytes = std::move(bytes);
  return r;
}

// Lowest byte first, as ids travel in the payload: 0x11223344 becomes 44 33 22 11.
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class HitSoundTest : public ::testing::Test {
 protected:
  HitSoundTest() : sound(MakeDeps()) {}

  // The callbacks capture the fixture, not copies of its maps, so entries added after construction
  // are seen at the next lookup.
  HitSoundDeps MakeDeps() {
    HitSoundDeps d;
    d.audio = &audio;
    // An id without an entry yields an empty path, which stands for a file not cached yet;
    // HitSound then opens nothing.
    d.cachedPath = [this](uint32_t id) {
      auto it = cache.find(id);
      return it == cache.end() ? std::string() : it->second;
    };
    // Without an entry in `heads` the read fails, so tests that set none run without gapless data
    // and their PCM stays untrimmed.
    d.readHead = [this](const std::string& path, size_t limit, std::string* out) {
      auto it = heads.find(path);
      if (it == heads.end()) return false;
      *out = it->second.substr(0, limit);
      return true;
    };
    // Time moves only when a test changes `tick`, which makes the retry gate exact to the
    // millisecond.
    d.tickMs = [this] { return tick; };
    d.log = &sink;
    return d;
  }

  void Register(const std::vector<uint8_t>& payload) {
    RakNet::BitStream s(payload.data(), uint32_t(payload.size()), true);
    sound.OnRegister(s);
  }

  // One registered sound, cached at `path`, decoding to `script`.
  void OneSound(const std::string& path, FakeSourceScript script) {
    cache[7] = path;
    // Widens byte by byte, so the key equals the opened URL for ASCII paths only.
    audio.sources[std::u16string(path.begin(), path.end())] = std::move(script);
    // The selection comes first, so that the registration already knows which slot to load and can
    // do it at once, without a Tick.
    sound.Init(1, 100);
    // A count of 1, then id 7 in four bytes.
    Register({1, 7, 0, 0, 0});
  }

  // One channel of 16 bits, so a sample is two bytes and byte counts in the tests are twice the
  // sample counts.
  static FakeSourceScript Pcm16(std::vector<PcmRead> reads) {
    FakeSourceScript s;
    s.format = MakePcmWaveFormat(1, 8000, 16);
    s.reads = std::move(reads);
    return s;
  }

  FakeAudio audio;
  test::RecordingSink sink;
  std::map<uint32_t, std::string> cache;
  std::map<std::string, std::string> heads;
  uint32_t tick = 5000;
  // Declared last: the members its dependencies point to are built before it and outlive it, which
  // matters because closing a fake device locks the audio system's mutex.
  HitSound sound;
};

TEST_F(HitSoundTest, RegistrationForms) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    std::vector<uint32_t> ids;
  };
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<uint8_t> sixtyFour = {64};
  std::vector<uint32_t> ids1To64;
  for (uint32_t id = 1; id <= 64; ++id) {
    const auto b = Le32(id);
    sixtyFour.insert(sixtyFour.end(), b.begin(), b.end());
    ids1To64.push_back(id);
  }
  // A first byte from 1 to 64 is a count followed by ids; any other value begins the older form,
  // which is nothing but ids. The forms treat a partial id differently: the list drops it, while
  // the older form fills it with zeros, so 41 01 reads as 0x141.
  const Case cases[] = {
      {"listed", cat({{2}, Le32(5), Le32(9)}), {5, 9}},
      {"64 is the longest list", sixtyFour, ids1To64},
      {"trailing zeros dropped", cat({{4}, Le32(5), Le32(7), Le32(0), Le32(0)}), {5, 7}},
      {"inner zero kept", cat({{3}, Le32(0), Le32(7), Le32(0)}), {0, 7}},
      {"list runs short", cat({{3}, Le32(5), {1, 2}}), {5}},
      {"65 is the older form", cat({{65, 0, 0, 0}, Le32(8), Le32(9)}), {65, 8, 9}},
      {"older form, missing bytes are 0", {0x41, 0x01}, {0x141}},
      {"older form from 0", cat({{0, 1, 0, 0}, Le32(3)}), {0x100, 3}},
      {"empty payload", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same object takes all payloads, so each case also shows that a registration replaces the
    // previous list.
    Register(c.payload);
    EXPECT_EQ(sound.AssetIds(), c.ids);
    // Names stay parallel to ids even when the payload carries none.
    EXPECT_EQ(sound.Names().size(), c.ids.size());
  }
  EXPECT_EQ(sink.Count("HitSound: server registered 0 hit sound(s) - none available"), 1);
}

TEST_F(HitSoundTest, RegistrationCutAtEveryField) {
  std::vector<uint8_t> full = {2};
  for (uint32_t id : {0x11223344u, 0x55667788u}) {
    auto b = Le32(id);
    full.insert(full.end(), b.begin(), b.end());
  }
  // Each name is a length byte and its text. The whole payload is 1 + 8 + 4 + 3 = 16 bytes.
  full.insert(full.end(), {3, 'a', 'b', 'c', 2, 'x', 'y'});
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    Register(std::vector<uint8_t>(full.begin(), full.begin() + ptrdiff_t(len)));
    // The count takes byte 0, so the first id is whole at 5 bytes and the second at 9.
    const size_t ids = len >= 9 ? 2 : (len >= 5 ? 1 : 0);
    ASSERT_EQ(sound.AssetIds().size(), ids);
    ASSERT_EQ(sound.Names().size(), ids);
    if (ids == 2) {
      // A name counts only when complete: the first ends at byte 13 and the second at 16. One cut
      // short becomes empty, not partial, and the ids survive.
      EXPECT_EQ(sound.Names()[0], len >= 13 ? "abc" : "");
      EXPECT_EQ(sound.Names()[1], len >= 16 ? "xy" : "");
    }
  }
}

TEST_F(HitSoundTest, NamesAreCutOnACharacterBoundaryAndRepaired) {
  std::vector<uint8_t> p = {3};
  for (uint32_t id : {1u, 2u, 3u}) {
    auto b = Le32(id);
    p.insert(p.end(), b.begin(), b.end());
  }
  // Longer than the 24 bytes kept, yet all 40 must be consumed, or the next length would be read
  // from the leftover letters.
  p.push_back(40);
  for (int i = 0; i < 40; ++i) p.push_back(uint8_t('a' + i % 26));
  // 23 ASCII bytes, then a two-byte character over bytes 24 and 25.
  p.push_back(25);
  for (int i = 0; i < 23; ++i) p.push_back('n');
  p.insert(p.end(), {0xC3, 0xA1});
  // Code page 1250 "š" (0x9A) becomes UTF-8.
  p.insert(p.end(), {2, 'o', 0x9A});
  Register(p);
  ASSERT_EQ(sound.Names().size(), 3u);
  // The first 24 of the 40 letters, a to x.
  EXPECT_EQ(sound.Names()[0], std::string("abcdefghijklmnopqrstuvwx"));
  // A plain cut at 24 bytes would leave a lone 0xC3, so the whole character goes and 23 bytes
  // remain.
  EXPECT_EQ(sound.Names()[1], std::string(23, 'n'));
  EXPECT_EQ(sound.Names()[2], "o\xC5\xA1");
  EXPECT_EQ(sink.Count("HitSound: server registered 3 hit sound(s) (named)"), 1);
}

TEST_F(HitSoundTest, SelectionBeyondTheListKeepsNoDevice) {
  cache[5] = "a.wav";
  cache[6] = "b.wav";
  audio.sources[u"a.wav"] = Pcm16({Sample({1, 0})});
  // Slots count from 1, so slot 3 lies past the two registered ids and nothing is opened, although
  // both files are cached.
  sound.Init(3, 100);
  std::vector<uint8_t> p = {2};
  for (uint32_t id : {5u, 6u}) {
    auto b = Le32(id);
    p.insert(p.end(), b.begin(), b.end());
  }
  Register(p);
  EXPECT_FALSE(sound.DeviceOpen());
  sound.Play();
  EXPECT_TRUE(audio.devices.empty());
  EXPECT_TRUE(audio.opened.empty());
}

TEST_F(HitSoundTest, LoadsOnceAndAFailedFileIsNotRetried) {
  OneSound("C:\\game\\a.wav", Pcm16({Sample({1, 0, 2, 0})}));
  EXPECT_TRUE(sound.DeviceOpen());
  EXPECT_EQ(sink.Count("HitSound: loaded slot 1 from 'C:\\game\\a.wav' (ready before the first hit)"), 1);
  // The path has not changed, so a Tick leaves the loaded sound alone.
  sound.Tick();
  EXPECT_EQ(audio.opened.size(), 1u);

  // A path that does not decode is tried once.
  cache[7] = "C:\\game\\bad.mp3";
  sound.Tick();
  sound.Tick();
  // One open for each path; the second Tick after the failure adds none.
  EXPECT_EQ(audio.opened.size(), 2u);
  EXPECT_FALSE(sound.DeviceOpen());
  EXPECT_EQ(sink.Count("HitSound: could not decode 'C:\\game\\bad.mp3' - this slot stays silent (not retried)"), 1);
}

TEST_F(HitSoundTest, NonAsciiCachePathReachesTheReaderAsTheSameCharacters) {
  const std::string path = "C:\\Users\\J\xC3\xA1n\\qv-cache\\\xE6\x97\xA5.wav";  // "Ján", "日"
  OneSound(path, Pcm16({Sample({1, 0})}));
  // The widened key in OneSound does not match this path, so the open is refused. FakeAudio
  // records the URL before looking it up, which is all this test needs.
  ASSERT_EQ(audio.opened.size(), 1u);
  EXPECT_EQ(audio.opened[0], u"C:\\Users\\J\u00E1n\\qv-cache\\\u65E5.wav");
}

TEST_F(HitSoundTest, FrameStepRetriesOncePerSecondUntilCached) {
  sound.Init(1, 100);
  Register({1, 7, 0, 0, 0});
  const size_t before = sink.lines.size();
  // Tried at 5000 with nothing cached. The call at 5999 is too early, and the one at 6000 is a
  // full second later and finds the file.
  sound.FrameStep();  // first attempt at once
  tick += 999;
  sound.FrameStep();  // gated
  cache[7] = "a.wav";
  audio.sources[u"a.wav"] = Pcm16({Sample({1, 0})});
  EXPECT_TRUE(audio.opened.empty());
  tick += 1;
  sound.FrameStep();
  EXPECT_TRUE(sound.DeviceOpen());
  tick += 5000;
  sound.FrameStep();  // loaded: nothing more
  EXPECT_EQ(audio.opened.size(), 1u);
  EXPECT_GT(sink.lines.size(), before);
}

TEST_F(HitSoundTest, DecodeStopsBeforeTheCapAndAtATypeChange) {
  // Four bytes below the cap: a further read of 4 bytes fits exactly, one of 6 does not.
  std::vector<uint8_t> big(HitSound::kDecodeCapBytes - 4, 0);
  PcmRead changed = Sample({9, 9});
  changed.typeChanged = true;
  {
    OneSound("cap.wav", Pcm16({Sample(big), Sample({1, 0, 2, 0})}));
    EXPECT_EQ(sound.Pcm().size(), HitSound::kDecodeCapBytes);
    EXPECT_EQ(sink.Count("decode cap and was cut short"), 0);
  }
  cache[7] = "cap2.wav";
  audio.sources[u"cap2.wav"] = Pcm16({Sample(big), Sample({1, 0, 2, 0, 3, 0})});
  sound.Tick();
  // The read that would pass the cap is dropped whole, not split, so the size stays at the first
  // read's.
  EXPECT_EQ(sound.Pcm().size(), big.size());
  EXPECT_EQ(sink.Count("HitSound: asset is longer than the 4 MB decode cap and was cut short"), 1);

  cache[7] = "changed.wav";
  audio.sources[u"changed.wav"] = Pcm16({Sample({1, 0}), changed, Sample({5, 0})});
  sound.Tick();
  // The read flagged with the new type is dropped along with what follows; only the bytes in the
  // first format are kept.
  EXPECT_EQ(sound.Pcm(), Bytes({1, 0}));
  EXPECT_EQ(sink.Count("the decoder changed output format mid-file"), 1);
}

TEST_F(HitSoundTest, NothingLoadsWithoutMediaFoundation) {
  audio.startupOk = false;
  OneSound("a.wav", Pcm16({Sample({1, 0})}));
  EXPECT_FALSE(sound.DeviceOpen());
  EXPECT_EQ(sink.Count("HitSound: could not decode 'a.wav'"), 1);
  EXPECT_EQ(sink.Count("unavailable"), 0) << "the system has it; only its start failed";
  sound.Shutdown();
  // A start that failed must not be paired with a shutdown.
  EXPECT_EQ(audio.shutdowns, 0);
}

TEST_F(HitSoundTest, ASystemWithoutMediaFoundationIsToldOnce) {
  audio.available = false;
  OneSound("a.wav", Pcm16({Sample({1, 0})}));
  // Far enough on to pass the one-second gate, so this and the second registration are real
  // chances to repeat the line.
  tick += 5000;
  sound.FrameStep();
  Register({1, 7, 0, 0, 0});
  EXPECT_FALSE(sound.DeviceOpen());
  const char* line = "HitSound: Media Foundation unavailable on this system - hit sounds disabled";
  EXPECT_EQ(sink.Count(line), 1);
  EXPECT_TRUE(sink.Has(core::kLogWrn, line));
  sound.Shutdown();
  EXPECT_EQ(audio.shutdowns, 0);
}

// An MP3 head: a frame sync, an Info tag with `frames`, a LAME tag with delay and padding.
std::string Mp3Head(uint32_t frames, uint32_t delay, uint32_t padding, size_t tagAt = 36) {
  std::string h(400, '\0');
  // FF FB carries the eleven set bits of an MPEG frame sync.
  h[0] = char(0xFF);
  h[1] = char(0xFB);
  std::memcpy(&h[tagAt], "Info", 4);
  // The lowest flag bit says that a frame count follows, stored with its highest byte first.
  h[tagAt + 7] = 1;
  for (int i = 0; i < 4; ++i) h[tagAt + 8 + i] = char(frames >> (24 - 8 * i));
  const size_t lame = tagAt + 120;
  std::memcpy(&h[lame], "LAME", 4);
  // Delay and padding are 12 bits each, packed into three bytes: 576 (0x240) and 1105 (0x451)
  // become 24 04 51.
  h[lame + 21] = char(delay >> 4);
  h[lame + 22] = char(((delay & 0xF) << 4) | (padding >> 8));
  h[lame + 23] = char(padding & 0xFF);
  return h;
}

TEST_F(HitSoundTest, GaplessTrimAndTheDecoderThatTrimmedItself) {
  // 2 frames of 1152 samples, delay 576, padding 100: 1628 samples kept.
  std::vector<uint8_t> pcm(2304 * 2);
  // The low byte of each sample is its index, so the first byte kept shows where the trim began:
  // 576 modulo 256 is 64.
  for (size_t i = 0; i < 2304; ++i) pcm[2 * i] = uint8_t(i);
  heads["t.mp3"] = Mp3Head(2, 576, 100);
  OneSound("t.mp3", Pcm16({Sample(pcm)}));
  ASSERT_EQ(sound.Pcm().size(), 1628u * 2);
  EXPECT_EQ(sound.Pcm()[0], uint8_t(576));
  EXPECT_EQ(sink.Count("HitSound: gapless trim - dropped 576 samples of encoder delay from the start and 100 of "
                       "padding from the end (2304 -> 1628 samples); neither is in the recording"),
            1);

  // Already trimmed: decoded + 64 < raw.
  heads["u.mp3"] = heads["t.mp3"];
  cache[7] = "u.mp3";
  // 1628 + 64 = 1692 is below the 2304 samples of two whole frames, so the decoder is taken to
  // have trimmed; cutting again would lose real audio.
  audio.sources[u"u.mp3"] = Pcm16({Sample(std::vector<uint8_t>(1628 * 2, 1))});
  sound.Tick();
  EXPECT_EQ(sound.Pcm().size(), 1628u * 2);
  EXPECT_EQ(sink.Count("HitSound: decoder already applied the gapless trim - left alone"), 1);
}

TEST(Mp3Gapless, FieldsAndEdges) {
  auto parse = [](const std::string& s) {
    return ParseMp3GaplessInfo(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  Mp3GaplessInfo info = parse(Mp3Head(300, 576, 1105));
  EXPECT_EQ(info.frames, 300u);
  EXPECT_EQ(info.delay, 576u);
  EXPECT_EQ(info.padding, 1105u);

  // No information comes from a head without a tag, with zero frames, with neither delay nor
  // padding, or with a broken sync.
  EXPECT_FALSE(parse(std::string(63, '\xFF')).Present());
  EXPECT_FALSE(parse(Mp3Head(0, 576, 10)).Present());
  EXPECT_FALSE(parse(Mp3Head(5, 0, 0)).Present());
  std::string noSync = Mp3Head(5, 576, 10);
  // 0x10 clears the top three bits of the second byte, which the sync needs set.
  noSync[1] = char(0x10);
  EXPECT_FALSE(parse(noSync).Present());

  // Behind an ID3 tag of 200 bytes.
  std::string id3(210, '\0');
  std::memcpy(&id3[0], "ID3", 3);
  // The size has seven bits to a byte, and excludes the tag's 10-byte header: 200 + 10 puts the
  // MP3 head at byte 210.
  id3[8] = 1;     // 128
  id3[9] = 72;    // + 72
  EXPECT_EQ(parse(id3 + Mp3Head(9, 576, 10)).frames, 9u);
  // A tag size that reaches past the bytes read gives nothing; the largest one does not wrap.
  std::string huge = id3 + Mp3Head(9, 576, 10);
  // Four bytes of 0x7F give 268435455, far past the end of this string.
  for (int i = 6; i < 10; ++i) huge[i] = char(0x7F);
  EXPECT_FALSE(parse(huge).Present());

  // The encoder tag ends exactly at byte 4096, then one byte beyond it.
  std::string edge(4096, '\0');
  edge[0] = char(0xFF);
  edge[1] = char(0xFB);
  const size_t tag = 3700;
  std::memcpy(&edge[255], "Info", 4);
  edge[255 + 7] = 1;
  edge[255 + 11] = 4;
  (void)tag;
  const size_t lame = 255 + 511;
  std::string within = edge;
  // The encoder tag begins at byte 766 and the string ends at 790, so the low padding byte at
  // offset 23 is the last one present. With one byte less the tag is incomplete and gives nothing.
  within.resize(lame + 24);
  std::memcpy(&within[lame], "LAME", 4);
  within[lame + 23] = 7;
  EXPECT_EQ(parse(within).padding, 7u);
  std::string past = within;
  past.resize(lame + 23);
  EXPECT_FALSE(parse(past).Present());
  // Beyond the 4096 bytes nothing is looked at.
  std::string longFile(5000, '\0');
  longFile[0] = char(0xFF);
  longFile[1] = char(0xFB);
  std::memcpy(&longFile[40], "Info", 4);
  longFile[47] = 1;
  longFile[51] = 4;
  // The four letters still lie inside the first 4096 bytes, but the delay and padding at 4111 to
  // 4113 do not.
  std::memcpy(&longFile[4090], "LAME", 4);
  longFile[4090 + 23] = 7;
  EXPECT_FALSE(parse(longFile).Present());
}

TEST_F(HitSoundTest, PlayRotatesThreeVoicesWithAResetBeforeEach) {
  OneSound("a.wav", Pcm16({Sample({0x10, 0x00})}));
  // The shared state outlives the device, so its events can be read after Shutdown.
  auto dev = audio.LastDevice();
  // The fourth play returns to voice 0, which is still prepared from the first and has to be
  // unprepared before it takes a buffer again.
  for (int i = 0; i < 4; ++i) sound.Play();
  const std::vector<std::string> expected = {"reset", "prepare 0", "write 0", "reset", "prepare 1",
                                             "write 1", "reset", "prepare 2", "write 2", "reset",
                                             "unprepare 0", "prepare 0", "write 0"};
  EXPECT_EQ(dev->events, expected);
  sound.Shutdown();
  // Every voice still prepared is unprepared before the device closes.
  const std::vector<std::string> closing = {"reset", "unprepare 0", "unprepare 1", "unprepare 2", "close"};
  // Keeps the iterator arithmetic below within the vector.
  ASSERT_GE(dev->events.size(), expected.size() + closing.size());
  EXPECT_EQ(std::vector<std::string>(dev->events.end() - ptrdiff_t(closing.size()), dev->events.end()), closing);
  EXPECT_FALSE(dev->open);
  EXPECT_EQ(audio.shutdowns, 1);
}

TEST_F(HitSoundTest, PlayScalesByDepth) {
  struct Case {
    uint16_t bits;
    int pct;
    std::vector<uint8_t> in, out;
  };
  // 8-bit samples are unsigned around 128: at 50 percent, 255 becomes 128 + 63 = 191 and 0 becomes
  // 64. Wider ones are signed and round toward zero. 24-bit data passes through unchanged.
  const Case cases[] = {
      {8, 50, {128, 255, 0, 130}, {128, 191, 64, 129}},
      {8, 0, {0, 255}, {128, 128}},
      {16, 50, {0xFF, 0x7F, 0x01, 0x80}, Bytes({0xFF, 0x3F, 0x01, 0xC0})},  // 32767 -> 16383, -32767 -> -16383
      {16, 0, {0xFF, 0x7F}, {0, 0}},
      // 2147483647 * 99 overflows 32 bits; in 64 bits it is 2126008810.
      {32, 99, Le32(0x7FFFFFFF), Le32(2126008810u)},
      {24, 50, {1, 2, 3}, {1, 2, 3}},
      {16, 100, {0xFF, 0x7F}, {0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits at " << c.pct);
    FakeSourceScript s;
    s.format = MakePcmWaveFormat(1, 8000, c.bits);
    s.reads = {Sample(c.in)};
    // A separate path for each case, so no script is reused for another depth or volume.
    cache[7] = "s" + std::to_string(c.bits) + "_" + std::to_string(c.pct);
    audio.sources[std::u16string(cache[7].begin(), cache[7].end())] = s;
    sound.Init(1, c.pct);
    Register({1, 7, 0, 0, 0});
    sound.Play();
    auto dev = audio.LastDevice();
    ASSERT_TRUE(dev);
    // Finds the voice by its flag, without assuming which one played; the device is new in each
    // case, so only one slot is written.
    const auto written = std::find_if(std::begin(dev->slots), std::end(dev->slots), [](auto& sl) { return sl.written; });
    ASSERT_NE(written, std::end(dev->slots));
    EXPECT_EQ(written->bytes, c.out);
    sound.Shutdown();
  }
}

TEST_F(HitSoundTest, NoDeviceMeansNoSound) {
  audio.deviceOk = false;
  OneSound("a.wav", Pcm16({Sample({1, 0})}));
  EXPECT_FALSE(sound.DeviceOpen());
  // The decode itself succeeds, but PCM without a device is not kept, and the log reports it as a
  // failed decode.
  EXPECT_TRUE(sound.Pcm().empty());
  sound.Play();
  EXPECT_EQ(sink.Count("could not decode 'a.wav'"), 1);
}

TEST_F(HitSoundTest, SelectingOffUnloads) {
  OneSound("a.wav", Pcm16({Sample({1, 0})}));
  auto dev = audio.LastDevice();
  // Slot 0 means off. The Tick that follows closes the device and frees the PCM, while the
  // registered list is not touched by the test.
  sound.SetSelectedSlot(0);
  sound.Tick();
  EXPECT_FALSE(dev->open);
  EXPECT_TRUE(sound.Pcm().empty());
  EXPECT_EQ(sound.LoadedSlot(), 0);
}

}  // namespace
}  // namespace qv::render
