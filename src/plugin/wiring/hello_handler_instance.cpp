// The handshake as production wires it.
#include "core/settings/config.h"
#include "core/updater/update_checker.h"
#include "network/rpc/hello_handler.h"
#include "network/rpc/rpc_sender.h"
#include "samp/chat_commands.h"
#include "samp/chat_output.h"
#include "samp/samp_readers.h"

namespace qv::rpc {
namespace {

// Local chat lines are plain white; their colour codes do the rest.
constexpr uint32_t kChatColour = 0xFFFFFFFF;

// Builds the handshake's links as small forwarding lambdas. The updater ones capture the singleton
// itself, not this function's local reference, so they remain usable after the return.
HelloHandlerDeps ProductionDeps() {
  core::UpdateChecker& updater = core::UpdateChecker::Instance();
  HelloHandlerDeps deps;
  deps.sendRpc = [](int id, RakNet::BitStream* payload) { return network::SendRpc(id, payload); };
  deps.localPlayerReady = [] { return kx::sdk::IsLocalPlayerReady(); };
  deps.chat = [](const char* line) { kx::sdk::SendChatMessage(line, kChatColour); };
  // The callback arrives by value and is moved on, so its captured state is handed over without
  // another copy.
  deps.registerCommand = [](const char* name, kx::sdk::ChatCommandCallback cb) {
    return kx::sdk::RegisterChatCommand(name, std::move(cb));
  };
  deps.setting = [](std::string_view key, std::string_view def) {
    return core::Config::Instance().GetString(key, def);
  };
  // Each entry asks the updater at the moment of the call, so the handshake sees its current state
  // and not a snapshot from construction.
  deps.updater = HelloUpdater{
      .state = [&updater] { return updater.StateMirror(); },
      .stagedVersion = [&updater] { return updater.GetStagedVersion(); },
      .status = [&updater] { return updater.GetStatus(); },
      .installedAtStart = [&updater] { return updater.InstalledAtStart(); },
      .requestDownload = [&updater](std::string& reason) { return updater.RequestDownload(reason); },
  };
  deps.log = &core::ProcessLog();
  return deps;
}

}  // namespace

// The links are built once, on the first call, and the same handler serves every later one.
HelloHandler& HelloHandler::Instance() {
  static HelloHandler instance(ProductionDeps());
  return instance;
}

void HelloHandlerTick() { HelloHandler::Instance().Tick(); }

}  // namespace qv::rpc
