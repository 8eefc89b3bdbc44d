// The process-wide checkpoint over real sockets, the system's resolver, the
// one range table, the player's allowed-host list and the process log.
#include "core/checkpoint/checkpoint_proxy.h"
#include "core/settings/config.h"
#include "platform/http/local_address.h"
#include "platform/net/checkpoint_port.h"
#include "platform/net/tcp_socket.h"
#include "platform/os_env.h"

namespace qv::core {

CheckpointProxy& CheckpointProxy::Instance() {
  // Never destroyed: its relay may still run when static destructors do.
  static CheckpointProxy* instance = new CheckpointProxy(CheckpointProxyDeps{
      &ProcessLog(),
      [] { return Config::Instance().GetString(platform::kAllowedHostsKey, ""); },
      &platform::net::ResolveName,
      &IsLocalNetworkAddress,
      [] { return platform::RealOs().TickCount(); },
  });
  return *instance;
}

void InitNetworkCheckpoint() {
  CheckpointProxy& proxy = CheckpointProxy::Instance();
  proxy.Init();
  platform::net::SetCheckpointPort(proxy.Port());
}

void ShutdownNetworkCheckpoint() {
  platform::net::SetCheckpointPort(0);
  CheckpointProxy::Instance().Shutdown();
}

}  // namespace qv::core
