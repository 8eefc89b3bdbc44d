// The audio seam on the real Media Foundation and waveOut (Wine decodes WAV
// through GStreamer and plays on ALSA's null device): a WAV the test writes,
// the hit sound over it, and the radio worker looping it.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_get.h"
#include "platform/utf.h"
#include "render/audio/audio_system.h"
#include "render/audio/hit_sound.h"
#include "render/audio/http_byte_stream.h"
#include "render/audio/radio_manager.h"
#include "render/audio/radio_stream_client.h"
#include "render/audio/wave_format.h"
#include "support/loopback_server.h"
#include "support/time_scale.h"
#include "wire/bitstream.h"

namespace qv::render {
namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = 4000;  // half a second

std::vector<int16_t> SineSamples() {
  std::vector<int16_t> s(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) s[i] = int16_t(10000 * std::sin(6.283185307179586 * 500.0 * i / kRate));
  return s;
}

void Put(std::string& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(char(v >> (8 * i)));
}

// A mono 16-bit WAV of `frames` frames of the sine.
std::string SineWav(uint32_t frames = kFrames) {
  std::string wav = "RIFF";
  Put(wav, 36 + frames * 2, 4);
  wav += "WAVEfmt ";
  Put(wav, 16, 4);
  Put(wav, 1, 2);
  Put(wav, 1, 2);
  Put(wav, kRate, 4);
  Put(wav, kRate * 2, 4);
  Put(wav, 2, 2);
  Put(wav, 16, 2);
  wav += "data";
  Put(wav, frames * 2, 4);
  const std::vector<int16_t> samples = SineSamples();
  for (uint32_t i = 0; i < frames; ++i) Put(wav, uint16_t(samples[i % kFrames]), 2);
  return wav;
}

// The WAV in a folder whose name is not ASCII; returns its UTF-8 path.
std::string WriteSineWav() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"qv-audio-\u00E1\u65E5";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring file = dir + L"\\sine.wav";
  const std::string wav = SineWav();
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(h, wav.data(), DWORD(wav.size()), &written, nullptr);
  CloseHandle(h);
  return platform::WideToUtf8(file);
}

template <class F>
bool Eventually(F cond) {
  for (int i = 0; i < 20000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

class QuietSink : public core::LineSink {
 public:
  void Line(core::LogLevel, std::string_view text) override {
    std::lock_guard<std::mutex> l(m);
    lines.emplace_back(text);
  }
  std::mutex m;
  std::vector<std::string> lines;
};

TEST(AudioWin, AWavDecodesToItsSamples) {
  const std::string path = WriteSineWav();
  AudioSystem& audio = RealAudioSystem();
  ASSERT_TRUE(audio.Startup());
  {
    PcmOpenError error = PcmOpenError::kNone;
    std::unique_ptr<PcmSource> source = audio.OpenSource(platform::Utf8ToUtf16(path), &error, nullptr);
    ASSERT_TRUE(source) << int(error);
    const WaveFormatInfo fmt = ReadWaveFormat(source->Format());
    EXPECT_EQ(fmt.channels, 1);
    EXPECT_EQ(fmt.rate, kRate);
    EXPECT_EQ(fmt.bits, 16);
    EXPECT_GT(source->DurationMs(), 0u);
    std::vector<uint8_t> pcm;
    PcmRead read;
    while (source->Read(read)) {
      pcm.insert(pcm.end(), read.bytes.begin(), read.bytes.end());
      if (read.endOfStream) break;
    }
    const std::vector<int16_t> want = SineSamples();
    ASSERT_GE(pcm.size(), want.size() * 2);
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)), want[i]) << i;
  }
  audio.Shutdown();
}

TEST(AudioWin, AHitSoundDecodesAndPlays) {
  const std::string path = WriteSineWav();
  QuietSink sink;
  HitSound sound(HitSoundDeps{&RealAudioSystem(), [&](uint32_t) { return path; },
                              [](const std::string&, size_t, std::string*) { return false; },
                              [] { return uint32_t(GetTickCount()); }, &sink});
  sound.Init(1, 50);
  const uint8_t payload[] = {1, 9, 0, 0, 0};
  RakNet::BitStream s(payload, sizeof payload, true);
  sound.OnRegister(s);
  ASSERT_TRUE(sound.DeviceOpen());
  EXPECT_EQ(sound.Pcm().size(), kFrames * 2);
  sound.Play();
  sound.Play();
  sound.Shutdown();
  EXPECT_FALSE(sound.DeviceOpen());
}

#if !defined(_WIN64)
// 32-bit only, as the streams below: checked on the 32-bit tier's Wine 10.
// A station's response: `size` bytes, none announced, failing from `failAt`.
class LiveBody : public StreamBody {
 public:
  LiveBody(uint32_t size, uint32_t failAt) : size_(size), failAt_(failAt) {}
  bool Read(uint8_t* out, uint32_t size, uint32_t* got) override {
    *got = 0;
    if (at_ >= failAt_) return false;
    *got = std::min(size, size_ - at_);
    for (uint32_t i = 0; i < *got; ++i) out[i] = uint8_t(at_ + i);
    at_ += *got;
    return true;
  }
  int64_t Length() const override { return -1; }
  const std::string& ContentType() const override { return type_; }
  const std::string& Url() const override { return url_; }

 private:
  uint32_t size_, failAt_, at_ = 0;
  std::string type_ = "audio/mpeg", url_ = "http://radio.example/live";
};

// Takes one asynchronous read's result as the media stack does.
class ReadDone final : public IMFAsyncCallback {
 public:
  explicit ReadDone(IMFByteStream* stream) : stream_(stream), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
      *out = static_cast<IMFAsyncCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
  }
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult* result) override {
    status = stream_->EndRead(result, &bytes);
    SetEvent(done_);
    return S_OK;
  }
  bool Wait() { return WaitForSingleObject(done_, DWORD(test::ScaledMs(10000))) == WAIT_OBJECT_0; }
  HRESULT status = S_OK;
  ULONG bytes = 12345;

 private:
  ~ReadDone() { CloseHandle(done_); }
  LONG refs_ = 1;
  IMFByteStream* stream_;
  HANDLE done_;
};

// The media stack's byte stream over a live response: each read moves the
// position by what it read, the end shows once the body's end was read, and
// a failed read reaches the asynchronous reader as a failure.
TEST(AudioWin, TheStationsByteStreamReadsOnAndReportsItsEndAndFailures) {
  AudioSystem& audio = RealAudioSystem();
  ASSERT_TRUE(audio.Startup());
  {
    IMFByteStream* stream = CreateHttpByteStream(std::make_unique<LiveBody>(3000, 2800));
    ASSERT_NE(stream, nullptr);
    BYTE b[1000];
    ULONG n = 0;
    QWORD position = 0, length = 0;
    BOOL end = TRUE;
    EXPECT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, ~QWORD{0}) << "a live stream's length is unknown";
    ASSERT_EQ(stream->Read(b, 600, &n), S_OK);
    EXPECT_EQ(n, 600u);
    ASSERT_EQ(stream->Read(b, 600, &n), S_OK);
    EXPECT_EQ(b[0], BYTE(600)) << "the second read did not go on from the first";
    EXPECT_EQ(stream->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 1200u);
    EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
    EXPECT_FALSE(end);
    EXPECT_EQ(stream->Seek(msoCurrent, -2000, 0, &position), E_INVALIDARG) << "before the start";
    ASSERT_EQ(stream->Seek(msoCurrent, -200, 0, &position), S_OK);
    EXPECT_EQ(position, 1000u);
    ASSERT_EQ(stream->Seek(msoBegin, 1200, 0, &position), S_OK);
    EXPECT_EQ(position, 1200u);

    auto* done = new ReadDone(stream);
    ASSERT_EQ(stream->BeginRead(b, 1000, done, nullptr), S_OK);
    ASSERT_TRUE(done->Wait());
    EXPECT_EQ(done->status, S_OK);
    EXPECT_EQ(done->bytes, 1000u);
    done->Release();
    done = new ReadDone(stream);  // the body fails at 2800
    ASSERT_EQ(stream->BeginRead(b, 1000, done, nullptr), S_OK);
    ASSERT_TRUE(done->Wait());
    EXPECT_TRUE(FAILED(done->status)) << "a failed read reached the reader as a success";
    EXPECT_EQ(done->bytes, 0u);
    done->Release();
    stream->Release();
  }
  {
    IMFByteStream* stream = CreateHttpByteStream(std::make_unique<LiveBody>(3000, UINT32_MAX));
    ASSERT_NE(stream, nullptr);
    BYTE b[1000];
    ULONG n = 0;
    BOOL end = FALSE;
    ASSERT_EQ(stream->SetCurrentPosition(2500), S_OK);
    EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
    EXPECT_FALSE(end) << "an end not read yet";
    ASSERT_EQ(stream->Read(b, 1000, &n), S_OK);
    EXPECT_EQ(n, 500u);
    EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
    EXPECT_TRUE(end) << "a live stream's end, once read, was not reported";
    stream->Release();
  }
  audio.Shutdown();
}
#endif

class NoGameRadio : public GameRadio {
 public:
  void SetVolume(uint8_t) override {}
  void StartStation(uint8_t) override {}
  void RadioOff() override {}
  uint8_t CurrentStation() override { return 13; }
  uint8_t VolumeSetting() override { return 64; }
  bool LocalPlayerInVehicle() override { return true; }
};

TEST(AudioWin, TheWorkerLoopsAStationAndStopsOnCommand) {
  const std::string path = WriteSineWav();
  QuietSink sink;
  NoGameRadio game;
  // The broadcast began 1.25 s ago on a 0.5 s file: a quarter in.
  const uint64_t start = 1'700'000'000'000ull;
  RadioManager radio(RadioDeps{&RealAudioSystem(), &game, [&](uint32_t) { return path; }, [](uint8_t) {},
                               [&] { return start + 1250; }, [] { return uint32_t(GetTickCount()); },
                               [](uint32_t ms) { Sleep(ms); }, &sink});
  radio.Init(true);
  std::vector<uint8_t> tune = {1, 9, 0, 0, 0};
  for (int i = 0; i < 4; ++i) tune.push_back(uint8_t(uint32_t(start / 1000) >> (8 * i)));
  tune.insert(tune.end(), {100, 0, 1, 'S'});
  RakNet::BitStream t(tune.data(), uint32_t(tune.size()), true);
  radio.OnRadioCommand(t);
  ASSERT_TRUE(Eventually([&] { return radio.StreamActive(); }));
  const uint8_t stop[] = {0};
  RakNet::BitStream s(stop, 1, true);
  radio.OnRadioCommand(s);
  EXPECT_TRUE(Eventually([&] { return !radio.StreamActive(); }));
  radio.Shutdown();
  EXPECT_FALSE(radio.Running());
  std::lock_guard<std::mutex> l(sink.m);
  bool played = false;
  for (const auto& line : sink.lines) played = played || line.find("looping, synced") != std::string::npos;
  EXPECT_TRUE(played);
}

#if !defined(_WIN64)
// A station's server that answers the plug-in's request with audio and any
// later request with a redirect to the player's own machine: the real media
// stack decodes the plug-in's own checked connection, the station plays,
// and no second request arrives. 32-bit only, as the stall case below: it
// was checked on the 32-bit tier's Wine 10, not on the win64 tier's Wine 8.
TEST(AudioWin, AStreamPlaysFromOurOwnConnectionAndNoSecondRequestArrives) {
  // Everything the worker reaches outlives it, should it be left behind.
  static test::LoopbackServer* server = new test::LoopbackServer;
  static QuietSink sink;
  static NoGameRadio game;
  const std::string wav = SineWav(kRate * 4);
  server->SetBody("/live", std::vector<uint8_t>(wav.begin(), wav.end()), "audio/wav");
  server->RedirectLaterRequests("/live", "http://127.0.0.1:9/lan");
  RadioDeps deps{&RealAudioSystem(), &game, [](uint32_t) { return std::string(); }, [](uint8_t) {},
                 [] { return uint64_t{0}; }, [] { return uint32_t(GetTickCount()); }, [](uint32_t ms) { Sleep(ms); },
                 &sink,
                 // the player names the loopback server, or its address is refused
                 [] { return std::string("127.0.0.1"); }};
  deps.openStream = [](const std::string& url, const std::shared_ptr<SourceCancel>& cancel) {
    return OpenStream(core::MakeHttpTransport(), url, "127.0.0.1", cancel);
  };
  auto* radio = new RadioManager(deps);
  radio->Init(true);
  const std::string url = server->Url("/live");
  std::vector<uint8_t> tune = {3, uint8_t(url.size()), uint8_t(url.size() >> 8)};
  tune.insert(tune.end(), url.begin(), url.end());
  tune.insert(tune.end(), {100, 0, 4, 'L', 'i', 'v', 'e'});
  RakNet::BitStream t(tune.data(), uint32_t(tune.size()), true);
  radio->OnRadioCommand(t);
  const bool played = Eventually([&] { return radio->StreamActive(); });
  const uint8_t stop[] = {0};
  RakNet::BitStream s(stop, 1, true);
  radio->OnRadioCommand(s);  // before the plug-in's own retry could ask again
  EXPECT_TRUE(Eventually([&] { return !radio->StreamActive(); }));
  radio->Shutdown();
  EXPECT_TRUE(played) << "the station did not play";
  EXPECT_EQ(server->Hits("/live"), 1) << "a second request reached the station's server";
  EXPECT_EQ(server->Hits("/lan"), 0);
  {
    std::lock_guard<std::mutex> l(sink.m);
    bool playingLine = false;
    for (const auto& line : sink.lines) playingLine = playingLine || line == "RadioManager: playing 'Live' (live stream, vol 100%)";
    EXPECT_TRUE(playingLine);
  }
  if (!radio->WorkerLeftBehind()) delete radio;  // else it must outlive its worker
}

// A stream whose server takes the connection and never answers: shutdown
// cancels the pending request and returns within its own wait. 32-bit only:
// the win64 tier's Wine 8 never opened an http stream through Media Foundation.
TEST(AudioWin, ShutdownReturnsWithinItsWaitWhileTheStreamNeverAnswers) {
  // Everything the worker reaches outlives it, should it be left behind.
  static test::LoopbackServer* server = new test::LoopbackServer;
  static QuietSink sink;
  static NoGameRadio game;
  auto* radioOwned = new RadioManager(RadioDeps{&RealAudioSystem(), &game, [](uint32_t) { return std::string(); },
                                                [](uint8_t) {}, [] { return uint64_t{0}; },
                                                [] { return uint32_t(GetTickCount()); }, [](uint32_t ms) { Sleep(ms); },
                                                &sink,
                                                // the player names the loopback server, or its address is refused
                                                [] { return std::string("127.0.0.1"); },
                                                [](const std::string& url, const std::shared_ptr<SourceCancel>& c) {
                                                  return OpenStream(core::MakeHttpTransport(), url, "127.0.0.1", c);
                                                }});
  RadioManager& radio = *radioOwned;
  radio.Init(true);
  const std::string url = server->Url("/stall");
  std::vector<uint8_t> tune = {3, uint8_t(url.size()), uint8_t(url.size() >> 8)};
  tune.insert(tune.end(), url.begin(), url.end());
  tune.insert(tune.end(), {100, 0, 4, 'L', 'i', 'v', 'e'});
  RakNet::BitStream t(tune.data(), uint32_t(tune.size()), true);
  radio.OnRadioCommand(t);
  ASSERT_TRUE(Eventually([&] { return server->Hits("/stall") >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  radio.Shutdown();
  const auto took = std::chrono::steady_clock::now() - start;
  // Shutdown waits at most kShutdownWaitMs for the worker, then leaves it:
  // its own time is that wait and a margin for the cancel and the join,
  // stretched where the tier runs emulated. Whether the cancelled request
  // ends within the wait is the HTTP stack's: closing a request's handle
  // wakes a blocked receive on Windows, while Wine's waits for its time-out
  // (as the HTTP client's own tests note). Then the worker is left behind,
  // once, with its line.
  EXPECT_LT(took, std::chrono::milliseconds(RadioManager::kShutdownWaitMs + test::ScaledMs(400)));
  if (radio.WorkerLeftBehind()) {
    std::lock_guard<std::mutex> l(sink.m);
    EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(),
                         "RadioManager: the decoder thread did not stop within 1 s - left behind so the game can exit"),
              1);
  }
  EXPECT_FALSE(radio.Running());
  if (!radio.WorkerLeftBehind()) delete radioOwned;  // else it must outlive its worker
}
#endif

}  // namespace
}  // namespace qv::render
