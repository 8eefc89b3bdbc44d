#pragma once
// Test doubles of the capture's seams: a device serving one scripted back
// buffer, an encoder that writes a marker file, a clip writer and a loopback
// source that record what they get, and a toast row that keeps every toast.
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os_env.h"
#include "support/fake_files.h"
#include "render/capture/capture_device.h"
#include "render/capture/capture_pixels.h"
#include "render/capture/clip_sink.h"
#include "render/capture/image_encoder.h"
#include "render/capture/loopback_source.h"
#include "render/toast_ops.h"

namespace qv::test {

class FakeCaptureDevice : public render::CaptureDevice {
 public:
  render::BackBufferDesc desc{64, 32, render::kGrabFmtX8R8G8B8, 0};
  std::vector<uint8_t> bits;  // the back buffer in its own format
  int32_t pitch = 0;
  int calls = 0;  // every call: a Present that grabs nothing must leave it alone
  int created = 0, released = 0;
  std::vector<std::string> ops;

  // Fills the back buffer with one 32-bit value per pixel (pitch with padding).
  void Fill32(uint32_t value) {
    pitch = static_cast<int32_t>(desc.width * 4 + 16);
    bits.assign(size_t(pitch) * desc.height, 0);
    for (uint32_t y = 0; y < desc.height; ++y)
      for (uint32_t x = 0; x < desc.width; ++x) std::memcpy(&bits[y * pitch + x * 4], &value, 4);
  }

  render::CaptureObject BackBuffer(uintptr_t, render::BackBufferDesc* d) override {
    ++calls;
    *d = desc;
    return kBack;
  }
  render::CaptureObject CreateSysmemSurface(uintptr_t, uint32_t, uint32_t, uint32_t) override {
    ++calls, ++created;
    ops.push_back("sysmem");
    return kSysmem;
  }
  render::CaptureObject CreateResolveTarget(uintptr_t, uint32_t, uint32_t, uint32_t) override {
    ++calls, ++created;
    ops.push_back("resolve");
    return kResolve;
  }
  render::HResult StretchRect(uintptr_t, render::CaptureObject s, render::CaptureObject d) override {
    ++calls;
    ops.push_back("stretch " + Name(s) + "->" + Name(d));
    return 0;
  }
  render::HResult GetRenderTargetData(uintptr_t, render::CaptureObject s, render::CaptureObject d) override {
    ++calls;
    ops.push_back("read " + Name(s) + "->" + Name(d));
    return 0;
  }
  bool LockRead(render::CaptureObject, const uint8_t** b, int32_t* p) override {
    ++calls;
    *b = bits.data();
    *p = pitch;
    return true;
  }
  void Unlock(render::CaptureObject) override { ++calls; }
  void Release(render::CaptureObject o) override {
    ++calls;
    if (o != kBack) ++released;
  }

 private:
  static constexpr render::CaptureObject kBack = 0x100, kSysmem = 0x200, kResolve = 0x300;
  static std::string Name(render::CaptureObject o) {
    return o == kBack ? "back" : o == kSysmem ? "sysmem" : o == kResolve ? "resolve" : "?";
  }
};

class FakeImageEncoder : public render::ImageEncoder {
 public:
  bool result = true;
  std::vector<std::string> paths;
  std::vector<render::ImageToEncode> images;
  std::vector<std::vector<uint8_t>> pixels;

  bool Encode(const std::string& path, const render::ImageToEncode& image) override {
    paths.push_back(path);
    images.push_back(image);
    pixels.emplace_back(image.pixels, image.pixels + size_t(image.stride) * image.height);
    if (!result) return false;
    return platform::Os().Files().WriteDurable(path, "img", 3);
  }
};

// What every clip writer of a test did, shared past the writer's life.
struct SinkRecord {
  std::mutex lock;
  render::ClipOpen openResult = render::ClipOpen::Ok;
  uint32_t addVideoHr = 0, addAudioHr = 0, beginHr = 0, writeVideoHr = 0, finalizeHr = 0;
  std::vector<std::string> opens;
  std::vector<render::ClipVideoFormat> video;
  std::vector<render::ClipAudioFormat> audio;
  std::vector<std::vector<uint8_t>> frames;  // bottom-up, as written
  std::vector<int64_t> times, durations;
  std::vector<int64_t> audioTimes, audioDurations;
  std::vector<int16_t> audioSamples;
  int finalizes = 0, closes = 0;
  // When set, an open writer holds its file as the system's does: a delete
  // of it is refused (sharing violation) until the writer is closed.
  FakeFiles* holdsFileIn = nullptr;
  // With `holdsFileIn`: the system writer's lingering hold, the file's first
  // deletes after the close refused too.
  int refusedDeletesAfterClose = 0;
};

class FakeClipSink : public render::ClipSink {
 public:
  explicit FakeClipSink(std::shared_ptr<SinkRecord> r) : r_(std::move(r)) {}
  render::ClipOpen Open(const std::string& path) override {
    r_->opens.push_back(path);
    // The writer makes its file as it is created; a refused writer leaves a
    // file that is already there as it was.
    platform::FileSystem& files = platform::Os().Files();
    if (r_->openResult == render::ClipOpen::Ok || (r_->openResult == render::ClipOpen::WriterFailed && !files.Exists(path)))
      files.WriteDurable(path, "", 0);
    if (r_->openResult != render::ClipOpen::StartupFailed) {
      path_ = path;
      if (r_->holdsFileIn != nullptr) r_->holdsFileIn->removeFails[path] = kSharingViolation;
    }
    // A writer that could not be made lets go of its file before it answers
    // (it is no writer the caller closes).
    if (r_->openResult == render::ClipOpen::WriterFailed && r_->holdsFileIn != nullptr) {
      r_->holdsFileIn->removeFails.erase(path_);
    }
    return r_->openResult;
  }
  uint32_t AddVideoStream(const render::ClipVideoFormat& f) override {
    r_->video.push_back(f);
    video_ = f;
    return r_->addVideoHr;
  }
  uint32_t AddAudioStream(const render::ClipAudioFormat& f) override {
    r_->audio.push_back(f);
    return r_->addAudioHr;
  }
  uint32_t BeginWriting() override { return r_->beginHr; }
  uint32_t WriteVideo(const uint8_t* pixels, uint32_t stride, int64_t time, int64_t duration) override {
    std::vector<uint8_t> frame(size_t(video_.width) * video_.height * 4);
    render::CopyBottomUp(pixels, stride, video_.width, video_.height, frame.data());
    r_->frames.push_back(std::move(frame));
    r_->times.push_back(time);
    r_->durations.push_back(duration);
    return r_->writeVideoHr;
  }
  uint32_t WriteAudio(const int16_t* samples, size_t frames, int64_t time, int64_t duration) override {
    std::lock_guard<std::mutex> g(r_->lock);
    const size_t channels = r_->audio.empty() ? 2 : size_t(r_->audio.back().channels);
    r_->audioSamples.insert(r_->audioSamples.end(), samples, samples + frames * channels);
    r_->audioTimes.push_back(time);
    r_->audioDurations.push_back(duration);
    return 0;
  }
  // What a finalised clip's file holds.
  static constexpr const char* kFinalBytes = "finished clip";
  uint32_t Finalize() override {
    ++r_->finalizes;
    platform::Os().Files().WriteDurable(path_, kFinalBytes, std::strlen(kFinalBytes));
    return r_->finalizeHr;
  }
  void Close() override {
    ++r_->closes;
    if (r_->holdsFileIn == nullptr) return;
    r_->holdsFileIn->removeFails.erase(path_);
    if (r_->refusedDeletesAfterClose > 0) {
      auto left = std::make_shared<int>(r_->refusedDeletesAfterClose);
      r_->holdsFileIn->removeHook = [left, held = path_](const std::string& p) {
        if (p != held || *left == 0) return true;
        --*left;
        return false;
      };
    }
  }

 private:
  static constexpr uint32_t kSharingViolation = 32;
  std::shared_ptr<SinkRecord> r_;
  std::string path_;
  render::ClipVideoFormat video_;
};

struct LoopbackPacket {
  std::vector<uint8_t> bytes;
  uint32_t frames = 0;
  bool silent = false;
};

struct LoopbackScript {
  render::LoopbackMix mix{48000, 2, 32, true};
  bool queryOk = true;
  render::LoopbackStart start = render::LoopbackStart::Ok;
  std::vector<LoopbackPacket> packets;  // then an error ends the thread
  std::atomic<int> stops{0};
  std::promise<void> stopped;  // kept by the first Stop
};

class FakeLoopback : public render::LoopbackSource {
 public:
  explicit FakeLoopback(std::shared_ptr<LoopbackScript> s) : s_(std::move(s)) {}
  bool QueryMix(render::LoopbackMix* mix) override {
    *mix = s_->mix;
    return s_->queryOk;
  }
  render::LoopbackStart Start(render::LoopbackMix* mix) override {
    *mix = s_->mix;
    return s_->start;
  }
  int64_t NextPacketFrames() override {
    return next_ < s_->packets.size() ? int64_t{s_->packets[next_].frames} : int64_t{-1};
  }
  bool GetBuffer(const uint8_t** data, uint32_t* frames, bool* silent) override {
    if (next_ >= s_->packets.size()) return false;
    *data = s_->packets[next_].bytes.data();
    *frames = s_->packets[next_].frames;
    *silent = s_->packets[next_].silent;
    return true;
  }
  void ReleaseBuffer(uint32_t) override { ++next_; }
  void Stop() override {
    if (s_->stops++ == 0) s_->stopped.set_value();
  }

 private:
  std::shared_ptr<LoopbackScript> s_;
  size_t next_ = 0;
};

struct ToastSeen {
  render::ToastType type;
  std::string title, body;
  uint32_t ms;
};

// Binds a toast row for its lifetime and keeps every toast pushed.
class RecordingToasts {
 public:
  RecordingToasts() {
    Current() = this;
    previous_ = render::BindToastOps(&kOps);
  }
  ~RecordingToasts() {
    render::BindToastOps(previous_);
    Current() = nullptr;
  }
  std::vector<ToastSeen> seen;

 private:
  static RecordingToasts*& Current() {
    static RecordingToasts* current = nullptr;
    return current;
  }
  static void Push(render::ToastType t, const char* title, const char* body, uint32_t ms) {
    if (Current() != nullptr) Current()->seen.push_back({t, title, body, ms});
  }
  static constexpr render::ToastOps kOps{&Push};
  const render::ToastOps* previous_ = nullptr;
};

}  // namespace qv::test
