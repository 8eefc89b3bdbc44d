#pragma once
// Server-chosen radio stations: a cached file looped in sync on every client
// (or played once), or a live http(s) stream, decoded on a worker thread of
// its own and played through the audio seam; the game's own radio is muted
// while a station plays in a vehicle, released when the player switches away,
// and every station change is reported to the server.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log/line_sink.h"
#include "platform/rate_limit.h"
#include "render/audio/audio_system.h"
#include "render/audio/game_radio.h"
#include "render/audio/radio_spectrum.h"
#include "render/audio/source_cancel.h"
#include "render/audio/stream_body.h"
#include "render/audio/watched_body.h"

namespace RakNet {
class BitStream;
}

namespace qv::render {

// Where a stream's redirects end: the response our own client opened there.
struct StreamLanding {
  enum class Kind { kOk, kRefused, kFailed } kind = Kind::kFailed;
  std::string url;                   // kOk: the URL that answered
  std::unique_ptr<StreamBody> body;  // kOk: its response, open, what the decoder reads
  std::string why;                   // otherwise
};

// An order for the worker.
struct RadioRequest {
  uint32_t generation = 0;
  bool tune = false;
  bool stream = false;
  std::string source;   // URL or cached path, UTF-8
  uint64_t startMs = 0; // broadcast start, Unix ms
  uint8_t volume = 80;
  uint8_t flags = 0;
  std::string name;
};

struct RadioDeps {
  AudioSystem* audio = nullptr;
  GameRadio* game = nullptr;
  std::function<std::string(uint32_t assetId)> cachedPath;
  std::function<void(uint8_t station)> sendStationReport;
  std::function<uint64_t()> unixMs;  // system time
  std::function<uint32_t()> tickMs;  // millisecond tick, wraps
  std::function<void(uint32_t ms)> sleepMs;
  core::LineSink* log = nullptr;     // written from both threads
  // The player's allowed-host list: the only way a stream may reach the
  // player's own machine or network.
  std::function<std::string()> allowedHosts;
  // Requests a stream with our own client, every redirect and address checked
  // by the local-network rule, and gives the response it landed on; the
  // decoder reads that response and requests nothing itself. Null: streams
  // do not play.
  std::function<StreamLanding(const std::string& url, const std::shared_ptr<SourceCancel>& cancel)> openStream;
};

class RadioManager {
 public:
  static constexpr uint32_t kIdlePollMs = 50;
  static constexpr uint32_t kSlotWaitMs = 15;
  static constexpr uint32_t kPausedPollMs = 100;
  static constexpr uint32_t kDrainPollMs = 10;
  static constexpr uint32_t kDrainLimitMs = 6000;
  static constexpr uint32_t kTickGateMs = 250;
  static constexpr int kSlots = 8;
  static constexpr uint32_t kDefaultRate = 44100;
  // A connect or a read that brings no byte for longer is cancelled from the
  // frame step (a live stream is then tried again); Shutdown waits this long for the
  // worker before leaving it behind, so the game's exit never hangs on it.
  static constexpr uint32_t kConnectTimeoutMs = 10000;
  static constexpr uint32_t kReadTimeoutMs = 10000;
  static constexpr uint32_t kShutdownWaitMs = 900;

  explicit RadioManager(RadioDeps deps);
  // A test's instance stops its worker; the process-wide one is never destroyed.
  // An instance whose worker was left behind must outlive that worker.
  ~RadioManager();
  RadioManager(const RadioManager&) = delete;
  RadioManager& operator=(const RadioManager&) = delete;
  static RadioManager& Instance();

  // Start-up: starts the worker once.
  void Init(bool nativeHook);
  // Cancels what the worker waits on and joins it (a new command or a
  // release cancels the station's connect and reads too); a worker that has not
  // ended within kShutdownWaitMs is detached and never touched again (nor is
  // another started).
  void Shutdown();

  void OnRadioCommand(RakNet::BitStream& s);
  // Frame step on the game thread.
  void Tick();
  // The player left the custom station: the worker stops it.
  void ReleaseStream();

  bool Running() const { return running_.load(); }
  bool WorkerLeftBehind() const { return abandoned_; }
  bool StreamActive() const { return streamActive_.load(); }
  BandArray BandLevels() const { return levels_.Read(); }
  int ForcedStation() const { return forcedStation_; }
  uint8_t ClaimedStation() const { return claimedStation_; }
  bool NativeMuted() const { return nativeMuted_; }

 private:
  // How a station ended: what the worker does next.
  enum class StationEnd {
    kFailed,  // tried again after the back-off
    kPlayed,  // made audio, then stopped: tried again after the first wait
    kOver,    // not tried again: refused, or a file read to its end
  };
  void WorkerLoop();
  StationEnd PlayStation(uint32_t taken);
  StationEnd StreamEnded(const BodyWatch& watch, bool played);
  void Publish(RadioRequest request);
  // A new request stands: what the worker waits on for an older one is cancelled.
  void CancelOlderStation();
  void GiveVolumeBack();
  void Report(uint8_t station);
  void Line(core::LogLevel level, const std::string& text);
  // A refused server command: its warning, rate-limited against a flooding server.
  void Refused(const std::string& text);
  bool Current(uint32_t taken) const;
  // Sleeps up to `ms` in short steps, back early when the request changes.
  void SleepWhile(uint32_t taken, uint32_t ms);
  // The worker's open or read about to block, and its end.
  void BeginBlocking(bool opening);
  void EndBlocking();
  // Frame step: a connect or read past its time is cancelled.
  void CancelStalled();

  RadioDeps deps_;
  std::thread* worker_ = nullptr;  // never destroyed while it may run
  std::mutex requestMutex_;
  RadioRequest pending_;
  RadioRequest current_;  // worker only
  std::atomic<uint32_t> generation_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> streamActive_{false};
  std::atomic<bool> inVehicle_{true};
  bool nativeHook_ = false;
  int forcedStation_ = -1;
  uint8_t lastStation_ = 255;
  uint32_t lastTickMs_ = 0;
  bool nativeMuted_ = false;
  uint8_t claimedStation_ = 255;
  PublishedLevels levels_;
  uint32_t openFailures_ = 0;  // worker only
  // The current station's cancel, the request it serves, its response's
  // watch and what the worker blocks on, under blockMutex_.
  std::mutex blockMutex_;
  std::shared_ptr<SourceCancel> cancel_;
  uint32_t cancelFor_ = 0;
  std::shared_ptr<BodyWatch> watch_;
  uint64_t watchedBytes_ = 0;
  bool blockedOpening_ = false;
  uint32_t blockedSince_ = 0;
  std::atomic<bool> blocked_{false};
  // Set by the worker as it ends, under doneMutex_.
  std::mutex doneMutex_;
  std::condition_variable doneCv_;
  bool workerDone_ = false;
  bool abandoned_ = false;  // the game thread only
  platform::RateLimiter refusals_{10, 100};
};

// The composition root's rows.
void InitRadio();
void RadioFrameStep();
void ShutdownRadio();
void HandleRadioCommand(RakNet::BitStream& s);

}  // namespace qv::render
