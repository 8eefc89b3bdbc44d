/*
 * Keeps the selected hit sound decoded and its wave device open, so that a hit costs only a copy
 * and a queue call. OnRegister stores the server's asset ids, Tick turns the selected slot into a
 * cached file, and Decode fills the PCM, format and device that Play uses. FrameStep repeats Tick
 * while the file is not loaded, as it may reach the cache later. Init has to come first, because
 * Decode refuses to run until the audio system is started.
 */
#include "render/audio/hit_sound.h"

#include <cstdio>

#include "platform/utf.h"
#include "render/audio/mp3_gapless.h"
#include "render/audio/pcm_scale.h"
#include "render/audio/wave_format.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::render {
namespace {

// Samples per channel in an MPEG-1 Layer III frame; Decode multiplies it by the frame count to get
// the untrimmed length.
constexpr uint32_t kMp3FrameSamples = 1152;
// Decoders that trim themselves may still leave a little over.
constexpr uint64_t kTrimSlackSamples = 64;

}  // namespace

HitSound::HitSound(HitSoundDeps deps) : deps_(std::move(deps)) {}

void HitSound::Line(core::LogLevel level, const std::string& text) {
  if (deps_.log != nullptr) deps_.log->Line(level, text);
}

void HitSound::Init(int selectedSlot, int volumePct) {
  SetVolumePercent(volumePct);
  const bool available = deps_.audio != nullptr && deps_.audio->Available();
  mfStarted_ = available && deps_.audio->Startup();
  SetSelectedSlot(selectedSlot);
  Line(core::kLogInf, "HitSound: ready (waiting for server hit-sound assets)");
  // Every later load fails quietly without a decoder; say why once here.
  if (deps_.audio != nullptr && !available)
    Line(core::kLogWrn, "HitSound: Media Foundation unavailable on this system - hit sounds disabled");
}

void HitSound::Shutdown() {
  CloseDevice();
  pcm_.clear();
  format_.clear();
  assetIds_.clear();
  names_.clear();
  loadedSlot_ = 0;
  loadedPath_.clear();
  // Only a successful Startup is paired with a Shutdown, and the device it served is already
  // closed. Clearing the flag makes a second call harmless.
  if (mfStarted_) deps_.audio->Shutdown();
  mfStarted_ = false;
}

void HitSound::CloseDevice() {
  if (!device_) return;
  // The reset makes the driver let go of the voice buffers, so that their headers can be
  // unprepared.
  device_->Reset();
  for (int v = 0; v < kVoices; ++v) {
    if (voices_[v].prepared) device_->Unprepare(v);
    voices_[v].prepared = false;
  }
  device_.reset();
}

// Leaves failedPath_ alone, because Tick compares against it to avoid decoding a bad file again.
void HitSound::Unload() {
  CloseDevice();
  pcm_.clear();
  format_.clear();
  loadedSlot_ = 0;
  loadedPath_.clear();
}

void HitSound::OnRegister(RakNet::BitStream& s) {
  std::vector<uint32_t> ids;
  uint8_t n = 0;
  if (s.Read(n)) {
    if (n >= 1 && n <= kMaxListedIds) {
      for (int i = 0; i < n; ++i) {
        uint32_t id = 0;
        if (!s.Read(id)) break;
        ids.push_back(id);
      }
    } else {
      // The older form: n is the low byte of the first of three ids.
      uint32_t first = n;
      // With bytes 0x90 0x01 0x00 0x00, n is 144, above kMaxListedIds, so this form is taken and
      // the id becomes 144 + 256 = 400. A missing byte counts as zero.
      for (int shift = 8; shift <= 24; shift += 8) {
        uint8_t b = 0;
        if (!s.Read(b)) b = 0;
        first |= uint32_t(b) << shift;
      }
      ids.push_back(first);
      for (int i = 0; i < 2; ++i) {
        uint32_t id = 0;
        if (!s.Read(id)) break;
        ids.push_back(id);
      }
    }
  }
  while (!ids.empty() && ids.back() == 0) ids.pop_back();

  // Only trailing zero ids were dropped; one in the middle keeps its place so that later slots
  // keep their numbers. The names list gets the same length, and names that are missing stay
  // empty.
  std::vector<std::string> names(ids.size());
  bool named = false;
  for (std::string& name : names) {
    std::string text;
    if (!network::ReadString8(&s, text, 255)) break;
    name = platform::CutUtf8(text, kMaxNameBytes);
    named = named || !name.empty();
  }
  assetIds_ = std::move(ids);
  names_ = std::move(names);

  char line[128];
  std::snprintf(line, sizeof line, "HitSound: server registered %zu hit sound(s)%s%s", assetIds_.size(),
                assetIds_.empty() ? " - none available" : "", named ? " (named)" : "");
  Line(core::kLogInf, line);
  Tick();
}

void HitSound::Tick() {
  if (selectedSlot_ == 0) {
    Unload();
    // Selecting nothing forgets the failed file, so choosing its slot again gives it another try.
    failedPath_.clear();
    return;
  }
  std::string path;
  // Slots count from 1, so slot 3 is assetIds_[2]. A slot past the list or with a zero id ends up
  // with an empty path, like an asset not yet cached.
  if (size_t(selectedSlot_) <= assetIds_.size() && assetIds_[selectedSlot_ - 1] != 0 && deps_.cachedPath)
    path = deps_.cachedPath(assetIds_[selectedSlot_ - 1]);
  if (path.empty()) {
    Unload();
    return;
  }
  if (loadedSlot_ == selectedSlot_ && loadedPath_ == path && device_) return;
  if (path == failedPath_) return;

  if (Decode(path)) {
    loadedSlot_ = selectedSlot_;
    loadedPath_ = path;
    failedPath_.clear();
    Line(core::kLogInf,
         "HitSound: loaded slot " + std::to_string(selectedSlot_) + " from '" + path + "' (ready before the first hit)");
  } else {
    Unload();
    failedPath_ = path;
    Line(core::kLogWrn, "HitSound: could not decode '" + path + "' - this slot stays silent (not retried)");
  }
}

void HitSound::FrameStep() {
  if (selectedSlot_ == 0 || (device_ && loadedSlot_ == selectedSlot_)) return;
  const uint32_t now = deps_.tickMs ? deps_.tickMs() : 0;
  // The unsigned difference survives the tick counter's wrap: from 4294967000 to 100 is 396 ms,
  // still under kRetryMs. Zero means no attempt so far, so the first one runs at once.
  if (lastAttemptMs_ != 0 && now - lastAttemptMs_ < kRetryMs) return;
  lastAttemptMs_ = now;
  Tick();
}

// Works on local buffers and fills the members only once the device is open, so a failure leaves
// nothing half loaded.
bool HitSound::Decode(const std::string& path) {
  CloseDevice();
  pcm_.clear();
  format_.clear();
  if (!mfStarted_) return false;

  PcmOpenError error = PcmOpenError::kNone;
  std::unique_ptr<PcmSource> source = deps_.audio->OpenSource(platform::Utf8ToUtf16(path), &error, nullptr);
  if (!source) return false;

  Mp3GaplessInfo gapless;
  std::string head;
  if (deps_.readHead && deps_.readHead(path, kMp3GaplessScanBytes, &head))
    gapless = ParseMp3GaplessInfo(reinterpret_cast<const uint8_t*>(head.data()), head.size());

  std::vector<uint8_t> pcm;
  PcmRead read;
  while (source->Read(read)) {
    if (read.typeChanged) {
      Line(core::kLogWrn,
           "HitSound: the decoder changed output format mid-file - stopping at the change rather than playing the "
           "rest under the old format");
      break;
    }
    // A chunk that would pass the cap is dropped whole, but what was gathered before it is kept
    // and played. For 16-bit stereo at 44.1 kHz, 4 MB is about 23.8 seconds.
    if (pcm.size() + read.bytes.size() > kDecodeCapBytes) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "HitSound: asset is longer than the %u MB decode cap and was cut short - the end you hear is not "
                    "the end of the file",
                    unsigned(kDecodeCapBytes / (1024 * 1024)));
      Line(core::kLogWrn, line);
      break;
    }
    pcm.insert(pcm.end(), read.bytes.begin(), read.bytes.end());
    // Tested after the insert, because the last read can carry both bytes and the end flag.
    if (read.endOfStream) break;
  }

  const WaveFormatInfo fmt = ReadWaveFormat(source->Format());
  if (gapless.Present() && fmt.blockAlign != 0) {
    const uint64_t block = fmt.blockAlign;
    const uint64_t decoded = pcm.size() / block;
    const uint64_t raw = uint64_t(gapless.frames) * kMp3FrameSamples;
    const uint64_t delay = gapless.delay, padding = gapless.padding;
    // Trims only when the output is long enough to still hold delay and padding. With 50 frames,
    // delay 576 and padding 1000, raw is 57600 and kept 56024: an output of 57600 is trimmed,
    // while one of 56024 was trimmed by the decoder and is left alone. The first test also keeps
    // the unsigned subtractions from wrapping.
    if (delay + padding < raw && raw - padding - delay != 0 && decoded + kTrimSlackSamples >= raw &&
        raw - padding < decoded) {
      const uint64_t kept = raw - padding - delay;
      // The delay goes first, so the resize to `kept` then cuts just the end.
      pcm.erase(pcm.begin(), pcm.begin() + ptrdiff_t(delay * block));
      pcm.resize(size_t(kept * block));
      char line[256];
      std::snprintf(line, sizeof line,
                    "HitSound: gapless trim - dropped %u samples of encoder delay from the start and %u of padding "
                    "from the end (%zu -> %zu samples); neither is in the recording",
                    unsigned(delay), unsigned(padding), size_t(decoded), size_t(kept));
      Line(core::kLogInf, line);
    } else if (decoded < raw) {
      Line(core::kLogInf, "HitSound: decoder already applied the gapless trim - left alone");
    }
  }

  if (pcm.empty()) return false;
  std::unique_ptr<WaveOut> device = deps_.audio->OpenWaveOut(source->Format());
  if (!device) return false;
  format_ = source->Format();
  pcm_ = std::move(pcm);
  device_ = std::move(device);
  return true;
}

void HitSound::Play() {
  if (selectedSlot_ == 0 || pcm_.empty() || !device_) return;
  device_->Reset();  // a new hit cuts the previous sound off
  const int v = nextVoice_;
  nextVoice_ = (nextVoice_ + 1) % kVoices;
  Voice& voice = voices_[v];
  if (voice.prepared) {
    device_->Unprepare(v);
    voice.prepared = false;
  }
  // Each voice plays its own copy, because the driver reads the buffer during playback and the
  // scaling below changes it. pcm_ stays at full volume, so a new volume applies from the next hit
  // without decoding again.
  voice.buffer.assign(pcm_.begin(), pcm_.end());
  const WaveFormatInfo fmt = ReadWaveFormat(format_);
  if (volumePct_ < 100 && fmt.full) ScaleByPercent(voice.buffer.data(), voice.buffer.size(), fmt.bits, volumePct_);
  if (device_->Prepare(v, voice.buffer.data(), uint32_t(voice.buffer.size()))) {
    // Set before the write and whatever its outcome, since a prepared header has to be unprepared
    // before the voice is reused.
    voice.prepared = true;
    device_->Write(v);
  }
}

}  // namespace qv::render
