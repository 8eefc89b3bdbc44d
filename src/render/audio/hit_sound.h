#pragma once
// A short server-registered sound decoded once and played on every hit. All
// of it runs on the game's main thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log/line_sink.h"
#include "render/audio/audio_system.h"

namespace RakNet {
class BitStream;
}

namespace qv::render {

struct HitSoundDeps {
  AudioSystem* audio = nullptr;
  // The asset's file in the cache (UTF-8), empty while not cached.
  std::function<std::string(uint32_t assetId)> cachedPath;
  // The first `limit` bytes of a file; false when it cannot be read.
  std::function<bool(const std::string& path, size_t limit, std::string* out)> readHead;
  std::function<uint32_t()> tickMs;
  core::LineSink* log = nullptr;
};

class HitSound {
 public:
  static constexpr int kVoices = 3;
  static constexpr size_t kDecodeCapBytes = 4u * 1024u * 1024u;  // a 32-bit process
  static constexpr size_t kMaxNameBytes = 24;
  static constexpr int kMaxListedIds = 64;
  static constexpr uint32_t kRetryMs = 1000;

  struct Voice {
    std::vector<uint8_t> buffer;
    bool prepared = false;
  };

  explicit HitSound(HitSoundDeps deps);
  static HitSound& Instance();

  // Start-up: the settings' values and Media Foundation.
  void Init(int selectedSlot, int volumePct);
  void Shutdown();

  void OnRegister(RakNet::BitStream& s);
  // (Re)loads the selected sound.
  void Tick();
  // Frame stage: Tick at most once per second while the choice is not loaded.
  void FrameStep();
  void Play();

  // The overlay's card.
  void SetSelectedSlot(int slot) { selectedSlot_ = slot < 0 ? 0 : slot; }
  void SetVolumePercent(int pct) { volumePct_ = pct < 0 ? 0 : (pct > 100 ? 100 : pct); }
  int SelectedSlot() const { return selectedSlot_; }
  int VolumePercent() const { return volumePct_; }
  const std::vector<uint32_t>& AssetIds() const { return assetIds_; }
  const std::vector<std::string>& Names() const { return names_; }

  bool DeviceOpen() const { return device_ != nullptr; }
  int LoadedSlot() const { return loadedSlot_; }
  const std::vector<uint8_t>& Pcm() const { return pcm_; }
  const std::vector<uint8_t>& Format() const { return format_; }

 private:
  bool Decode(const std::string& path);
  void CloseDevice();
  void Unload();
  void Line(core::LogLevel level, const std::string& text);

  HitSoundDeps deps_;
  int selectedSlot_ = 0;
  int volumePct_ = 100;
  std::vector<uint32_t> assetIds_;
  std::vector<std::string> names_;
  std::vector<uint8_t> pcm_;
  std::vector<uint8_t> format_;
  std::unique_ptr<WaveOut> device_;
  int loadedSlot_ = 0;
  std::string loadedPath_;
  std::string failedPath_;
  uint32_t lastAttemptMs_ = 0;
  std::array<Voice, kVoices> voices_;
  int nextVoice_ = 0;
  bool mfStarted_ = false;
};


// The composition root's rows.
void InitHitSound();
void HitSoundFrameStep();
void ShutdownHitSound();
void HandleHitSoundRegister(RakNet::BitStream& s);

}  // namespace qv::render
