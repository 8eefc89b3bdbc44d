#pragma once
// One clip file as the capture writes it: an H.264 video stream, optionally
// an AAC stream, then timed samples and a finalise. Results are HRESULTs.
// Production binds the system's sink writer (clip_sink_win.cpp); tests a fake.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::render {

inline constexpr uint32_t kClipOk = 0;
// A frame dropped before the write (no buffer or sample): no log line.
inline constexpr uint32_t kClipDropped = 1;
inline constexpr uint32_t kClipOutOfMemory = 0x8007000Eu;

enum class ClipOpen { Ok, StartupFailed, WriterFailed };

struct ClipVideoFormat {
  int width = 0, height = 0, fps = 0;
  int bitrate = 0;
};

struct ClipAudioFormat {
  int sampleRate = 48000, channels = 2;
  int bitrate = 0;
};

class ClipSink {
 public:
  virtual ~ClipSink() = default;
  // Starts the media runtime and creates the writer on `path` (UTF-8). Any
  // result but Ok leaves nothing started.
  virtual ClipOpen Open(const std::string& path) = 0;
  virtual uint32_t AddVideoStream(const ClipVideoFormat& format) = 0;
  virtual uint32_t AddAudioStream(const ClipAudioFormat& format) = 0;
  virtual uint32_t BeginWriting() = 0;
  // A top-down BGRA frame of the video stream's size; written bottom-up.
  virtual uint32_t WriteVideo(const uint8_t* pixels, uint32_t stride, int64_t time, int64_t duration) = 0;
  // Interleaved 16-bit samples of the audio stream.
  virtual uint32_t WriteAudio(const int16_t* samples, size_t frames, int64_t time, int64_t duration) = 0;
  virtual uint32_t Finalize() = 0;
  // Releases the writer and shuts the runtime down; also after a failed setup.
  virtual void Close() = 0;
};

std::unique_ptr<ClipSink> MakeSystemClipSink();
// False when the system has no writer to make clips with (Windows without its
// media features); checked once at start-up.
bool SystemClipWriterAvailable();

}  // namespace qv::render
