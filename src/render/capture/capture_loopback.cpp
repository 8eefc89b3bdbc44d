// The clip's audio thread: the system mix through the loopback seam into the
// clip's AAC stream, time-stamped from the frames delivered.
#include "core/log/log.h"
#include "platform/os_env.h"
#include "render/capture/capture_manager.h"
#include "render/capture/loopback_convert.h"

namespace qv::render {

// Runs on the clip's own thread with a bare pointer, so the clip must outlive it: FinalizeClip
// clears audioRun and joins before the writer is finalised. A failed start just ends the thread,
// and the video goes on without sound.
void CaptureManager::LoopbackThread(CaptureClip* clip) {
  LoopbackSource& source = *clip->loopback;
  LoopbackMix mix;
  switch (source.Start(&mix)) {
    case LoopbackStart::Ok:
      break;
    case LoopbackStart::NoThread:
      return;
    case LoopbackStart::EndpointUnavailable:
      core::LogF(core::kLogWrn, "CaptureManager: audio endpoint unavailable - the clip will be silent");
      return;
    case LoopbackStart::Refused:
      core::LogF(core::kLogWrn, "CaptureManager: loopback capture refused - the clip will be silent");
      return;
  }
  // A mix at another rate than the declared one is converted, not mislabelled.
  std::unique_ptr<LinearResampler> resampler;
  if (mix.sampleRate != clip->sampleRate && mix.sampleRate > 0)
    resampler = std::make_unique<LinearResampler>(mix.sampleRate, clip->sampleRate, clip->channels);
  std::vector<int16_t> converted, resampled;
  int64_t framesSoFar = 0;
  const int64_t rate = clip->sampleRate;
  // The outer loop waits for packets, the inner one drains those already queued. Both test
  // audioRun, so a steady flow of packets cannot hold up a stop.
  while (clip->audioRun.load()) {
    int64_t packet = source.NextPacketFrames();
    if (packet < 0) break;
    if (packet == 0) {
      platform::Os().SleepMs(5);
      continue;
    }
    while (clip->audioRun.load()) {
      const uint8_t* data = nullptr;
      uint32_t frames = 0;
      bool silent = false;
      if (!source.GetBuffer(&data, &frames, &silent)) break;
      if (frames > 0) {
        ConvertMixPacket(data, frames, mix, clip->channels, silent, &converted);
        const std::vector<int16_t>* out = &converted;
        if (resampler) {
          resampler->Process(converted.data(), frames, &resampled);
          out = &resampled;
        }
        const int64_t n = static_cast<int64_t>(out->size()) / clip->channels;
        if (n > 0) {
          uint32_t hr;
          {
            std::lock_guard<std::mutex> g(clip->writerMutex);
            // The time comes from the running total, not from summed durations, so rounding does
            // not pile up: 24000 frames at 48000 Hz give 5000000 units, half a second.
            hr = clip->writer->WriteAudio(out->data(), static_cast<size_t>(n), framesSoFar * 10000000 / rate,
                                          n * 10000000 / rate);
          }
          // Only the first failure is logged. The frames are counted all the same, so later
          // packets keep their place in time.
          if (static_cast<int32_t>(hr) < 0 && !clip->audioErrorLogged) {
            clip->audioErrorLogged = true;
            core::LogF(core::kLogWrn, "CaptureManager: audio WriteSample failed hr=0x%08X", hr);
          }
          framesSoFar += n;
        }
      }
      // Released only after conversion, since data points into the source's buffer, and also for a
      // packet of zero frames.
      source.ReleaseBuffer(frames);
      packet = source.NextPacketFrames();
      if (packet <= 0) break;
    }
  }
  source.Stop();
}

}  // namespace qv::render
