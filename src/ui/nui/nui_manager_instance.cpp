// The process-wide layers over the real browser backend, the channel sender,
// the real device and the process log.
#include "network/rpc/rpc_sender.h"
#include "render/d3d9/d3d_system.h"
#include "ui/cef/cef_backend.h"
#include "ui/nui/nui_manager.h"

namespace qv::ui {

const NuiManagerDeps& ProductionNuiManagerDeps() {
  static const NuiManagerDeps deps{
      [] { return static_cast<IBrowserBackend*>(new CefBackend()); },
      [](uint8_t event, RakNet::BitStream* payload) { return network::SendChannelRpc(event, payload); },
      &render::SystemD3dDevice(),
      &core::ProcessLog(),
  };
  return deps;
}

NuiManager& NuiManager::Instance() {
  // Never destroyed: the layers' browsers are closed by Shutdown, not at exit.
  static NuiManager* instance = new NuiManager(ProductionNuiManagerDeps());
  return *instance;
}

}  // namespace qv::ui
