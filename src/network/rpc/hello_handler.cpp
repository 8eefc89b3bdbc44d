/*
 * Runs the client's side of the handshake: sends the hello, answers a challenge and records the
 * server's verdict. Tick and OnSampRequest both try to send, and `helloSent` lets whichever
 * succeeds first stop the other. A challenge is stored for the next hello and, if one has already
 * gone out, causes a single re-send. The server's answer is kept here and published through
 * HandshakeAccepted.
 */
#include "network/rpc/hello_handler.h"

#include <cstdio>
#include <utility>

#include "core/settings/config.h"
#include "core/settings/overlay_lang.h"
#include "network/owner_rows/samp_dialog_ops.h"
#include "wire/protocol.h"
#include "network/rpc/hello_message.h"
#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"
#include "network/owner_rows/overlay_hotkey.h"
#include "network/owner_rows/loadscreen_ops.h"

namespace qv::rpc {

using core::kLogInf;
using core::kLogWrn;

HelloHandler::HelloHandler(HelloHandlerDeps deps) : deps_(std::move(deps)) {}

bool HelloHandler::English() {
  return core::IsEnglishLang(deps_.setting(core::kOverlayLangSetting, core::kOverlayLangDefault));
}

void HelloHandler::Print(const char* line) { deps_.chat(line); }

void HelloHandler::Log(core::LogLevel level, const std::string& line) {
  if (deps_.log != nullptr) deps_.log->Line(level, line);
}

bool HelloHandler::SendHello() {
  const uint32_t capabilities = HelloCapabilities(fixes::CurrentSampDialogOps().init());
  const std::string key = deps_.setting(core::kHelloProofKeySetting, "");
  // Warned once per handler, because a send that fails is tried again from Tick and would
  // otherwise repeat the line every frame.
  if (key.empty() && !emptyKeyWarned_) {
    emptyKeyWarned_ = true;
    Log(kLogWrn, "HelloHandler: hello_proof_key is not set - the hello carries proof 0, a server that checks it "
                 "will refuse the handshake");
  }
  const HelloBytes hello = BuildHello(capabilities, key, challenge);
  RakNet::BitStream stream;
  stream.Write(reinterpret_cast<const char*>(hello.data()), static_cast<uint32_t>(hello.size()));
  // This method leaves `helloSent` to its callers; they set it only on true, so a refused send
  // stays due. The chat lines follow only a hello that was taken.
  if (!deps_.sendRpc(static_cast<int>(network::CustomRpc::Hello), &stream)) return false;
  Log(kLogInf, "HelloHandler: QV_HELLO sent");

  const bool en = English();
  char line[160];
  std::snprintf(line, sizeof(line), "{FF8A00}RE VOZADU  {FFB347}v1.0.0  {7BE06A}%s", en ? "active" : "aktivni");
  Print(line);
  const std::string hotkey = overlay::CurrentOverlayHotkeyView().formatToggleHotkey();
  std::snprintf(line, sizeof(line), "{8A765F}%s {FFB347}%s{FBF3EA} %s   {8A765F}%s", en ? "Press" : "Stisknutim",
                hotkey.c_str(), en ? "to open the menu." : "otevres menu.", core::kProductWebAddress);
  Print(line);
  return true;
}

void HelloHandler::OnSampRequest() {
  if (helloSent) return;
  if (SendHello()) helloSent = true;
}

void HelloHandler::Tick() {
  if (!helloSent && deps_.localPlayerReady()) {
    if (SendHello()) helloSent = true;
  }
  ShowUpdateNotice();
}

void HelloHandler::OnAuthChallenge(RakNet::BitStream& stream) {
  uint32_t value = 0;
  // Zero doubles as "no challenge yet" in `challenge`, so a zero from the server is ignored like a
  // short message.
  if (!stream.Read(value) || value == 0) return;
  challenge = value;
  challengeReceived = true;
  Log(kLogInf, "HelloHandler: auth challenge received");
  // Before the first hello the challenge only waits, and that hello carries it without using up
  // the re-send. After the re-send, a later challenge is stored but triggers nothing.
  if (!helloSent || resentAfterChallenge) return;
  resentAfterChallenge = true;
  // Left clear when the re-send fails, so the frame stage or SA:MP's next
  // request sends the hello again.
  helloSent = false;
  if (SendHello()) helloSent = true;
}

void HelloHandler::OnServerAck(RakNet::BitStream& stream) {
  uint8_t acceptedByte = 0;
  uint8_t protoByte = 0;
  uint32_t flagsWord = 0;
  // All three fields are read before any state changes, so a short answer leaves the previous
  // verdict standing.
  if (!stream.Read(acceptedByte) || !stream.Read(protoByte) || !stream.Read(flagsWord)) return;
  ackReceived = true;
  accepted = acceptedByte != 0;
  proto = protoByte;
  flags = flagsWord;
  char line[128];
  std::snprintf(line, sizeof(line), "HelloHandler: server ACK accepted=%u proto=%u flags=0x%08X",
                static_cast<unsigned>(acceptedByte), static_cast<unsigned>(protoByte), static_cast<unsigned>(flagsWord));
  Log(kLogInf, line);
  // The release order lets a thread that reads true with acquire order also see the writes made
  // before it.
  network::HandshakeAccepted.store(accepted, std::memory_order_release);
  if (!accepted) {
    Log(kLogWrn, "HelloHandler: handshake NOT accepted - QV RPC traffic stays blocked");
    return;
  }
  if (!deps_.localPlayerReady()) ui::CurrentLoadscreenOps().onRequestClass();
}

}  // namespace qv::rpc
