#pragma once
// A scripted audio system: sources play back reads a test lays out, devices
// keep per-slot prepared/written/done flags and a played-samples position.
// Everything is locked, so a worker thread and the test may both touch it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "render/audio/audio_system.h"
#include "render/audio/stream_cursor.h"

namespace qv::test {

struct FakeSourceScript {
  std::vector<uint8_t> format;
  uint64_t durationMs = 0;
  std::vector<render::PcmRead> reads;  // then end of stream, or an error
  bool errorAtEnd = false;
  bool loopOnSeek = true;              // a seek starts the reads again
  bool readsStall = false;             // a live stream that never sends: reads wait until cancelled
  bool readsFromBody = false;          // a stream's reads are its body's bytes, as they arrive
  // With readsFromBody: a file whose index lies in its last bytes, read
  // first at open (a failed or short read fails the open), as the media
  // stack's byte stream reads it; then the audio from the start.
  uint32_t indexBytes = 0;
};

// A response as a stream client would hand it over: a live stream unless a
// length is given.
class FakeBody : public render::StreamBody {
 public:
  FakeBody(std::string url, std::string bytes = {}, int64_t length = -1)
      : url_(std::move(url)), bytes_(std::move(bytes)), length_(length) {}
  bool Read(uint8_t* out, uint32_t size, uint32_t* got) override {
    *got = uint32_t(std::min<size_t>(size, bytes_.size() - at_));
    std::copy(bytes_.begin() + ptrdiff_t(at_), bytes_.begin() + ptrdiff_t(at_ + *got), out);
    at_ += *got;
    return true;
  }
  int64_t Length() const override { return length_; }
  const std::string& ContentType() const override { return type_; }
  const std::string& Url() const override { return url_; }

 private:
  std::string url_;
  std::string bytes_;
  int64_t length_;
  std::string type_;
  size_t at_ = 0;
};

struct FakeDeviceState {
  struct Slot {
    bool prepared = false;
    bool written = false;
    bool done = false;
    std::vector<uint8_t> bytes;
  };
  Slot slots[render::WaveOut::kMaxSlots];
  std::vector<std::string> events;     // "reset", "prepare 1", "write 1", "unprepare 1", ...
  uint32_t position = 0;
  bool positionWorks = true;
  bool completeOnWrite = true;         // a written slot is done at once
  bool open = true;
  bool failPrepare = false;
  int writes = 0;
  std::string played;  // every slot's bytes as written, in order
};

class FakeAudio : public render::AudioSystem {
 public:
  std::mutex mutex;
  bool available = true;  // false: a system without Media Foundation
  bool startupOk = true;
  int startups = 0, shutdowns = 0;
  std::map<std::u16string, FakeSourceScript> sources;  // by URL; missing fails to open
  render::PcmOpenError missingError = render::PcmOpenError::kOpen;
  std::vector<std::u16string> opened;      // every open: a file's path, a stream's landing URL
  std::vector<std::u16string> urlOpens;    // what the decoder was told to open itself
  std::vector<std::u16string> streamOpens; // the responses it was handed
  std::vector<uint64_t> seeks;
  bool deviceOk = true;
  bool completeOnWrite = true;  // for devices opened from now on
  // A server that never answers: the open waits until cancelled.
  std::atomic<bool> openStalls{false};
  // Waits go on through a cancel until the test releases them.
  std::atomic<bool> deaf{false};
  std::atomic<bool> released{false};
  std::atomic<int> waiting{0};  // opens and reads waiting now
  std::vector<std::shared_ptr<FakeDeviceState>> devices;

  bool Available() override { return available; }
  bool Startup() override {
    std::lock_guard<std::mutex> l(mutex);
    ++startups;
    return available && startupOk;
  }
  void Shutdown() override {
    std::lock_guard<std::mutex> l(mutex);
    ++shutdowns;
  }
  std::unique_ptr<render::PcmSource> OpenSource(const std::u16string& url, render::PcmOpenError* error,
                                               std::shared_ptr<render::SourceCancel> cancel) override;
  std::unique_ptr<render::PcmSource> OpenStream(std::unique_ptr<render::StreamBody> body, render::PcmOpenError* error,
                                               std::shared_ptr<render::SourceCancel> cancel) override;

  // Blocks as a stalled network read does; true when it ended by a cancel.
  bool Stall(const std::shared_ptr<render::SourceCancel>& cancel) {
    waiting.fetch_add(1);
    bool cancelled = false;
    while (!released.load()) {
      cancelled = cancel != nullptr && cancel->Cancelled();
      if (cancelled && !deaf.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiting.fetch_sub(1);
    return cancelled;
  }
  std::unique_ptr<render::WaveOut> OpenWaveOut(const std::vector<uint8_t>& format) override;

  std::shared_ptr<FakeDeviceState> LastDevice() {
    std::lock_guard<std::mutex> l(mutex);
    return devices.empty() ? nullptr : devices.back();
  }
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> l(mutex);
    return f();
  }

 private:
  // Both opens: recorded in `opened` and in `how`, then stalled, refused or
  // given the URL's script.
  std::unique_ptr<render::PcmSource> Open(const std::u16string& url, std::vector<std::u16string>& how,
                                          render::PcmOpenError* error, std::shared_ptr<render::SourceCancel> cancel,
                                          std::unique_ptr<render::StreamBody> body);
};

class FakeSource : public render::PcmSource {
 public:
  FakeSource(FakeAudio& audio, FakeSourceScript script, std::shared_ptr<render::SourceCancel> cancel,
             std::unique_ptr<render::StreamBody> body = nullptr)
      : audio_(audio), script_(std::move(script)), cancel_(std::move(cancel)), body_(std::move(body)) {}
  FakeSource(FakeAudio& audio, FakeSourceScript script, std::unique_ptr<render::StreamCursor> file)
      : audio_(audio), script_(std::move(script)), file_(std::move(file)) {}
  // A file read as the media stack reads one: its index at the end, then from the start.
  static std::unique_ptr<render::StreamCursor> OpenIndexedFile(std::unique_ptr<render::StreamBody> body,
                                                               uint32_t indexBytes) {
    auto file = std::make_unique<render::StreamCursor>(std::move(body));
    const uint64_t length = file->Length();
    if (length == render::StreamCursor::kUnknownLength || length < indexBytes) return nullptr;
    std::vector<uint8_t> index(indexBytes);
    uint32_t got = 0;
    if (!file->Seek(render::StreamCursor::From::kStart, int64_t(length - indexBytes), nullptr) ||
        !file->Read(index.data(), indexBytes, &got) || got != indexBytes)
      return nullptr;
    file->SetPosition(0);
    return file;
  }
  const std::vector<uint8_t>& Format() const override { return script_.format; }
  uint64_t DurationMs() const override { return script_.durationMs; }
  bool Read(render::PcmRead& out) override {
    out = render::PcmRead{};
    if (script_.readsStall) {
      audio_.Stall(cancel_);
      return false;
    }
    if (file_) {
      uint8_t chunk[4096];
      uint32_t got = 0;
      if (!file_->Read(chunk, sizeof chunk, &got)) return false;
      out.bytes.assign(chunk, chunk + got);
      out.endOfStream = file_->AtEnd();
      return true;
    }
    if (script_.readsFromBody && body_) {
      uint8_t chunk[4096];
      uint32_t got = 0;
      if (!body_->Read(chunk, sizeof chunk, &got)) return false;
      out.bytes.assign(chunk, chunk + got);
      out.endOfStream = got == 0;
      return true;
    }
    std::lock_guard<std::mutex> l(audio_.mutex);
    if (next_ < script_.reads.size()) {
      out = script_.reads[next_++];
      return true;
    }
    if (script_.errorAtEnd) return false;
    out.endOfStream = true;
    return true;
  }
  bool SeekMs(uint64_t ms) override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    audio_.seeks.push_back(ms);
    if (script_.loopOnSeek) next_ = 0;
    return true;
  }

 private:
  FakeAudio& audio_;
  FakeSourceScript script_;
  std::shared_ptr<render::SourceCancel> cancel_;
  std::unique_ptr<render::StreamBody> body_;
  std::unique_ptr<render::StreamCursor> file_;
  size_t next_ = 0;
};

class FakeWaveOut : public render::WaveOut {
 public:
  FakeWaveOut(FakeAudio& audio, std::shared_ptr<FakeDeviceState> state) : audio_(audio), s_(std::move(state)) {}
  ~FakeWaveOut() override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    s_->open = false;
    s_->events.push_back("close");
  }
  bool Prepare(int slot, uint8_t* data, uint32_t size) override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    s_->events.push_back("prepare " + std::to_string(slot));
    if (s_->failPrepare) return false;
    auto& sl = s_->slots[slot];
    sl.prepared = true;
    sl.written = false;
    sl.done = false;
    sl.bytes.assign(data, data + size);
    return true;
  }
  bool Write(int slot) override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    s_->events.push_back("write " + std::to_string(slot));
    auto& sl = s_->slots[slot];
    sl.written = true;
    sl.done = s_->completeOnWrite;
    ++s_->writes;
    s_->played.append(sl.bytes.begin(), sl.bytes.end());
    return true;
  }
  bool IsDone(int slot) override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    return s_->slots[slot].done;
  }
  void Unprepare(int slot) override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    s_->events.push_back("unprepare " + std::to_string(slot));
    s_->slots[slot].prepared = false;
  }
  void Reset() override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    s_->events.push_back("reset");
    for (auto& sl : s_->slots)
      if (sl.written) sl.done = true;
    s_->position = 0;
  }
  void Pause() override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    s_->events.push_back("pause");
  }
  void Restart() override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    s_->events.push_back("restart");
  }
  bool PositionSamples(uint32_t* samples) override {
    std::lock_guard<std::mutex> l(audio_.mutex);
    *samples = s_->position;
    return s_->positionWorks;
  }

 private:
  FakeAudio& audio_;
  std::shared_ptr<FakeDeviceState> s_;
};

inline std::unique_ptr<render::PcmSource> FakeAudio::Open(const std::u16string& url,
                                                           std::vector<std::u16string>& how,
                                                           render::PcmOpenError* error,
                                                           std::shared_ptr<render::SourceCancel> cancel,
                                                           std::unique_ptr<render::StreamBody> body) {
  {
    std::lock_guard<std::mutex> l(mutex);
    opened.push_back(url);
    how.push_back(url);
  }
  if (openStalls) {
    Stall(cancel);
    if (error) *error = render::PcmOpenError::kOpen;
    return nullptr;
  }
  FakeSourceScript script;
  {
    std::lock_guard<std::mutex> l(mutex);
    auto it = sources.find(url);
    if (it == sources.end()) {
      if (error) *error = missingError;
      return nullptr;
    }
    script = it->second;
  }
  if (script.readsFromBody && script.indexBytes != 0 && body) {
    auto file = FakeSource::OpenIndexedFile(std::move(body), script.indexBytes);
    if (!file) {
      if (error) *error = render::PcmOpenError::kOpen;
      return nullptr;
    }
    return std::make_unique<FakeSource>(*this, std::move(script), std::move(file));
  }
  return std::make_unique<FakeSource>(*this, std::move(script), std::move(cancel), std::move(body));
}

inline std::unique_ptr<render::PcmSource> FakeAudio::OpenSource(const std::u16string& url,
                                                                 render::PcmOpenError* error,
                                                                 std::shared_ptr<render::SourceCancel> cancel) {
  return Open(url, urlOpens, error, std::move(cancel), nullptr);
}

inline std::unique_ptr<render::PcmSource> FakeAudio::OpenStream(std::unique_ptr<render::StreamBody> body,
                                                                 render::PcmOpenError* error,
                                                                 std::shared_ptr<render::SourceCancel> cancel) {
  const std::u16string url = body ? platform::Utf8ToUtf16(body->Url()) : std::u16string();
  return Open(url, streamOpens, error, std::move(cancel), std::move(body));
}

inline std::unique_ptr<render::WaveOut> FakeAudio::OpenWaveOut(const std::vector<uint8_t>& format) {
  std::lock_guard<std::mutex> l(mutex);
  if (!deviceOk || format.size() < 18) return nullptr;
  auto state = std::make_shared<FakeDeviceState>();
  state->completeOnWrite = completeOnWrite;
  devices.push_back(state);
  return std::make_unique<FakeWaveOut>(*this, state);
}

}  // namespace qv::test
