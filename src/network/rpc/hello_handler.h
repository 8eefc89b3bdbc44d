#pragma once
// The hello handshake that opens the private protocol, and the plug-in's
// lines and chat commands in SA:MP's chat. The hello goes out once per game
// process (plus one re-send carrying the proof of a server's challenge):
// nothing here is reset when SA:MP reconnects. Game thread only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/log/line_sink.h"
#include "core/updater/update_checker.h"
#include "platform/build_info.h"
#include "samp/chat_commands.h"

namespace RakNet {
class BitStream;
}

namespace qv::rpc {

// The self-updater as the notice and /qvupdate read it.
struct HelloUpdater {
  std::function<int32_t()> state;  // the updater's state mirror
  std::function<std::string()> stagedVersion;
  std::function<core::UpdateStatus()> status;
  std::function<bool()> installedAtStart;
  std::function<bool(std::string& reason)> requestDownload;
};

struct HelloHandlerDeps {
  std::function<bool(int id, RakNet::BitStream* payload)> sendRpc;
  std::function<bool()> localPlayerReady;
  std::function<void(const char* line)> chat;  // one local chat line
  std::function<bool(const char* name, kx::sdk::ChatCommandCallback callback)> registerCommand;
  // A setting's text (read under the settings lock).
  std::function<std::string(std::string_view key, std::string_view def)> setting;
  HelloUpdater updater;
  core::LineSink* log = nullptr;
};

// The longest updater version shown in the chat: the longest notice without
// its version (the English "has been downloaded" line, 117 bytes) plus the
// version must fit SA:MP's 144-byte chat line with its terminator.
inline constexpr size_t kMaxNoticeVersion = 26;

// The manifest's version as the chat may show it: printable ASCII without the
// colour-code braces, at most kMaxNoticeVersion characters.
std::string SanitiseNoticeVersion(std::string_view version);

class HelloHandler {
 public:
  static HelloHandler& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit HelloHandler(HelloHandlerDeps deps);
  HelloHandler(const HelloHandler&) = delete;
  HelloHandler& operator=(const HelloHandler&) = delete;

  // Builds and sends QV_HELLO; true when the sender took it.
  bool SendHello();
  // Frame stage: the hello once the local player is ready, then the notice.
  void Tick();
  void ShowUpdateNotice();
  // RPC 207 and 201, standing on their first field.
  void OnAuthChallenge(RakNet::BitStream& stream);
  void OnServerAck(RakNet::BitStream& stream);
  // Once per process.
  void RegisterCommands();
  void OnUpdateCommand(const char* args);
  void OnDialogPositionCommand(const char* args);

  // SA:MP asked the server for a class (128) or a spawn (129): the hello goes
  // out first unless it was sent already.
  void OnSampRequest();

  bool HelloSent() const { return helloSent; }
  bool AckReceived() const { return ackReceived; }
  bool Accepted() const { return accepted; }
  uint8_t Proto() const { return proto; }
  uint32_t Flags() const { return flags; }
  uint32_t Challenge() const { return challenge; }

 private:
  bool English();
  void Print(const char* line);
  void Log(core::LogLevel level, const std::string& line);

  HelloHandlerDeps deps_;
  bool helloSent = false;
  int32_t lastShownUpdateState = -1;
  uint32_t challenge = 0;
  bool challengeReceived = false;
  bool resentAfterChallenge = false;
  bool ackReceived = false;
  bool accepted = false;
  uint8_t proto = 0;
  uint32_t flags = 0;
  bool commandsRegistered_ = false;
  bool emptyKeyWarned_ = false;
};

// The frame stage "HelloHandler::Tick" over the process-wide instance.
void HelloHandlerTick();

}  // namespace qv::rpc
