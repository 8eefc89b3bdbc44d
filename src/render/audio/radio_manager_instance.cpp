// The process-wide radio over the real audio system, the game's radio, the
// asset cache, the channel sender and the process log.
#include "assets/asset_manager.h"
#include "core/settings/config.h"
#include "network/rpc/rpc_sender.h"
#include "platform/http/local_address.h"
#include "platform/os_env.h"
#include "render/audio/radio_command.h"
#include "render/audio/radio_manager.h"
#include "render/audio/radio_stream_client.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::render {
namespace {

// Each hop meets the rule the tune met; a host the player listed may resolve
// anywhere.
StreamLanding OpenStationStream(const std::string& url, const std::shared_ptr<SourceCancel>& cancel) {
  const std::string allowed = core::Config::Instance().GetString(platform::kAllowedHostsKey, "");
  return OpenStream(core::MakeHttpTransport(), url, allowed, cancel);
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
      &OpenStationStream,
  });
  return *instance;
}

void InitRadio() { RadioManager::Instance().Init(core::Config::Instance().GetBool("radio_native_hook", true)); }
void RadioFrameStep() { RadioManager::Instance().Tick(); }
void ShutdownRadio() { RadioManager::Instance().Shutdown(); }
void HandleRadioCommand(RakNet::BitStream& s) { RadioManager::Instance().OnRadioCommand(s); }

}  // namespace qv::render
