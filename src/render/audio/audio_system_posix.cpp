// No decoder and no sound device off Windows: there is nothing to start, and
// no source or device ever opens, so a station is refused when it is played.
#include "render/audio/audio_system.h"

namespace qv::render {
namespace {

class NoAudio : public AudioSystem {
 public:
  bool Startup() override { return true; }
  void Shutdown() override {}
  std::unique_ptr<PcmSource> OpenSource(const std::u16string&, PcmOpenError* error,
                                        std::shared_ptr<SourceCancel>) override {
    if (error) *error = PcmOpenError::kOpen;
    return nullptr;
  }
  std::unique_ptr<PcmSource> OpenStream(std::unique_ptr<StreamBody>, PcmOpenError* error,
                                        std::shared_ptr<SourceCancel>) override {
    if (error) *error = PcmOpenError::kOpen;
    return nullptr;
  }
  std::unique_ptr<WaveOut> OpenWaveOut(const std::vector<uint8_t>&) override { return nullptr; }
};

}  // namespace

AudioSystem& RealAudioSystem() {
  static NoAudio* audio = new NoAudio();
  return *audio;
}

}  // namespace qv::render
