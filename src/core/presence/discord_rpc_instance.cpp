// The process-wide presence object, bound to the real pipe, system, log and
// settings.
#include "core/settings/config.h"
#include "core/presence/discord_rpc.h"
#include "core/log/line_sink.h"

#include <memory>

namespace qv::core {

// The application id the presence is registered under with the chat client.
// None is registered for this build yet: until one is, the setting must name it.
inline constexpr const char kDefaultDiscordClientId[] = "";

DiscordRpc& DiscordRpc::Instance() {
  static std::unique_ptr<PresencePipe> pipe = MakePlatformPresencePipe();
  static DiscordRpc instance(Deps{pipe.get(), &platform::RealOs(),
                                  &ProcessLog(),
                                  {}});
  return instance;
}

void DiscordRpc::Init() {
  Config& config = Config::Instance();
  const std::string id = config.GetString("discord_client_id", kDefaultDiscordClientId);
  Configure(config.GetBool("discord_enable", false), id);
}

}  // namespace qv::core
