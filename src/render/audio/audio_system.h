#pragma once
// The decoder and the sound device behind one seam: production binds Media
// Foundation's source reader and WinMM's waveOut (audio_system_win.cpp), the
// POSIX stand-in has neither, tests bind a scripted fake.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/audio/source_cancel.h"
#include "render/audio/stream_body.h"

namespace qv::render {

// What one read of the source gave.
struct PcmRead {
  bool endOfStream = false;
  bool typeChanged = false;      // the decoder changed its output type
  std::vector<uint8_t> bytes;    // one sample made contiguous; may be empty
};

// PCM from the first audio stream of a file or URL.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  // The output type as WAVEFORMATEX bytes (18 + cbSize).
  virtual const std::vector<uint8_t>& Format() const = 0;
  // 0 when unknown (a live stream).
  virtual uint64_t DurationMs() const = 0;
  // False on a read error.
  virtual bool Read(PcmRead& out) = 0;
  virtual bool SeekMs(uint64_t positionMs) = 0;
};

// One waveOut device with numbered slots; each slot keeps its own header
// over bytes the caller keeps alive until it is unprepared.
class WaveOut {
 public:
  static constexpr int kMaxSlots = 8;
  virtual ~WaveOut() = default;  // closes the device
  virtual bool Prepare(int slot, uint8_t* data, uint32_t size) = 0;
  virtual bool Write(int slot) = 0;
  virtual bool IsDone(int slot) = 0;
  virtual void Unprepare(int slot) = 0;
  virtual void Reset() = 0;
  virtual void Pause() = 0;
  virtual void Restart() = 0;
  // Samples played since the last reset; false when the driver cannot say.
  virtual bool PositionSamples(uint32_t* samples) = 0;
};

enum class PcmOpenError { kNone, kOpen, kNotPcm };

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // False when the system has no decoder at all (Windows without its media
  // features); Startup then always fails.
  virtual bool Available() { return true; }
  // COM on the calling thread and Media Foundation (lite), in one pair.
  virtual bool Startup() = 0;
  virtual void Shutdown() = 0;
  // `url` is UTF-16, as the source reader takes it. Null with `error` set on
  // failure. With `cancel`, its Cancel aborts the open and every later read
  // of the source (a read then fails); the source disarms it when destroyed.
  virtual std::unique_ptr<PcmSource> OpenSource(const std::u16string& url, PcmOpenError* error,
                                                std::shared_ptr<SourceCancel> cancel) = 0;
  // PCM from a station's response our own client holds: the decoder reads
  // `body` and requests nothing itself. `cancel` as for OpenSource; it also
  // aborts a read of the body.
  virtual std::unique_ptr<PcmSource> OpenStream(std::unique_ptr<StreamBody> body, PcmOpenError* error,
                                                std::shared_ptr<SourceCancel> cancel) = 0;
  // Null when the device refuses the format.
  virtual std::unique_ptr<WaveOut> OpenWaveOut(const std::vector<uint8_t>& waveFormat) = 0;
};

// Media Foundation and waveOut on Windows; elsewhere nothing starts.
AudioSystem& RealAudioSystem();

}  // namespace qv::render
