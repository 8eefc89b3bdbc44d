// The process-wide radio over the real audio system, the game's radio, the
// asset cache, the channel sender and the process log.
#include "assets/asset_manager.h"
#include "core/settings/config.h"
#include "network/rpc/rpc_sender.h"
#include "platform/http/http_redirect_walk.h"
#include "platform/http/local_address.h"
#include "platform/os_env.h"
#include "render/audio/radio_command.h"
#include "render/audio/radio_manager.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::render {
namespace {

constexpr int32_t kStreamResolveTimeoutMs = 10000;

// Each hop meets the rule the tune met; a host the player listed may resolve
// anywhere.
StreamLanding ResolveStreamLanding(const std::string& url, SourceCancel& cancel) {
  const std::string allowed = core::Config::Instance().GetString(platform::kAllowedHostsKey, "");
  core::HttpCancel http;
  StreamLanding out;
  if (!cancel.Arm([&http] { http.Cancel(); })) {
    out.why = "cancelled";
    return out;
  }
  std::unique_ptr<core::HttpTransport> transport = core::MakeHttpTransport();
  const core::HttpLanding landing = core::FollowRedirects(
      *transport, url,
      [&allowed](const std::string& hop, bool* checkAddresses) { return StreamHopRefusal(hop, allowed, checkAddresses); },
      kStreamResolveTimeoutMs, &http);
  cancel.Disarm();
  out.kind = landing.ok ? StreamLanding::Kind::kOk
                        : landing.refused ? StreamLanding::Kind::kRefused : StreamLanding::Kind::kFailed;
  if (landing.ok) {
    out.url = landing.url;
  } else if (landing.refused) {
    // The host only: a query may carry what was never meant for the log.
    out.why = "'" + std::string(platform::UrlAuthorityHost(landing.url)).substr(0, 80) + "': " + landing.error;
  } else {
    out.why = landing.error;
  }
  return out;
}

}  // namespace

RadioManager& RadioManager::Instance() {
  // Never destroyed: an exit without shutdown must not destroy a running worker.
  static RadioManager* instance = new RadioManager(RadioDeps{
      &RealAudioSystem(),
      &TheGameRadio(),
      [](uint32_t id) { return assets::AssetManager::Instance().GetCachedPath(id); },
      [](uint8_t station) {
        RakNet::BitStream bs;
        bs.Write(station);
        network::SendChannelRpc(uint8_t(network::ClientEvent::RadioStationReport), &bs);
      },
      [] { return platform::Os().UnixTimeMs(); },
      [] { return platform::Os().TickCount(); },
      // The worker sleeps for real even while a test binds a scripted OS.
      [](uint32_t ms) { platform::RealOs().SleepMs(ms); },
      &core::ProcessLog(),
      [] { return core::Config::Instance().GetString(platform::kAllowedHostsKey, ""); },
      &ResolveStreamLanding,
  });
  return *instance;
}

void InitRadio() { RadioManager::Instance().Init(core::Config::Instance().GetBool("radio_native_hook", true)); }
void RadioFrameStep() { RadioManager::Instance().Tick(); }
void ShutdownRadio() { RadioManager::Instance().Shutdown(); }
void HandleRadioCommand(RakNet::BitStream& s) { RadioManager::Instance().OnRadioCommand(s); }

}  // namespace qv::render
