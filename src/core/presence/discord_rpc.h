#pragma once
// Chat presence: the server's two texts shown through the local chat client's
// IPC pipe, from a worker thread so the game never waits on the pipe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/log/line_sink.h"
#include "core/presence/discord_rpc_pipe.h"
#include "platform/os_env.h"

namespace RakNet {
class BitStream;
}

namespace qv::core {

inline constexpr int kPresencePipeCount = 10;
inline constexpr uint8_t kPresenceTextMax = 128;

class DiscordRpc {
 public:
  using Spawner = std::function<void(std::function<void()>)>;

  struct Deps {
    PresencePipe* pipe = nullptr;
    platform::OsEnv* os = nullptr;  // sleeps, clocks and the process id
    LineSink* log = nullptr;
    Spawner spawn;  // runs the worker detached
  };

  explicit DiscordRpc(Deps deps);
  DiscordRpc(const DiscordRpc&) = delete;
  DiscordRpc& operator=(const DiscordRpc&) = delete;

  static DiscordRpc& Instance();

  // Reads discord_enable and discord_client_id, then Configure.
  void Init();
  void Configure(bool enable, const std::string& clientIdSetting);
  void SetEnabled(bool on);
  void RequestStop() { stopRequested.store(true); }

  // Handler of the server's presence command; the stream stands just after
  // the command byte. Oversized or cut-short texts drop the whole command.
  void OnPresenceRpc(RakNet::BitStream& stream);
  // Presence texts from the server, already read from the command.
  void ApplyPresence(const std::string& details, const std::string& state, int32_t partyCurrent, int32_t partyMax);

  bool Enabled() const { return enabled.load(); }
  bool WorkerStarted() const { return workerStarted.load(); }
  bool HasClientId() const { return !clientId.empty(); }

  // Worker side; public so tests can drive single passes.
  void Worker();
  // One pass of the worker loop; false when the pass already rested (a failed
  // connect) and the wait should be skipped.
  bool RunPass();
  void Wait(bool enabledAtStart);
  bool Connect();
  bool WriteFrame(uint32_t opcode, const std::string& payload);
  void Drain();
  bool SendActivity();

 private:
  void Log(LogLevel level, const std::string& line);
  void StartWorker();

  std::atomic<bool> workerStarted{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> enabled{false};
  std::atomic<bool> dirty{false};
  std::string clientId;
  std::atomic<int64_t> startTime{0};
  std::mutex lock;
  std::string details;
  std::string state;

  Deps deps_;
};

}  // namespace qv::core
