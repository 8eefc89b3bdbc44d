#include "render/audio/radio_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/fake_audio.h"
#include "render/audio/radio_command.h"
#include "render/audio/radio_layout.h"
#include "render/audio/radio_math.h"
#include "render/audio/radio_stream_client.h"
#include "render/audio/wave_format.h"
#include "support/fake_game_calls.h"
#include "support/local_host_cases.h"
#include "support/scripted_http_transport.h"
#include "support/scoped_checkpoint_port.h"
#include "support/sim_memory.h"
#include "wire/bitstream.h"

namespace qv::render {
namespace {

using test::FakeAudio;
using test::HostVerdict;
using test::kLocalHostCases;
using test::LocalHostCase;
using test::FakeSourceScript;

// ---- payloads

struct Payload {
  std::vector<uint8_t> bytes;
  Payload& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Payload& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  Payload& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  Payload& Str(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Payload& Name(const std::string& s) { return U8(uint8_t(s.size())).Str(s); }
};

RadioCommand Decode(const std::vector<uint8_t>& b) {
  RakNet::BitStream s(b.data(), uint32_t(b.size()), true);
  return DecodeRadioCommand(s);
}

using K = RadioCommand::Kind;

// A server's "play this stream" command at full volume.
std::vector<uint8_t> StreamCommand(const std::string& url, const std::string& name) {
  return Payload().U8(3).U16(uint16_t(url.size())).Str(url).U8(100).U8(0).Name(name).bytes;
}

void Send(RadioManager& manager, const std::vector<uint8_t>& p) {
  RakNet::BitStream s(p.data(), uint32_t(p.size()), true);
  manager.OnRadioCommand(s);
}

TEST(RadioCommand, CachedStationCutAtEveryField) {
  const std::vector<uint8_t> full = Payload().U8(1).U32(42).U32(0xFFFFFFFF).U8(150).U8(3).Name("Jazz").bytes;
  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE(len);
    EXPECT_EQ(Decode({full.begin(), full.begin() + ptrdiff_t(len)}).kind, K::kIgnored);
  }
  const RadioCommand c = Decode(full);
  ASSERT_EQ(c.kind, K::kCachedFile);
  EXPECT_EQ(c.assetId, 42u);
  EXPECT_EQ(c.startMs, 4294967295000ull);  // seconds x 1000 in 64 bits
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.flags, 3);
  EXPECT_EQ(c.name, "Jazz");
}

TEST(RadioCommand, StreamCutAtEveryFieldAndUrlRules) {
  const std::string url = "https://radio.example/live";
  const std::vector<uint8_t> full = Payload().U8(3).U16(uint16_t(url.size())).Str(url).U8(60).U8(1).Name("R").bytes;
  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE(len);
    EXPECT_EQ(Decode({full.begin(), full.begin() + ptrdiff_t(len)}).kind, K::kIgnored);
  }
  EXPECT_EQ(Decode(full).kind, K::kStream);
  EXPECT_EQ(Decode(full).url, url);

  struct Case {
    std::string url;
    K kind;
  };
  const Case cases[] = {
      {"http://a/" + std::string(503, 'x'), K::kStream},   // 512 bytes
      {"http://a/" + std::string(504, 'x'), K::kIgnored},  // 513 bytes
      {"HTTP://a/", K::kStream},  // the scheme is case-blind
      {"HtTpS://a/", K::kStream},
      {"ftp://a/", K::kBadScheme},
      {"Ftp://a/", K::kBadScheme},
      {"https://good.example\\@127.0.0.1/", K::kBackslash},  // a browser reads the host as 127.0.0.1
      {"http://a/b\\c", K::kBackslash},
      {"http://a/b c", K::kBadUrlBytes},
      {"http://a/\r\nX", K::kBadUrlBytes},
      {"http://a/\x7F", K::kBadUrlBytes},
      {"http://a/\xC3", K::kBadUrlBytes},          // cut character
      {"http://a/\xC0\xAF", K::kBadUrlBytes},      // overlong
      {"http://a/\xED\xA0\x80", K::kBadUrlBytes},  // surrogate
      {"http://a/r\xC3\xA1" "dio", K::kStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto p = Payload().U8(3).U16(uint16_t(c.url.size())).Str(c.url).U8(60).U8(0).Name("").bytes;
    EXPECT_EQ(Decode(p).kind, c.kind);
  }
  EXPECT_EQ(Decode(Payload().U8(3).U16(0).U8(60).U8(0).Name("").bytes).kind, K::kIgnored);
}

// A stream's redirect hop meets the tune's rules again: every row of the
// host table, a backslash, and the player's list (a listed host skips the
// resolved-address check, nothing else does).
TEST(RadioCommand, RedirectHopsMeetTheTuneRules) {
  for (const LocalHostCase& c : kLocalHostCases) {
    bool checkAddresses = false;
    const char* why = RadioHopRefusal("http://" + std::string(c.host) + ":8000/live", "", &checkAddresses);
    EXPECT_EQ(why == nullptr, c.verdict == HostVerdict::kPublic) << c.why;
    EXPECT_TRUE(checkAddresses) << c.why;
  }
  const struct {
    const char* hop;
    const char* allowed;
    const char* why;  // "" for none
    bool checkAddresses;
  } cases[] = {
      {"https://cdn.example/live.mp3", "", "", true},
      {"https://good.example\\@127.0.0.1/", "", "contains a backslash", true},
      {"https://cdn.example/a\\b.mp3", "", "contains a backslash", true},
      {"http://192.168.1.1/live", "", "host is on the player's own machine or network", true},
      {"http://192.168.1.1/live", "LAN-radio.test, 192.168.1.1", "", false},
      {"http://lan-radio.test/live", "lan-radio.test", "", false},
      {"http://0xc0a80101/live", "192.168.1.1", "host is on the player's own machine or network", true},
  };
  for (const auto& c : cases) {
    bool checkAddresses = !c.checkAddresses;
    const char* why = RadioHopRefusal(c.hop, c.allowed, &checkAddresses);
    EXPECT_STREQ(why == nullptr ? "" : why, c.why) << c.hop;
    EXPECT_EQ(checkAddresses, c.checkAddresses) << c.hop;
  }
}

TEST(RadioCommand, StationsAndOtherSubCommands) {
  EXPECT_EQ(Decode(Payload().U8(0).bytes).kind, K::kStop);
  EXPECT_EQ(Decode(Payload().U8(2).U8(1).bytes).kind, K::kForceStation);
  EXPECT_EQ(Decode(Payload().U8(2).U8(13).bytes).station, 13);
  EXPECT_EQ(Decode(Payload().U8(2).U8(0).bytes).kind, K::kIgnored);
  EXPECT_EQ(Decode(Payload().U8(2).U8(14).bytes).kind, K::kIgnored);
  EXPECT_EQ(Decode(Payload().U8(2).bytes).kind, K::kIgnored);
  EXPECT_EQ(Decode(Payload().U8(4).bytes).kind, K::kIgnored);
  EXPECT_EQ(Decode({}).kind, K::kIgnored);
}

TEST(RadioMath, BroadcastPositionAndGain) {
  const uint64_t start = 1'700'000'000'000ull, duration = 180'000;
  EXPECT_EQ(BroadcastPositionMs(start - 5000, 0, start, duration), 0u);
  EXPECT_EQ(BroadcastPositionMs(start + duration * 5 / 2, 0, start, duration), duration / 2);
  EXPECT_EQ(BroadcastPositionMs(start + 1000, 250, start, duration), 1250u);
  EXPECT_EQ(BroadcastPositionMs(start + 1000, 0, start, 0), 0u);
  // An offset that takes the clock below zero is the start, not a wrapped time.
  EXPECT_EQ(BroadcastPositionMs(1000, -5000, 0, duration), 0u);

  EXPECT_EQ(RadioGain(100, 64), 65536u);
  EXPECT_EQ(RadioGain(50, 64), 32768u);
  EXPECT_EQ(RadioGain(100, 32), 32768u);
  EXPECT_EQ(RadioGain(0, 64), 0u);
  EXPECT_EQ(RadioGain(100, 255), 65536u);
}

// The same for a source's own abort and for the connection it reads from.
TEST(SourceCancel, RunsTheArmedAbortOnceAndAnAbortArmedAfterTheCancelAtOnce) {
  struct Way {
    const char* name;
    bool (SourceCancel::*arm)(std::function<void()>);
    void (SourceCancel::*disarm)();
  };
  for (const Way& way : {Way{"source", &SourceCancel::Arm, &SourceCancel::Disarm},
                         Way{"connection", &SourceCancel::ArmConnection, &SourceCancel::DisarmConnection}}) {
    SCOPED_TRACE(way.name);
    int aborts = 0;
    SourceCancel armedFirst;
    EXPECT_TRUE((armedFirst.*way.arm)([&] { ++aborts; }));
    armedFirst.Cancel();
    armedFirst.Cancel();
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(armedFirst.Cancelled());

    SourceCancel cancelledFirst;
    cancelledFirst.Cancel();
    // What starts late is aborted as it starts, and never again.
    EXPECT_FALSE((cancelledFirst.*way.arm)([&] { ++aborts; }));
    EXPECT_EQ(aborts, 2);
    cancelledFirst.Cancel();
    EXPECT_EQ(aborts, 2);

    SourceCancel disarmed;  // what is already gone is not touched
    (disarmed.*way.arm)([&] { ++aborts; });
    (disarmed.*way.disarm)();
    disarmed.Cancel();
    EXPECT_EQ(aborts, 2);
    EXPECT_TRUE(disarmed.Cancelled());
  }
}

// ---- spectrum

std::vector<int16_t> Sine(double hz, uint32_t rate, size_t frames, uint16_t channels = 1, double amp = 16000) {
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < channels; ++c)
      out[i * channels + c] = c == 0 ? int16_t(amp * std::sin(6.283185307179586 * hz * double(i) / rate)) : 0;
  return out;
}

TEST(RadioSpectrum, GoertzelPeaksInTheRightBand) {
  std::vector<float> v(4096);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(std::sin(6.283185307179586 * 1000.0 * double(i) / 44100.0));
  float best = 0;
  int bestBand = -1;
  for (int b = 0; b < kRadioBands; ++b) {
    const float m = GoertzelMagnitude(v.data(), v.size(), kRadioBandHz[b], 44100);
    if (m > best) best = m, bestBand = b;
  }
  EXPECT_EQ(kRadioBandHz[bestBand], 1000.0f);
  EXPECT_NEAR(best, 1.0f, 0.05f);
  EXPECT_EQ(GoertzelMagnitude(v.data(), v.size(), 8000, 16000), 0.0f);
}

TEST(RadioSpectrum, AnalyserQueuesLevelsByFrameWithAPeakFloor) {
  SpectrumAnalyser silent(44100);
  const std::vector<int16_t> zeros(4096 * 2, 0);
  silent.Feed(zeros.data(), 4096, 2);
  for (float p : silent.Peaks()) EXPECT_EQ(p, SpectrumAnalyser::kPeakFloor);

  SpectrumAnalyser a(44100);
  EXPECT_EQ(a.ChunkFrames(), 1102u);
  const auto sine = Sine(1000, 44100, 4410, 2);
  a.Feed(sine.data(), 4410, 2);
  BandArray levels{};
  // Nothing before the ring holds 1024 values.
  EXPECT_FALSE(a.PopUpTo(1101, &levels));
  ASSERT_TRUE(a.PopUpTo(2204, &levels));
  EXPECT_FLOAT_EQ(levels[4], 1.0f);  // the 1000 Hz band at its own peak
  EXPECT_LT(levels[0], 0.5f);
  EXPECT_TRUE(a.PopUpTo(4410, &levels));
  EXPECT_FALSE(a.PopUpTo(1u << 30, &levels));
  EXPECT_EQ(SpectrumAnalyser(20).ChunkFrames(), 1102u);
}

TEST(RadioSpectrum, AudiblePositionExtrapolatesAtMostAnEighthSecond) {
  AudiblePosition p;
  EXPECT_EQ(p.Update(1000, 5000, 44100), 1000u);
  EXPECT_EQ(p.Update(1000, 5010, 44100), 1000u + 441u);
  EXPECT_EQ(p.Update(1000, 6000, 44100), 1000u + 44100u / 8);
  EXPECT_EQ(p.Update(9000, 6001, 44100), 9000u);
}

// ---- the frame step

class FakeGameRadio : public GameRadio {
 public:
  std::vector<std::string> calls;
  uint8_t station = 255;
  uint8_t volumeSetting = 64;
  std::atomic<bool> inVehicle{true};
  void SetVolume(uint8_t v) override { calls.push_back("volume " + std::to_string(v)); }
  void StartStation(uint8_t s) override { calls.push_back("station " + std::to_string(s)); }
  void RadioOff() override { calls.push_back("off"); }
  uint8_t CurrentStation() override { return station; }
  uint8_t VolumeSetting() override { return volumeSetting; }
  bool LocalPlayerInVehicle() override { return inVehicle.load(); }
};

class LockedSink : public core::LineSink {
 public:
  void Line(core::LogLevel, std::string_view text) override {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.emplace_back(text);
  }
  int Count(std::string_view needle) {
    std::lock_guard<std::mutex> l(mutex_);
    int n = 0;
    for (const auto& s : lines_) n += s.find(needle) != std::string::npos;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Polls `cond` for up to 20 s of real time (a loaded machine or an emulator).
template <class F>
bool Eventually(F cond) {
  for (int i = 0; i < 20000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// What the radio's workers reach: the fakes, the clock, the log, and the
// radios themselves. Held apart from the case: a worker that a regression
// leaves behind would otherwise reach a destroyed case and crash the cases
// after it; then this world is kept for the rest of the program.
struct RadioWorld {
  FakeAudio audio;
  FakeGameRadio game;
  LockedSink sink;
  std::vector<uint8_t> reports;
  std::atomic<uint64_t> unixMs{1'700'000'100'000ull};
  std::atomic<uint32_t> tick{10'000};
  std::atomic<uint64_t> sleeps{0};
  std::string allowedHostsSetting;
  std::vector<std::unique_ptr<FakeAudio>> moreAudio;   // a case's own audio systems
  std::vector<std::unique_ptr<RadioManager>> radios;  // gone before what they use
};

// The worlds kept for workers left behind, reachable to the end: the leak
// check at exit counts only what nobody meant to keep.
std::vector<RadioWorld*>& KeptWorlds() {
  static auto* kept = new std::vector<RadioWorld*>;
  return *kept;
}

class RadioTest : public ::testing::Test {
 protected:
  RadioTest()
      : world_(new RadioWorld),
        audio(world_->audio),
        game(world_->game),
        sink(world_->sink),
        reports(world_->reports),
        unixMs(world_->unixMs),
        tick(world_->tick),
        sleeps(world_->sleeps),
        allowedHostsSetting(world_->allowedHostsSetting),
        radio(NewRadio(MakeDeps())) {}
  ~RadioTest() override {
    bool leftBehind = false;
    for (const auto& r : world_->radios) {
      r->Shutdown();
      leftBehind = leftBehind || r->WorkerLeftBehind();
    }
    if (leftBehind)
      KeptWorlds().push_back(world_);
    else
      delete world_;
  }

  // A radio of this case, stopped and freed with the case's world.
  RadioManager& NewRadio(const RadioDeps& deps) {
    world_->radios.push_back(std::make_unique<RadioManager>(deps));
    return *world_->radios.back();
  }
  FakeAudio& NewAudio() {
    world_->moreAudio.push_back(std::make_unique<FakeAudio>());
    return *world_->moreAudio.back();
  }

  RadioDeps MakeDeps() {
    RadioWorld* w = world_;
    RadioDeps d;
    d.audio = &w->audio;
    d.game = &w->game;
    d.cachedPath = [](uint32_t id) { return id == 42 ? std::string("C:\\cache\\st\xC3\xA1tion.wav") : std::string(); };
    d.sendStationReport = [w](uint8_t s) { w->reports.push_back(s); };
    d.unixMs = [w] { return w->unixMs.load(); };
    d.tickMs = [w] { return w->tick.load(); };
    // A sleep moves the fake clock and yields a little real time.
    d.sleepMs = [w](uint32_t ms) {
      w->tick.fetch_add(ms);
      w->sleeps.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    d.log = &w->sink;
    d.allowedHosts = [w] { return w->allowedHostsSetting; };
    // A stream lands where it was tuned, its response open.
    d.openStream = [](const std::string& url, const std::shared_ptr<SourceCancel>&) {
      StreamLanding l;
      l.kind = StreamLanding::Kind::kOk;
      l.url = url;
      l.body = std::make_unique<test::FakeBody>(url);
      return l;
    };
    return d;
  }

  void Command(const std::vector<uint8_t>& p) { Send(radio, p); }
  void TuneCached(uint32_t startSec, uint8_t flags, uint8_t volume = 100) {
    Command(Payload().U8(1).U32(42).U32(startSec).U8(volume).U8(flags).Name("Sync FM").bytes);
  }
  void TuneStream(const std::string& url) {
    Command(StreamCommand(url, "Live"));
  }
  // The next Tick passes its 250 ms gate.
  void TickNow() {
    tick.fetch_add(RadioManager::kTickGateMs);
    radio.Tick();
  }

  static FakeSourceScript LoopingFile(uint64_t durationMs) {
    FakeSourceScript s;
    s.format = MakePcmWaveFormat(2, 44100, 16);
    s.durationMs = durationMs;
    std::vector<uint8_t> block(4410 * 4);
    for (size_t i = 0; i + 1 < block.size(); i += 2) block[i + 1] = 0x40;
    PcmRead r;
    r.bytes = block;
    s.reads = {r, r, r};
    return s;
  }

  RadioWorld* world_;
  FakeAudio& audio;
  FakeGameRadio& game;
  LockedSink& sink;
  std::vector<uint8_t>& reports;
  std::atomic<uint64_t>& unixMs;
  std::atomic<uint32_t>& tick;
  std::atomic<uint64_t>& sleeps;
  std::string& allowedHostsSetting;
  RadioManager& radio;
};

TEST_F(RadioTest, ClaimSwitchOffAndReportRules) {
  radio.Init(true);
  EXPECT_EQ(sink.Count("RadioManager: ready (native-radio hook ON)"), 1);
  // No custom station: changes are reported, 13 included, above 13 not.
  game.station = 4;
  TickNow();
  game.station = 13;
  TickNow();
  game.station = 200;
  TickNow();
  EXPECT_EQ(reports, (std::vector<uint8_t>{4, 13}));

  // A custom station plays: the first Tick claims the station the player is on.
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = LoopingFile(60000);
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  game.station = 5;
  TickNow();
  EXPECT_EQ(radio.ClaimedStation(), 5);
  EXPECT_TRUE(radio.NativeMuted());
  EXPECT_EQ(game.calls.back(), "volume 0");
  // The gate holds the next pass back.
  game.station = 6;
  radio.Tick();
  EXPECT_EQ(reports.size(), 2u);
  // Switching away releases the station, gives the volume back and reports.
  TickNow();
  EXPECT_EQ(reports.back(), 6);
  EXPECT_EQ(game.calls.back(), "volume 64");
  EXPECT_FALSE(radio.NativeMuted());
  EXPECT_EQ(sink.Count("RadioManager: player switched station - QV stream released"), 1);
  ASSERT_TRUE(Eventually([&] { return !radio.StreamActive(); }));

  // Turning the radio off releases a claimed station.
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  game.station = 7;
  TickNow();
  game.station = 13;
  TickNow();
  EXPECT_EQ(reports.back(), 13);
  EXPECT_EQ(sink.Count("RadioManager: player turned the radio OFF - QV stream released"), 1);
  ASSERT_TRUE(Eventually([&] { return !radio.StreamActive(); }));

  // Leaving the vehicle gives a muted radio its volume back.
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  game.station = 8;
  TickNow();
  EXPECT_TRUE(radio.NativeMuted());
  game.inVehicle = false;
  TickNow();
  EXPECT_FALSE(radio.NativeMuted());
  radio.Shutdown();
}

TEST_F(RadioTest, ForcedStationsAreAppliedInAVehicle) {
  radio.Init(true);
  Command(Payload().U8(2).U8(13).bytes);
  game.inVehicle = false;
  TickNow();
  EXPECT_TRUE(game.calls.empty());
  game.inVehicle = true;
  radio.Tick();
  Command(Payload().U8(2).U8(3).bytes);
  radio.Tick();
  EXPECT_EQ(game.calls, (std::vector<std::string>{"off", "station 3"}));
  EXPECT_EQ(radio.ForcedStation(), -1);
  // The forced station is the last one seen: no report for it.
  game.station = 3;
  TickNow();
  EXPECT_TRUE(reports.empty());
}

TEST_F(RadioTest, WithoutTheNativeHookNothingIsMutedReportedOrForced) {
  radio.Init(false);
  EXPECT_EQ(sink.Count("RadioManager: ready"), 1);
  Command(Payload().U8(2).U8(3).bytes);
  EXPECT_EQ(sink.Count("RadioManager: native station force ignored (radio_native_hook=0)"), 1);
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = LoopingFile(60000);
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  game.station = 5;
  TickNow();
  game.station = 13;
  TickNow();
  EXPECT_TRUE(game.calls.empty());
  EXPECT_TRUE(reports.empty());
  radio.Shutdown();
}

TEST_F(RadioTest, UncachedStationIsRefusedAndTheCurrentOneGoesOn) {
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = LoopingFile(60000);
  radio.Init(true);
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  const uint64_t opened = audio.Locked([&] { return audio.opened.size(); });
  Command(Payload().U8(1).U32(7).U32(0).U8(100).U8(0).Name("x").bytes);
  EXPECT_EQ(sink.Count("RadioManager: RadioSet ignored - asset 7 not cached yet"), 1);
  EXPECT_TRUE(radio.StreamActive());
  EXPECT_EQ(audio.Locked([&] { return audio.opened.size(); }), opened);
  TuneStream("FTP://x/");
  EXPECT_EQ(sink.Count("RadioManager: stream tune ignored - URL is not http(s)"), 1);
  TuneStream("https://good.example\\@127.0.0.1/");
  EXPECT_EQ(sink.Count("RadioManager: stream tune ignored - URL contains a backslash"), 1);
  TuneStream("http://x/a b");
  EXPECT_EQ(sink.Count("URL holds control bytes, spaces or invalid UTF-8"), 1);
  // The player's own machine and network, in any spelling, unless the player names the host.
  for (const char* url : {"http://192.168.1.1/live", "https://0x7f000001/", "http://[::ffff:10.0.0.1]:8000/",
                          "http://localhost:8000/", "http://169.254.169.254/"})
    TuneStream(url);
  EXPECT_EQ(sink.Count("RadioManager: stream tune ignored - host is on the player's own machine or network"), 5);
  TuneStream("http://256.1.1.1/");
  EXPECT_EQ(sink.Count("RadioManager: stream tune ignored - host is not a valid address"), 1);
  EXPECT_TRUE(radio.StreamActive());
  radio.Shutdown();
  EXPECT_FALSE(radio.StreamActive());
}

TEST_F(RadioTest, AStreamOnThePlayersOwnNetworkNeedsItsHostNamedExactly) {
  radio.Init(true);
  allowedHostsSetting = "example.com, 192.168.1.1";
  TuneStream("http://0xc0a80101/live");
  EXPECT_EQ(sink.Count("RadioManager: stream tune ignored - host is on the player's own machine or network"), 1);
  TuneStream("http://192.168.1.1/live");
  EXPECT_EQ(sink.Count("RadioManager: tune command received"), 1);
  radio.Shutdown();
}

// The rule's whole table through the tune: only the public rows are tuned.
TEST_F(RadioTest, EveryRowOfTheHostTableThroughTheTune) {
  for (const LocalHostCase& c : kLocalHostCases) {
    const int before = sink.Count("RadioManager: tune command received");
    TuneStream("http://" + std::string(c.host) + ":8000/live");
    EXPECT_EQ(sink.Count("RadioManager: tune command received") - before, c.verdict == HostVerdict::kPublic ? 1 : 0)
        << c.why;
  }
}

// A stream's redirects are followed by the resolver before the media stack
// sees anything: a refused hop stops the station for good (no retry), and
// the media stack opens only the URL the resolver landed on.
TEST_F(RadioTest, StreamRedirectsAreResolvedAndCheckedBeforeTheMediaStackOpens) {
  std::atomic<int> resolved{0};
  RadioDeps deps = MakeDeps();
  deps.openStream = [&](const std::string& url, const std::shared_ptr<SourceCancel>&) {
    resolved.fetch_add(1);
    StreamLanding l;
    if (url == "http://public.example/to-router") {
      l.kind = StreamLanding::Kind::kRefused;
      l.why = "'192.168.1.1': host is on the player's own machine or network";
    } else if (url == "http://public.example/moved") {
      l.kind = StreamLanding::Kind::kOk;
      l.url = "https://cdn.example/live.mp3";
      l.body = std::make_unique<test::FakeBody>(l.url);
    }
    return l;
  };
  FakeSourceScript live = LoopingFile(0);
  audio.sources[u"https://cdn.example/live.mp3"] = live;
  RadioManager manager(deps);
  manager.Init(true);
  {
    const std::string url = "http://public.example/to-router";
    const auto p = StreamCommand(url, "Live");
    Send(manager, p);
  }
  ASSERT_TRUE(Eventually([&] {
    return sink.Count("RadioManager: stream refused - '192.168.1.1': host is on the player's own machine or network") == 1;
  }));
  // The worker's fake clock moves past two retry intervals.
  const uint32_t before = tick.load();
  ASSERT_TRUE(Eventually([&] { return tick.load() - before > 2 * kStreamRetryLongestMs; }));
  EXPECT_EQ(resolved.load(), 1) << "a refused stream is not tried again";
  EXPECT_TRUE(audio.Locked([&] { return audio.opened.empty(); })) << "the media stack never saw it";

  {
    const std::string url = "http://public.example/moved";
    const auto p = StreamCommand(url, "Live");
    Send(manager, p);
  }
  ASSERT_TRUE(Eventually([&] { return manager.StreamActive(); }));
  const std::vector<std::u16string> opened = audio.Locked([&] { return audio.opened; });
  ASSERT_FALSE(opened.empty());
  for (const std::u16string& url : opened) EXPECT_TRUE(url == u"https://cdn.example/live.mp3");
  EXPECT_TRUE(audio.Locked([&] { return audio.urlOpens.empty(); })) << "the decoder was handed a URL to fetch";
  manager.Shutdown();
}

// The decoder reads the response our own client opened and checked, and is
// handed nothing it could request itself: the device plays the very bytes
// the server sent to the plug-in's request.
TEST_F(RadioTest, AStreamPlaysTheBytesOfOurOwnCheckedConnection) {
  test::ScopedCheckpointPort checkpoint(47200);
  std::string pcm(8192, '\0');
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = char(i * 7 + 1);
  std::atomic<int> requests{0};
  RadioDeps deps = MakeDeps();
  deps.openStream = [&](const std::string& url, const std::shared_ptr<SourceCancel>& cancel) {
    requests.fetch_add(1);
    auto wire = std::make_unique<test::ScriptedTransport>();
    wire->addresses = {test::V4(93, 184, 216, 34)};
    wire->statuses = {302, 200};
    wire->locations = {"https://cdn.example/live.pcm"};
    wire->chunks = {{4096, pcm.substr(0, 4096)}, {4096, pcm.substr(4096)}};
    return OpenStream(std::move(wire), url, "", cancel);
  };
  FakeSourceScript s;
  s.format = MakePcmWaveFormat(1, 8000, 16);
  s.readsFromBody = true;
  audio.sources[u"https://cdn.example/live.pcm"] = s;
  RadioManager& manager = NewRadio(deps);
  manager.Init(true);
  const std::string url = "http://public.example/live";
  const auto p = StreamCommand(url, "Live");
  Send(manager, p);
  ASSERT_TRUE(Eventually([&] { return audio.Locked([&] { return !audio.devices.empty() && audio.devices[0]->writes >= 2; }); }));
  manager.Shutdown();
  audio.Locked([&] {
    const auto& slots = audio.devices[0]->slots;
    std::string played(slots[0].bytes.begin(), slots[0].bytes.end());
    played.append(slots[1].bytes.begin(), slots[1].bytes.end());
    EXPECT_TRUE(played == pcm) << "the device did not play the response's bytes";
    EXPECT_TRUE(audio.urlOpens.empty()) << "the decoder was handed a URL to fetch";
    EXPECT_EQ(audio.streamOpens.at(0), u"https://cdn.example/live.pcm");
    return 0;
  });
  EXPECT_GE(sink.Count("RadioManager: playing 'Live' (live stream, vol 100%)"), 1);
  EXPECT_GE(requests.load(), 1);
}

// A walk that failed on the network, or a landing without a response, is
// tried again after the retry wait, and nothing is handed to the media stack
// meanwhile.
TEST_F(RadioTest, AStreamWhoseWalkFailedIsTriedAgainAndNothingOpens) {
  for (const bool okWithoutBody : {false, true}) {
    SCOPED_TRACE(okWithoutBody ? "an ok landing without a response" : "a failed walk");
    auto resolved = std::make_shared<std::atomic<int>>(0);
    RadioDeps deps = MakeDeps();
    FakeAudio& net = NewAudio();
    deps.audio = &net;
    deps.openStream = [resolved, okWithoutBody](const std::string& url, const std::shared_ptr<SourceCancel>&) {
      resolved->fetch_add(1);
      StreamLanding l;
      l.kind = okWithoutBody ? StreamLanding::Kind::kOk : StreamLanding::Kind::kFailed;
      l.url = url;
      l.why = "request failed (host unreachable / TLS / timeout)";
      return l;
    };
    sink.Clear();
    RadioManager& manager = NewRadio(deps);
    manager.Init(true);
    const std::string url = "http://public.example/live";
    const auto p = StreamCommand(url, "Live");
    Send(manager, p);
    EXPECT_TRUE(Eventually([&] { return resolved->load() >= 3; }));
    manager.Shutdown();
    EXPECT_EQ(sink.Count("RadioManager: cannot open stream URL (retrying) - request failed (host unreachable / TLS / timeout)"),
              std::min(resolved->load(), 3));
    EXPECT_TRUE(net.Locked([&] { return net.opened.empty(); })) << "the media stack was handed nothing";
    EXPECT_FALSE(manager.StreamActive());
  }
}

// A new command, a release or Shutdown cancels the station's connect at
// once: no frame step passes, nothing waits out the connect's time.
TEST_F(RadioTest, ACommandOrShutdownCancelsTheStationsConnect) {
  enum class Way { kStop, kRetune, kRelease, kShutdown };
  for (const Way way : {Way::kStop, Way::kRetune, Way::kRelease, Way::kShutdown}) {
    SCOPED_TRACE(int(way));
    struct Connect {
      std::atomic<int> connecting{0}, cancelled{0}, calls{0};
    };
    auto connect = std::make_shared<Connect>();
    RadioDeps deps = MakeDeps();
    deps.openStream = [connect](const std::string& url, const std::shared_ptr<SourceCancel>& cancel) {
      StreamLanding l;
      if (connect->calls.fetch_add(1) != 0) return l;  // the retune's own connect fails at once
      connect->connecting.fetch_add(1);
      while (!cancel->Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      connect->connecting.fetch_sub(1);
      connect->cancelled.fetch_add(1);
      l.why = "cancelled";
      (void)url;
      return l;
    };
    sink.Clear();
    RadioManager& manager = NewRadio(deps);
    manager.Init(true);
    const std::string url = "http://public.example/live";
    const auto p = StreamCommand(url, "Live");
    Send(manager, p);
    ASSERT_TRUE(Eventually([&] { return connect->connecting.load() == 1; }));
    if (way == Way::kStop) {
      Send(manager, Payload().U8(0).bytes);
    } else if (way == Way::kRetune) {
      Send(manager, p);
    } else if (way == Way::kRelease) {
      manager.ReleaseStream();
    } else {
      manager.Shutdown();
      EXPECT_FALSE(manager.WorkerLeftBehind()) << "Shutdown left the connect running";
    }
    EXPECT_TRUE(Eventually([&] { return connect->cancelled.load() == 1; }));
    if (way == Way::kRetune) {
      EXPECT_TRUE(Eventually([&] { return connect->calls.load() >= 2; })) << "the new tune never connected";
    }
    manager.Shutdown();
    EXPECT_FALSE(manager.WorkerLeftBehind());
    EXPECT_EQ(sink.Count("did not open within"), 0);
    EXPECT_EQ(sink.Count("cannot open stream URL (retrying) - cancelled"), 0) << "a cancel for a newer command is no failure";
  }
}

// A response still bringing bytes is no stall, however long its open takes
// (a file downloaded whole as the decoder reads its index at the end); one
// that brings none for the connect's time is cancelled.
TEST_F(RadioTest, AnOpenStillBringingBytesIsNotCancelled) {
  // One 1000-byte step each time the case lets one through; a cancel ends it.
  struct Gate {
    std::atomic<int> allowed{0}, taken{0};
    std::atomic<bool> aborted{false};
  };
  class GatedBody : public StreamBody {
   public:
    GatedBody(std::shared_ptr<Gate> gate, std::shared_ptr<SourceCancel> cancel) : gate_(std::move(gate)) {
      std::shared_ptr<Gate> g = gate_;
      cancel->ArmConnection([g] { g->aborted = true; });
    }
    bool Read(uint8_t* out, uint32_t size, uint32_t* got) override {
      *got = 0;
      while (gate_->taken.load() >= gate_->allowed.load()) {
        if (gate_->aborted.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      gate_->taken.fetch_add(1);
      *got = std::min<uint32_t>(size, 1000);
      std::fill(out, out + *got, uint8_t(1));
      return true;
    }
    int64_t Length() const override { return 100000; }
    const std::string& ContentType() const override { return text_; }
    const std::string& Url() const override { return url_; }

   private:
    std::shared_ptr<Gate> gate_;
    std::string text_, url_ = "http://public.example/file.m4a";
  };
  auto gate = std::make_shared<Gate>();
  RadioDeps deps = MakeDeps();
  deps.openStream = [gate](const std::string& url, const std::shared_ptr<SourceCancel>& cancel) {
    StreamLanding l;
    l.kind = StreamLanding::Kind::kOk;
    l.url = url;
    l.body = std::make_unique<GatedBody>(gate, cancel);
    return l;
  };
  FakeSourceScript file;
  file.format = MakePcmWaveFormat(1, 8000, 16);
  file.readsFromBody = true;
  file.indexBytes = 500;  // the open reads the whole body first
  audio.sources[u"http://public.example/file.m4a"] = file;
  RadioManager& manager = NewRadio(deps);
  manager.Init(true);
  const std::string url = "http://public.example/file.m4a";
  const auto p = StreamCommand(url, "File");
  Send(manager, p);
  for (int step = 1; step <= 5; ++step) {
    gate->allowed = step;
    ASSERT_TRUE(Eventually([&] { return gate->taken.load() == step; }));
    tick.fetch_add(RadioManager::kConnectTimeoutMs / 2 + 1);
    manager.Tick();
  }
  EXPECT_EQ(sink.Count("did not open within"), 0) << "an open bringing bytes was cancelled";
  tick.fetch_add(RadioManager::kConnectTimeoutMs);
  manager.Tick();
  EXPECT_EQ(sink.Count("RadioManager: station did not open within 10 s - cancelled"), 1);
  EXPECT_TRUE(Eventually([&] { return gate->aborted.load(); }));
  manager.Shutdown();
}

// One stall, one line, however many frames pass while the stalled call
// ignores the cancel.
TEST_F(RadioTest, AStallIsLoggedOncePerStall) {
  audio.openStalls = true;
  audio.deaf = true;
  static RadioManager* stalled = nullptr;  // may outlive the test if its worker is left behind
  stalled = new RadioManager(MakeDeps());
  stalled->Init(true);
  const std::string url = "http://radio.invalid/live";
  const auto p = StreamCommand(url, "Live");
  Send(*stalled, p);
  ASSERT_TRUE(Eventually([&] { return audio.waiting.load() == 1; }));
  tick.fetch_add(RadioManager::kConnectTimeoutMs);
  for (int frame = 0; frame < 50; ++frame) {
    tick.fetch_add(16);
    stalled->Tick();
  }
  EXPECT_EQ(sink.Count("RadioManager: station did not open within 10 s - cancelled"), 1);
  audio.released = true;
  stalled->Shutdown();
  if (!stalled->WorkerLeftBehind()) {
    delete stalled;
    stalled = nullptr;
  }
}

TEST_F(RadioTest, RefusalsFromAFloodingServerAreRateLimited) {
  for (int i = 0; i < 250; ++i) TuneStream("ftp://x/");
  // The first ten, then the 100th and the 200th.
  EXPECT_EQ(sink.Count("URL is not http(s)"), 12);
}

TEST_F(RadioTest, LoopingFilePlaysFromTheBroadcastPointAndStopsOnCommand) {
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = LoopingFile(60000);
  radio.Init(true);
  // Started 100 s ago on a 60 s loop: 40 s in.
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  ASSERT_TRUE(Eventually([&] { return audio.Locked([&] { return audio.seeks.size() >= 2; }); }));
  EXPECT_EQ(audio.Locked([&] { return audio.seeks[0]; }), 40000u);
  EXPECT_EQ(audio.Locked([&] { return audio.opened[0]; }), u"C:\\cache\\st\u00E1tion.wav");
  // Levels are published once the device reports the position past them.
  auto dev = audio.LastDevice();
  audio.Locked([&] { return dev->position = 1u << 30; });
  EXPECT_EQ(sink.Count("RadioManager: playing 'Sync FM' (60000 ms, looping, synced, vol 100%)"), 1);
  Command(Payload().U8(0).bytes);
  ASSERT_TRUE(Eventually([&] { return !radio.StreamActive(); }));
  ASSERT_TRUE(Eventually([&] { return audio.Locked([&] { return !dev->open; }); }));
  for (float level : radio.BandLevels()) EXPECT_EQ(level, 0.0f);
  // Every prepared slot was unprepared before the device closed.
  audio.Locked([&] {
    for (auto& sl : dev->slots) EXPECT_FALSE(sl.prepared);
    return 0;
  });
  radio.Shutdown();
}

TEST_F(RadioTest, LoopJoinsWhereTheQueuedAudioEnds) {
  FakeSourceScript s = LoopingFile(60000);
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = s;
  radio.Init(true);
  TuneCached(uint32_t(unixMs.load() / 1000), 0);  // starts now: position 0
  // Three blocks of 4410 frames written, none played: the loop re-seeks 300 ms on.
  ASSERT_TRUE(Eventually([&] { return audio.Locked([&] { return audio.seeks.size() >= 2; }); }));
  EXPECT_EQ(audio.Locked([&] { return audio.seeks[1]; }), 300u);
  radio.Shutdown();
}

TEST_F(RadioTest, ReenteringAVehicleResumesAtTheBroadcastPoint) {
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = LoopingFile(60000);
  radio.Init(true);
  TuneCached(1'700'000'000, kRadioInVehicleOnly);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  auto dev = audio.LastDevice();
  game.inVehicle = false;
  radio.Tick();
  ASSERT_TRUE(Eventually([&] {
    return audio.Locked([&] { return std::count(dev->events.begin(), dev->events.end(), "pause") == 1; });
  }));
  unixMs.fetch_add(5000);
  const size_t seeksBefore = audio.Locked([&] { return audio.seeks.size(); });
  game.inVehicle = true;
  radio.Tick();
  ASSERT_TRUE(Eventually([&] {
    return audio.Locked([&] { return std::count(dev->events.begin(), dev->events.end(), "restart") == 1; });
  }));
  audio.Locked([&] {
    EXPECT_EQ(audio.seeks[seeksBefore], 45000u);
    auto reset = std::find(dev->events.rbegin(), dev->events.rend(), "reset");
    auto restart = std::find(dev->events.rbegin(), dev->events.rend(), "restart");
    EXPECT_TRUE(reset != dev->events.rend() && restart < reset);  // reset, then restart
    return 0;
  });
  radio.Shutdown();
}

// A stream that cannot be opened is tried again, each failure in a row
// waiting twice as long up to a minute, and logged on the 1st, 2nd and 3rd
// failures, then every 20th; one that played and stopped is tried again
// after the first wait each time.
TEST_F(RadioTest, StreamRetriesBackOffWhileTheyFailAndAreLoggedOnSchedule) {
  for (const bool plays : {false, true}) {
    SCOPED_TRACE(plays ? "plays, then ends" : "never opens");
    struct Opens {
      std::mutex m;
      std::vector<uint32_t> at;  // the fake clock at each connect
    };
    auto opens = std::make_shared<Opens>();
    RadioWorld* w = world_;
    FakeAudio& net = NewAudio();
    if (plays) net.sources[u"http://radio.invalid/live"] = LoopingFile(0);
    RadioDeps deps = MakeDeps();
    deps.audio = &net;
    deps.sleepMs = [w](uint32_t ms) {  // a minute's wait costs no real time
      w->tick.fetch_add(ms);
      std::this_thread::yield();
    };
    const auto land = deps.openStream;
    deps.openStream = [opens, w, land](const std::string& url, const std::shared_ptr<SourceCancel>& cancel) {
      {
        std::lock_guard<std::mutex> l(opens->m);
        opens->at.push_back(w->tick.load());
      }
      return land(url, cancel);
    };
    sink.Clear();
    RadioManager& manager = NewRadio(deps);
    manager.Init(true);
    const std::string url = "http://radio.invalid/live";
    const auto p = StreamCommand(url, "Live");
    Send(manager, p);
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> l(opens->m);
      return opens->at.size() >= 21;
    }));
    manager.Shutdown();
    std::lock_guard<std::mutex> l(opens->m);
    ASSERT_GE(opens->at.size(), 8u);
    const std::vector<uint32_t> failing = {3000, 6000, 12000, 24000, 48000, 60000, 60000};
    for (size_t i = 0; i < failing.size(); ++i)
      EXPECT_EQ(opens->at[i + 1] - opens->at[i], plays ? 3000u : failing[i]) << "wait before connect " << i + 2;
    if (!plays) {
      EXPECT_EQ(sink.Count("RadioManager: cannot open stream URL (retrying)"), opens->at.size() >= 40 ? 5 : 4);
    }
  }
}

// A station that is a finite file with its index at the end: the decoder
// reads the end first, then plays from the start. It plays through from the
// one response, which is not fetched again when it ends.
TEST_F(RadioTest, AFileWithItsIndexAtTheEndPlaysThroughAndIsFetchedOnce) {
  test::ScopedCheckpointPort checkpoint(47201);
  constexpr size_t kFile = 3 * 1024 * 1024 + 4096;  // past what a live stream's window keeps
  std::string bytes(kFile, '\0');
  for (size_t i = 0; i < kFile; ++i) bytes[i] = char((i * 131) ^ (i >> 11));
  auto requests = std::make_shared<std::atomic<int>>(0);
  RadioDeps deps = MakeDeps();
  deps.openStream = [requests, bytes](const std::string& url, const std::shared_ptr<SourceCancel>& cancel) {
    requests->fetch_add(1);
    auto wire = std::make_unique<test::ScriptedTransport>();
    wire->addresses = {test::V4(93, 184, 216, 34)};
    wire->contentLength = int64_t(bytes.size());
    wire->contentType = "audio/mp4";
    for (size_t at = 0; at < bytes.size(); at += 65536)
      wire->chunks.push_back({uint32_t(std::min<size_t>(65536, bytes.size() - at)), bytes.substr(at, 65536)});
    return OpenStream(std::move(wire), url, "", cancel);
  };
  FakeSourceScript file;
  file.format = MakePcmWaveFormat(1, 8000, 16);
  file.readsFromBody = true;
  file.indexBytes = 8192;
  audio.sources[u"http://public.example/song.m4a"] = file;
  RadioManager& manager = NewRadio(deps);
  manager.Init(true);
  const std::string url = "http://public.example/song.m4a";
  const auto p = StreamCommand(url, "Song");
  Send(manager, p);
  ASSERT_TRUE(Eventually([&] { return sink.Count("RadioManager: stream ended - a file read to its end is not fetched again") == 1; }));
  const uint32_t ended = tick.load();
  ASSERT_TRUE(Eventually([&] { return tick.load() - ended > 2 * kStreamRetryLongestMs; }));
  manager.Shutdown();
  EXPECT_EQ(requests->load(), 1) << "the file was fetched again";
  audio.Locked([&] {
    EXPECT_EQ(audio.devices.size(), 1u);
    EXPECT_TRUE(audio.devices.at(0)->played == bytes) << "played " << audio.devices.at(0)->played.size() << " of "
                                                       << bytes.size() << " bytes";
    return 0;
  });
}

TEST_F(RadioTest, FileOpenFailureIsNotRetried) {
  radio.Init(true);
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return sink.Count("RadioManager: cannot open station audio file") == 1; }));
  const uint64_t at = sleeps.load();
  ASSERT_TRUE(Eventually([&] { return sleeps.load() > at + 100; }));
  EXPECT_EQ(audio.Locked([&] { return audio.opened.size(); }), 1u);
  radio.Shutdown();
}

TEST_F(RadioTest, OneShotDrainIsLimited) {
  FakeSourceScript s = LoopingFile(60000);
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = s;
  // The driver never reports the buffers done.
  audio.completeOnWrite = false;
  radio.Init(true);
  TuneCached(0, kRadioOneShot);
  ASSERT_TRUE(Eventually([&] {
    return sink.Count("RadioManager: one-shot playout did not finish within 6 s - closing anyway") == 1;
  }));
  ASSERT_TRUE(Eventually([&] { return !radio.StreamActive(); }));
  EXPECT_EQ(audio.LastDevice()->writes, 3);
  // One-shot plays from the start: no broadcast seek.
  EXPECT_TRUE(audio.Locked([&] { return audio.seeks.empty(); }));
  radio.Shutdown();
}

TEST_F(RadioTest, OneShotEndsAfterItsFile) {
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = LoopingFile(60000);
  radio.Init(true);
  TuneCached(0, kRadioOneShot);
  ASSERT_TRUE(Eventually([&] { return audio.LastDevice() && !audio.LastDevice()->open; }));
  EXPECT_EQ(sink.Count("one-shot from the start"), 1);
  EXPECT_EQ(sink.Count("did not finish within 6 s"), 0);
  EXPECT_EQ(audio.LastDevice()->writes, 3);
  radio.Shutdown();
}

TEST_F(RadioTest, ShutdownWhilePlayingJoinsTheWorker) {
  FakeSourceScript s = LoopingFile(60000);
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = s;
  radio.Init(true);
  TuneCached(1'700'000'000, 0);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  radio.Shutdown();  // returns only once the worker is joined
  EXPECT_FALSE(radio.Running());
  EXPECT_FALSE(radio.StreamActive());
  EXPECT_FALSE(audio.LastDevice()->open);
  EXPECT_EQ(audio.Locked([&] { return audio.shutdowns; }), 1);
  radio.Shutdown();  // a second one is harmless
}

// A stand-in network source that never answers: first the connect, then the
// reads. Shutdown cancels what the worker waits on and joins it within 1 s.
TEST_F(RadioTest, ShutdownReturnsWithinASecondWhileTheStreamNeverAnswers) {
  const std::u16string url = u"http://radio.invalid/live";
  for (const bool stallAtOpen : {true, false}) {
    SCOPED_TRACE(stallAtOpen ? "connect" : "read");
    FakeAudio& net = NewAudio();
    net.openStalls = stallAtOpen;
    FakeSourceScript s = LoopingFile(0);
    s.readsStall = true;
    net.sources[url] = s;
    RadioDeps deps = MakeDeps();
    deps.audio = &net;
    RadioManager& manager = NewRadio(deps);
    manager.Init(true);
    const std::vector<uint8_t> p =
        StreamCommand("http://radio.invalid/live", "Live");
    Send(manager, p);
    ASSERT_TRUE(Eventually([&] { return net.waiting.load() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    manager.Shutdown();
    // Within a second by the product's own wait: the worker ended inside it,
    // else it would be left behind. The wall clock only guards the run.
    EXPECT_LE(RadioManager::kShutdownWaitMs, 1000u);
    EXPECT_FALSE(manager.WorkerLeftBehind());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(net.waiting.load(), 0);
    EXPECT_EQ(net.Locked([&] { return net.shutdowns; }), 1);  // the worker ran to its end
  }
}

// A worker stuck in a call that ignores the cancel is left behind: Shutdown
// still returns in time, and no second worker is started beside it.
TEST_F(RadioTest, AWorkerThatCannotBeStoppedIsLeftBehind) {
  audio.openStalls = true;
  audio.deaf = true;
  // Its world outlives the worker it leaves behind (a process-wide instance never goes).
  RadioManager* leftBehind = &NewRadio(MakeDeps());
  leftBehind->Init(true);
  const std::vector<uint8_t> p =
      StreamCommand("http://radio.invalid/live", "Live");
  Send(*leftBehind, p);
  ASSERT_TRUE(Eventually([&] { return audio.waiting.load() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  leftBehind->Shutdown();
  // In time by the product's own wait (then the worker is left behind); the wall clock only guards the run.
  EXPECT_LE(RadioManager::kShutdownWaitMs, 1000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(leftBehind->WorkerLeftBehind());
  EXPECT_EQ(sink.Count("RadioManager: the decoder thread did not stop within 1 s - left behind so the game can exit"), 1);
  leftBehind->Init(true);
  EXPECT_FALSE(leftBehind->Running());
  EXPECT_EQ(sink.Count("RadioManager: not restarted - the last decoder thread never stopped"), 1);
  // The call comes back at last: the worker ends by itself, touching nothing the test owns after.
  audio.released = true;
  ASSERT_TRUE(Eventually([&] { return audio.Locked([&] { return audio.shutdowns; }) == 1; }));
}

TEST_F(RadioTest, AConnectOrReadPastItsTimeIsCancelledAndTheStreamTriedAgain) {
  const std::u16string url = u"http://radio.invalid/live";
  audio.openStalls = true;
  FakeSourceScript s = LoopingFile(0);
  s.readsStall = true;
  audio.sources[url] = s;
  radio.Init(true);
  TuneStream("http://radio.invalid/live");
  ASSERT_TRUE(Eventually([&] { return audio.waiting.load() == 1; }));
  tick.fetch_add(RadioManager::kConnectTimeoutMs - 1);
  radio.Tick();
  EXPECT_EQ(sink.Count("did not open within"), 0);
  tick.fetch_add(1);
  radio.Tick();
  audio.openStalls = false;  // the retry connects; its reads never come
  EXPECT_EQ(sink.Count("RadioManager: station did not open within 10 s - cancelled"), 1);
  ASSERT_TRUE(Eventually([&] { return sink.Count("RadioManager: cannot open stream URL (retrying)") == 1; }));

  ASSERT_TRUE(Eventually([&] { return radio.StreamActive() && audio.waiting.load() == 1; }));
  tick.fetch_add(RadioManager::kReadTimeoutMs);
  radio.Tick();
  EXPECT_EQ(sink.Count("RadioManager: station sent no audio for 10 s - cancelled"), 1);
  ASSERT_TRUE(Eventually([&] { return audio.Locked([&] { return audio.opened.size(); }) >= 3; }));  // tried again
  radio.Shutdown();
  EXPECT_FALSE(radio.WorkerLeftBehind());
}

TEST_F(RadioTest, GainScalesSixteenBitOutput) {
  FakeSourceScript s;
  s.format = MakePcmWaveFormat(1, 8000, 16);
  s.durationMs = 1000;
  PcmRead r;
  r.bytes = {0x00, 0x40, 0x00, 0xC0};  // 16384, -16384
  s.reads = {r};
  audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = s;
  game.volumeSetting = 32;
  radio.Init(true);
  TuneCached(0, kRadioOneShot, 100);
  ASSERT_TRUE(Eventually([&] { return audio.LastDevice() && !audio.LastDevice()->open; }));
  EXPECT_EQ(audio.LastDevice()->slots[0].bytes, (std::vector<uint8_t>{0x00, 0x20, 0x00, 0xE0}));
  radio.Shutdown();
}

// Media Foundation that will not start, and a system that has none: each says
// so once, and requests are still taken but nothing plays.
TEST_F(RadioTest, MediaFoundationDownTakesRequestsButPlaysNothing) {
  struct Case {
    bool available;
    const char* line;
  };
  const Case cases[] = {
      {true, "RadioManager: MFStartup failed - radio disabled"},
      {false, "RadioManager: Media Foundation unavailable on this system - radio disabled"},
  };
  for (const Case& c : cases) {
    sink.Clear();
    audio.available = c.available;
    audio.startupOk = false;
    audio.sources[u"C:\\cache\\st\u00E1tion.wav"] = LoopingFile(60000);
    radio.Init(true);
    TuneCached(0, 0);
    ASSERT_TRUE(Eventually([&] { return sink.Count(c.line) == 1; })) << c.line;
    const uint64_t at = sleeps.load();
    ASSERT_TRUE(Eventually([&] { return sleeps.load() > at + 3; }));
    TuneCached(0, 0);
    ASSERT_TRUE(Eventually([&] { return sleeps.load() > at + 6; }));
    EXPECT_TRUE(audio.Locked([&] { return audio.opened.empty(); })) << c.line;
    radio.Shutdown();
    EXPECT_EQ(sink.Count("radio disabled"), 1) << "said once: " << c.line;
    EXPECT_EQ(audio.shutdowns, 0);
  }
}

// ---- the game's radio through its routines

TEST(GameRadioRoutines, ArgumentsAndTheVolumeFault) {
  namespace L = radio_layout;
  test::FakeGameRoutine volume(L::kSetRadioVolume);
  test::FakeGameRoutine start(L::kStartRadio);
  test::FakeGameRoutine stop(L::kStopRadio);
  test::FakeGameRoutine current(L::kCurrentStation);
  current.Returns(uint8_t(7));
  GameRadio& radio = TheGameRadio();
  radio.SetVolume(33);
  radio.StartStation(4);
  radio.RadioOff();
  EXPECT_EQ(radio.CurrentStation(), 7);
  EXPECT_EQ(volume.Calls()[0], std::make_tuple(L::kAudioEngine, 33u));
  EXPECT_EQ(start.Calls()[0], std::make_tuple(L::kAudioEngine, 4, 0));
  EXPECT_EQ(stop.Calls()[0], std::make_tuple(L::kAudioEngine, 0, 0));
  EXPECT_EQ(current.Calls()[0], std::make_tuple(L::kRadioTrackManager));

  test::SimMemory mem;
  test::ScopedMemBinding bind(mem);
  mem.Map(L::kRadioVolumeSetting & ~0xFFFu, 0x1000);
  const uint8_t half = 32;
  mem.Write(L::kRadioVolumeSetting, &half, 1);
  EXPECT_EQ(radio.VolumeSetting(), 32);
  mem.InjectFault(L::kRadioVolumeSetting);
  EXPECT_EQ(radio.VolumeSetting(), 64);
}

}  // namespace
}  // namespace qv::render
