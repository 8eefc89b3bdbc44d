/*
 * Plays the server's stations on a worker thread, steered by OnRadioCommand and Tick. A command is
 * stored as the pending request and a generation counter is raised; the worker notices the change,
 * copies the request, opens its source and feeds a ring of device buffers until the counter moves
 * again or the audio ends. Tick watches for opens and reads that stall and, with the native hook
 * on, mutes the game's radio under a stream and releases the stream when the player changes
 * station. Opens and reads are bracketed by BeginBlocking and EndBlocking, so that another thread
 * can cancel them through the shared SourceCancel.
 */
#include "render/audio/radio_manager.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/http/local_address.h"
#include "platform/utf.h"
#include "render/audio/pcm_scale.h"
#include "render/audio/radio_command.h"
#include "render/audio/radio_layout.h"
#include "render/audio/radio_math.h"
#include "render/audio/wave_format.h"

namespace qv::render {
namespace {

constexpr uint8_t kUnknownRadioStation = radio_layout::kUnknownStation;
constexpr uint8_t kNoRadioStation = radio_layout::kNoStation;
constexpr uint32_t kSleepStepMs = 50;  // how soon a long wait sees a new command

// Failures 1, 2, 3, 20, 40 and so on reach the log, so a station being retried does not fill it.
bool OpenFailureLogged(uint32_t count) { return count <= 3 || count % 20 == 0; }

}  // namespace

RadioManager::RadioManager(RadioDeps deps) : deps_(std::move(deps)) {}

RadioManager::~RadioManager() { Shutdown(); }

void RadioManager::Line(core::LogLevel level, const std::string& text) {
  if (deps_.log != nullptr) deps_.log->Line(level, text);
}

void RadioManager::Refused(const std::string& text) {
  if (refusals_.ShouldLog()) Line(core::kLogWrn, text);
}

// A worker that was left behind may still use this object, so no second one is started beside it.
// running_ goes up before the thread exists, because WorkerLoop ends as soon as it reads false.
void RadioManager::Init(bool nativeHook) {
  if (running_.load()) return;
  if (abandoned_) {
    Line(core::kLogWrn, "RadioManager: not restarted - the last decoder thread never stopped");
    return;
  }
  nativeHook_ = nativeHook;
  {
    // Cleared for each start: a leftover true would let Shutdown go straight to join without its
    // time limit.
    std::lock_guard<std::mutex> lock(doneMutex_);
    workerDone_ = false;
  }
  running_.store(true);
  try {
    worker_ = new std::thread([this] { WorkerLoop(); });
  } catch (const std::system_error&) {
    running_.store(false);
    Line(core::kLogErr, "RadioManager: cannot start the decoder thread");
    return;
  }
  Line(core::kLogInf, nativeHook ? "RadioManager: ready (native-radio hook ON)" : "RadioManager: ready");
}

// Raises the generation, cancels the open or read in progress, then waits a limited time for the
// worker. A second call, such as the destructor's after an explicit Shutdown, skips all that
// because running_ is already false.
void RadioManager::Shutdown() {
  if (running_.exchange(false)) {
    generation_.fetch_add(1);  // a playing station notices at its next pass
    std::shared_ptr<SourceCancel> cancel;
    {
      std::lock_guard<std::mutex> lock(blockMutex_);
      cancel = cancel_;
    }
    if (cancel) cancel->Cancel();  // an open or read in progress returns now
    if (worker_ != nullptr) {
      bool done = false;
      {
        std::unique_lock<std::mutex> lock(doneMutex_);
        done = doneCv_.wait_for(lock, std::chrono::milliseconds(kShutdownWaitMs), [this] { return workerDone_; });
      }
      if (done) {
        if (worker_->joinable()) worker_->join();
      } else {
        // Destroying a std::thread that is still joinable ends the process, so it must be detached
        // before the delete.
        worker_->detach();
        abandoned_ = true;
        Line(core::kLogWrn, "RadioManager: the decoder thread did not stop within 1 s - left behind so the game can exit");
      }
      delete worker_;
      worker_ = nullptr;
    }
  }
  streamActive_.store(false);
}

// `opening` picks the time limit in CancelStalled and tells CancelOlderStation whether a newer
// command may cut the call short.
void RadioManager::BeginBlocking(bool opening) {
  std::lock_guard<std::mutex> lock(blockMutex_);
  blockedOpening_ = opening;
  blockedSince_ = deps_.tickMs ? deps_.tickMs() : 0;
  blocked_.store(true);
}

void RadioManager::EndBlocking() { blocked_.store(false); }

// The worker cannot time out its own blocking call, so Tick does it here. The clock restarts
// whenever the byte count has moved, and a call that ended before the lock was taken is left
// alone.
void RadioManager::CancelStalled() {
  if (!blocked_.load(std::memory_order_relaxed)) return;
  const uint32_t now = deps_.tickMs ? deps_.tickMs() : 0;
  std::shared_ptr<SourceCancel> cancel;
  bool opening = false;
  {
    std::lock_guard<std::mutex> lock(blockMutex_);
    opening = blockedOpening_;
    // Bytes still coming (a file downloaded whole as it opens) are no stall.
    const uint64_t bytes = watch_ ? watch_->bytes.load() : 0;
    if (bytes != watchedBytes_) {
      watchedBytes_ = bytes;
      blockedSince_ = now;
    }
    if (!blocked_.load() || now - blockedSince_ < (opening ? kConnectTimeoutMs : kReadTimeoutMs)) return;
    cancel = cancel_;
  }
  if (!cancel || cancel->Cancelled()) return;
  cancel->Cancel();
  Line(core::kLogWrn, opening ? "RadioManager: station did not open within 10 s - cancelled"
                              : "RadioManager: station sent no audio for 10 s - cancelled");
}

// Runs after the counter is raised. With the worker on request 5 and the counter now at 6,
// cancelFor_ differs and the older open is cancelled.
void RadioManager::CancelOlderStation() {
  std::shared_ptr<SourceCancel> cancel;
  {
    std::lock_guard<std::mutex> lock(blockMutex_);
    // A worker that has taken up the new request already holds its own
    // cancel. Only a connect or an open is cut short: a playing station
    // sees the newer command between its reads, and cutting a decoder's read
    // left Wine 8's media stack waiting for good.
    if (cancelFor_ != generation_.load() && blocked_.load() && blockedOpening_) cancel = cancel_;
  }
  if (cancel) cancel->Cancel();
}

// The request is stored under its future number before the counter moves: at generation 4 it
// carries 5, then the counter becomes 5 and the worker finds it. An unknown claimedStation_ makes
// Tick adopt whichever station the game is on once the new stream is active.
void RadioManager::Publish(RadioRequest request) {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    request.generation = generation_.load() + 1;
    pending_ = std::move(request);
  }
  generation_.fetch_add(1);
  CancelOlderStation();
  claimedStation_ = kUnknownRadioStation;
}

void RadioManager::ReleaseStream() {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    pending_ = RadioRequest{};
    pending_.generation = generation_.load() + 1;
  }
  generation_.fetch_add(1);
  CancelOlderStation();
}

// Only an accepted stop, file or stream command replaces the request; after a refusal the current
// station plays on.
void RadioManager::OnRadioCommand(RakNet::BitStream& s) {
  const RadioCommand c = DecodeRadioCommand(s);
  using K = RadioCommand::Kind;
  switch (c.kind) {
    case K::kStop:
      Publish(RadioRequest{});
      Line(core::kLogInf, "RadioManager: stop command received");
      return;
    case K::kCachedFile: {
      const std::string path = deps_.cachedPath ? deps_.cachedPath(c.assetId) : std::string();
      if (path.empty()) {
        char line[96];
        std::snprintf(line, sizeof line, "RadioManager: RadioSet ignored - asset %u not cached yet", c.assetId);
        Refused(line);
        return;
      }
      Publish(RadioRequest{0, true, false, path, c.startMs, c.volume, c.flags, c.name});
      Line(core::kLogInf, "RadioManager: tune command received");
      return;
    }
    case K::kForceStation:
      if (!nativeHook_) {
        Refused("RadioManager: native station force ignored (radio_native_hook=0)");
        return;
      }
      // Kept until Tick finds the player in a vehicle; a later command replaces it.
      forcedStation_ = c.station;
      return;
    case K::kStream:
      if (const char* local = platform::LocalNetworkRefusal(c.url, deps_.allowedHosts ? deps_.allowedHosts() : "")) {
        Refused(std::string("RadioManager: stream tune ignored - ") + local);
        return;
      }
      Publish(RadioRequest{0, true, true, c.url, 0, c.volume, c.flags, c.name});
      Line(core::kLogInf, "RadioManager: tune command received");
      return;
    case K::kBadScheme:
      Refused("RadioManager: stream tune ignored - URL is not http(s)");
      return;
    case K::kBadUrlBytes:
      Refused("RadioManager: stream tune ignored - URL holds control bytes, spaces or invalid UTF-8");
      return;
    case K::kBackslash:
      Refused("RadioManager: stream tune ignored - URL contains a backslash");
      return;
    case K::kIgnored:
      return;
  }
}

// Reads the setting afresh, so a change the player made while muted takes effect. The flag keeps
// this from setting the volume when nothing was muted.
void RadioManager::GiveVolumeBack() {
  if (!nativeMuted_) return;
  deps_.game->SetVolume(deps_.game->VolumeSetting());
  nativeMuted_ = false;
}

void RadioManager::Report(uint8_t station) {
  if (deps_.sendStationReport) deps_.sendStationReport(station);
}

// The stall check and inVehicle_ come before the hook test because the worker needs both even
// without the hook. Past the time gate, Tick settles who owns the radio: the stream while it is
// active, otherwise the game, whose station changes are reported.
void RadioManager::Tick() {
  CancelStalled();
  GameRadio& game = *deps_.game;
  const bool in = game.LocalPlayerInVehicle();
  inVehicle_.store(in);
  if (!nativeHook_) return;

  if (forcedStation_ >= 0 && in) {
    const int station = forcedStation_;
    forcedStation_ = -1;
    if (station == kNoRadioStation)
      game.RadioOff();
    else
      game.StartStation(uint8_t(station));
    // Recorded at once so that the poll below does not report the server's own choice back as a
    // change.
    lastStation_ = uint8_t(station);
  }

  const uint32_t now = deps_.tickMs ? deps_.tickMs() : 0;
  if (now - lastTickMs_ < kTickGateMs) return;
  lastTickMs_ = now;

  if (!in) {
    GiveVolumeBack();
    return;
  }
  const uint8_t c = game.CurrentStation();
  if (streamActive_.load()) {
    if (c >= kNoRadioStation) {
      // A stream that began with the radio off has claimed no station yet, so off is not taken as
      // the player's wish to stop it.
      if (claimedStation_ == kUnknownRadioStation) return;
      ReleaseStream();
      GiveVolumeBack();
      claimedStation_ = kUnknownRadioStation;
      lastStation_ = c;
      Report(c);
      Line(core::kLogInf, "RadioManager: player turned the radio OFF - QV stream released");
    } else if (c == claimedStation_ || claimedStation_ == kUnknownRadioStation) {
      // The first pass claims the station now tuned; later passes see the same one and mute it
      // again.
      claimedStation_ = c;
      game.SetVolume(0);
      nativeMuted_ = true;
    } else {
      ReleaseStream();
      GiveVolumeBack();
      lastStation_ = c;
      Report(c);
      Line(core::kLogInf, "RadioManager: player switched station - QV stream released");
    }
    return;
  }
  GiveVolumeBack();
  if (c != lastStation_ && c <= kNoRadioStation) {
    lastStation_ = c;
    Report(c);
  }
}

bool RadioManager::Current(uint32_t taken) const { return running_.load() && generation_.load() == taken; }

void RadioManager::SleepWhile(uint32_t taken, uint32_t ms) {
  // A wait of 120 ms is slept as 50, 50 and 20, with the request checked before each.
  for (uint32_t slept = 0; slept < ms && Current(taken); slept += kSleepStepMs)
    deps_.sleepMs(ms - slept < kSleepStepMs ? ms - slept : kSleepStepMs);
}

void RadioManager::WorkerLoop() {
  const bool available = deps_.audio->Available();
  const bool mf = available && deps_.audio->Startup();
  if (!available)
    Line(core::kLogWrn, "RadioManager: Media Foundation unavailable on this system - radio disabled");
  else if (!mf)
    Line(core::kLogErr, "RadioManager: MFStartup failed - radio disabled");
  uint32_t taken = 0;
  while (running_.load()) {
    if (generation_.load() == taken) {
      deps_.sleepMs(kIdlePollMs);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(requestMutex_);
      current_ = pending_;
    }
    // Taken from the copied request, not from the counter, so the number belongs to what is about
    // to play.
    taken = current_.generation;
    if (!current_.tune || !mf) continue;
    StationEnd end = PlayStation(taken);
    // A live stream that ended or failed is tried again while it stands,
    // each failure in a row waiting longer.
    uint32_t failures = 0;
    while (current_.stream && Current(taken) && end != StationEnd::kOver) {
      // Two failures and then a stream that played give counts of 1, 2 and 0.
      failures = end == StationEnd::kPlayed ? 0 : failures + 1;
      SleepWhile(taken, StreamRetryWaitMs(failures));
      if (!Current(taken)) break;
      end = PlayStation(taken);
    }
  }
  if (mf) deps_.audio->Shutdown();
  {
    // Set under the mutex so that the wait in Shutdown cannot miss it.
    std::lock_guard<std::mutex> lock(doneMutex_);
    workerDone_ = true;
  }
  doneCv_.notify_all();
}

// kOver stops the retry loop in WorkerLoop. The other two both lead to another try and differ in
// how the wait before it is counted.
RadioManager::StationEnd RadioManager::StreamEnded(const BodyWatch& watch, bool played) {
  if (!watch.readToItsEnd.load()) return played ? StationEnd::kPlayed : StationEnd::kFailed;
  Line(played ? core::kLogInf : core::kLogWrn,
       played ? "RadioManager: stream ended - a file read to its end is not fetched again"
              : "RadioManager: stream did not play - a file read to its end is not fetched again");
  return StationEnd::kOver;
}

// Plays one request on the worker, from opening to cleanup. Current is tested after each open,
// since an open cancelled for a newer command looks like a failure and must not be logged or
// retried as one.
RadioManager::StationEnd RadioManager::PlayStation(uint32_t taken) {
  const RadioRequest r = current_;
  PcmOpenError error = PcmOpenError::kNone;
  auto cancel = std::make_shared<SourceCancel>();
  auto watch = std::make_shared<BodyWatch>();
  {
    // The byte count is reset together with the new watch; otherwise CancelStalled would compare
    // it with the last station's count.
    std::lock_guard<std::mutex> lock(blockMutex_);
    cancel_ = cancel;
    cancelFor_ = taken;
    watch_ = watch;
    watchedBytes_ = 0;
  }
  // A Shutdown or a command that came first has seen no cancel to run.
  if (!Current(taken)) return StationEnd::kOver;
  std::unique_ptr<PcmSource> source;
  if (r.stream) {
    // A stream is decoded only from our own checked connection: the media
    // stack is never handed a URL it could request, redirect or resolve anew.
    StreamLanding landing;
    landing.why = "no HTTP client";
    if (deps_.openStream) {
      BeginBlocking(true);
      landing = deps_.openStream(r.source, cancel);
      EndBlocking();
    }
    if (!Current(taken)) return StationEnd::kOver;  // cancelled for a newer command
    if (landing.kind == StreamLanding::Kind::kRefused) {
      // Not tried again: the server aimed it there.
      Refused("RadioManager: stream refused - " + landing.why.substr(0, 160));
      return StationEnd::kOver;
    }
    if (landing.kind != StreamLanding::Kind::kOk || !landing.body) {
      if (OpenFailureLogged(++openFailures_))
        Line(core::kLogWrn, "RadioManager: cannot open stream URL (retrying) - " + landing.why.substr(0, 120));
      return StationEnd::kFailed;
    }
    // A second bracket starts the clock anew, so time spent connecting does not count against the
    // decoder.
    BeginBlocking(true);
    source = deps_.audio->OpenStream(std::make_unique<WatchedBody>(std::move(landing.body), watch), &error, cancel);
    EndBlocking();
  } else {
    BeginBlocking(true);
    source = deps_.audio->OpenSource(platform::Utf8ToUtf16(r.source), &error, cancel);
    EndBlocking();
  }
  if (!Current(taken)) return StationEnd::kOver;
  if (!source && error != PcmOpenError::kNotPcm) {
    if (r.stream && watch->readToItsEnd.load()) return StreamEnded(*watch, false);
    if (OpenFailureLogged(++openFailures_))
      Line(core::kLogWrn, r.stream ? "RadioManager: cannot open stream URL (retrying)"
                                   : "RadioManager: cannot open station audio file");
    return StationEnd::kFailed;
  }
  const uint64_t durationMs = source ? source->DurationMs() : 0;
  if (!source || (!r.stream && durationMs == 0)) {
    Line(core::kLogWrn, "RadioManager: station audio not decodable (need MP3/WAV/AAC/WMA)");
    return r.stream ? StreamEnded(*watch, false) : StationEnd::kFailed;
  }
  std::unique_ptr<WaveOut> device = deps_.audio->OpenWaveOut(source->Format());
  if (!device) {
    Line(core::kLogWrn, "RadioManager: waveOutOpen failed");
    return StationEnd::kFailed;
  }

  const WaveFormatInfo fmt = ReadWaveFormat(source->Format());
  const uint16_t channels = fmt.channels != 0 ? fmt.channels : 1;
  const uint32_t rate = fmt.rate != 0 ? fmt.rate : kDefaultRate;
  const bool analyse = fmt.bits == 16;
  // Stereo 16-bit without a block size gives 2 * 2 = 4; the final fallback to 1 keeps the division
  // by blockAlign below valid.
  uint32_t blockAlign = fmt.blockAlign != 0 ? fmt.blockAlign : uint32_t(channels) * (fmt.bits / 8u);
  if (blockAlign == 0) blockAlign = 1;
  const bool oneShot = (r.flags & kRadioOneShot) != 0;
  const bool vehicleOnly = (r.flags & kRadioInVehicleOnly) != 0;
  // Only looping files follow the broadcast clock; for streams and one-shots seekToBroadcast does
  // nothing.
  const bool synced = !r.stream && !oneShot && durationMs != 0;

  SpectrumAnalyser analyser(rate);
  AudiblePosition audible;
  std::array<std::vector<uint8_t>, kSlots> buffers;
  std::array<bool, kSlots> prepared{};

  auto seekToBroadcast = [&](int64_t offsetMs) {
    if (synced) source->SeekMs(BroadcastPositionMs(deps_.unixMs(), offsetMs, r.startMs, durationMs));
  };
  // Blocks are analysed as they are queued, ahead of being heard, so levels are picked by the
  // device's play position.
  auto publishLevels = [&] {
    if (!analyse) return;
    uint32_t position = 0;
    if (!device->PositionSamples(&position)) return;
    BandArray levels;
    if (analyser.PopUpTo(audible.Update(position, deps_.tickMs(), rate), &levels)) levels_.Publish(levels);
  };
  auto anyQueued = [&] {
    for (int i = 0; i < kSlots; ++i)
      if (prepared[i] && !device->IsDone(i)) return true;
    return false;
  };

  seekToBroadcast(0);
  {
    char line[200];
    const char* vehicle = vehicleOnly ? ", in-vehicle only" : "";
    if (r.stream)
      std::snprintf(line, sizeof line, "RadioManager: playing '%.32s' (live stream, vol %u%%%s)", r.name.c_str(),
                    unsigned(r.volume), vehicle);
    else
      std::snprintf(line, sizeof line, "RadioManager: playing '%.32s' (%llu ms, %s, vol %u%%%s)", r.name.c_str(),
                    static_cast<unsigned long long>(durationMs), oneShot ? "one-shot from the start" : "looping, synced",
                    unsigned(r.volume), vehicle);
    Line(core::kLogInf, line);
  }

  streamActive_.store(true);
  uint64_t written = 0;  // frames handed to the device since the last reset
  bool played = false;
  bool paused = false;
  bool wroteSinceSeek = false;
  int slot = 0;
  while (Current(taken)) {
    const uint32_t gain = RadioGain(r.volume, deps_.game->VolumeSetting());
    publishLevels();

    if (vehicleOnly && !inVehicle_.load()) {
      if (!paused) device->Pause();
      paused = true;
      deps_.sleepMs(kPausedPollMs);
      continue;
    }
    if (paused) {
      paused = false;
      // Time ran on during the pause. Queued audio is dropped and a synced file rejoins at the
      // present position; the analyser, the audible position and `written` restart along with the
      // device.
      device->Reset();
      seekToBroadcast(0);
      device->Restart();
      analyser.Restart();
      audible.Restart();
      written = 0;
    }

    // The device reads straight from buffers[slot], so the vector may not be replaced until that
    // slot is done and unprepared.
    if (prepared[slot]) {
      if (!device->IsDone(slot)) {
        deps_.sleepMs(kSlotWaitMs);
        continue;
      }
      device->Unprepare(slot);
      prepared[slot] = false;
    }

    PcmRead read;
    BeginBlocking(false);
    const bool got = source->Read(read);
    EndBlocking();
    if (!got) break;
    if (!read.bytes.empty()) {
      std::vector<uint8_t>& buffer = buffers[slot];
      buffer = std::move(read.bytes);
      if (gain < kUnityGain && fmt.bits == 16) ScaleByGain16(buffer.data(), buffer.size(), gain);
      // Fed after the gain, so the levels follow the volume; 4096 bytes of stereo make 1024
      // frames.
      if (analyse)
        analyser.Feed(reinterpret_cast<const int16_t*>(buffer.data()), buffer.size() / (2u * channels), channels);
      if (device->Prepare(slot, buffer.data(), uint32_t(buffer.size()))) {
        if (device->Write(slot)) {
          prepared[slot] = true;
          written += buffer.size() / blockAlign;
          wroteSinceSeek = true;
          played = true;
        } else {
          device->Unprepare(slot);
        }
      }
      if (!prepared[slot]) buffer.clear();
      slot = (slot + 1) % kSlots;
    }
    if (!read.endOfStream) continue;

    if (r.stream) break;
    // The Reset after the loop would cut off the tail, so a one-shot waits for its queued buffers,
    // up to kDrainLimitMs.
    if (oneShot) {
      const uint32_t start = deps_.tickMs();
      while (anyQueued() && Current(taken)) {
        publishLevels();
        if (deps_.tickMs() - start >= kDrainLimitMs) {
          Line(core::kLogWrn,
               "RadioManager: one-shot playout did not finish within 6 s - closing anyway (the driver never reported "
               "the last buffers)");
          break;
        }
        deps_.sleepMs(kDrainPollMs);
      }
      break;
    }
    // The loop joins where the queued audio ends.
    if (!wroteSinceSeek) deps_.sleepMs(kIdlePollMs);  // a file that yields nothing must not spin
    wroteSinceSeek = false;
    uint32_t played = 0;
    // At rate 44100 with 88200 frames written and 44100 played, one second is still queued, so the
    // file is sought to where the broadcast will be in one second. The comparison guards the
    // unsigned subtraction.
    if (device->PositionSamples(&played) && written >= played)
      seekToBroadcast(int64_t((written - played) * 1000u / rate));
    else
      seekToBroadcast(0);
  }

  streamActive_.store(false);
  // Empty levels replace the last ones, which would otherwise stay published after the sound
  // stops.
  levels_.Publish(BandArray{});
  // Reset makes the device let go of queued buffers; only then can they be unprepared and their
  // vectors freed.
  device->Reset();
  for (int i = 0; i < kSlots; ++i)
    if (prepared[i]) device->Unprepare(i);
  if (!Current(taken)) return StationEnd::kOver;
  return r.stream ? StreamEnded(*watch, played) : StationEnd::kPlayed;
}

}  // namespace qv::render
