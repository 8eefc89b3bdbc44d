#pragma once
// The system sound mix in shared loopback mode. Production binds the audio
// endpoint (loopback_source_win.cpp); tests a scripted fake. One instance per
// clip, driven from the clip's audio thread.
#include <cstdint>
#include <memory>

namespace qv::render {

struct LoopbackMix {
  int sampleRate = 0, channels = 0, bitsPerSample = 0;
  bool isFloat = false;  // IEEE float, plain or extensible
};

enum class LoopbackStart { Ok, NoThread, EndpointUnavailable, Refused };

class LoopbackSource {
 public:
  virtual ~LoopbackSource() = default;
  // The default render endpoint's mix format, for declaring the stream.
  virtual bool QueryMix(LoopbackMix* mix) = 0;
  // On the audio thread: initialises it, opens the endpoint and starts the loopback.
  virtual LoopbackStart Start(LoopbackMix* mix) = 0;
  // Frames of the next packet; 0 when none; negative on error.
  virtual int64_t NextPacketFrames() = 0;
  virtual bool GetBuffer(const uint8_t** data, uint32_t* frames, bool* silent) = 0;
  virtual void ReleaseBuffer(uint32_t frames) = 0;
  // Stops and releases what Start opened; the thread's own clean-up.
  virtual void Stop() = 0;
};

std::unique_ptr<LoopbackSource> MakeSystemLoopbackSource();

}  // namespace qv::render
