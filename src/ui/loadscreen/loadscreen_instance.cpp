// The process-wide loading screen over the browser layers, the settings,
// the process clock, the keyboard, the asset managers' progress and the shell.
#include "assets/asset_manager.h"
#include "assets/transfer_manager.h"
#include "core/settings/config.h"
#include "platform/os_env.h"
#include "ui/loadscreen/escape_key.h"
#include "ui/loadscreen/loadscreen.h"
#include "ui/nui/nui_manager.h"

namespace qv::ui {

const LoadscreenDeps& ProductionLoadscreenDeps() {
  static const LoadscreenDeps deps{
      &NuiManager::Instance(),
      &core::Config::Instance(),
      [] { return platform::Os().TickCount(); },
      &EscapeKeyDown,
      [] {
        assets::AssetManager& assetsMgr = assets::AssetManager::Instance();
        return MakeLoadscreenProgress(assets::TransferManager::Instance().Snapshot(), assetsMgr.GetHttpProgress(),
                                      assetsMgr.GetDownloadStats());
      },
      [](const std::string& link) { return platform::Os().ShellOpen(link); },
      &core::ProcessLog(),
  };
  return deps;
}

Loadscreen& Loadscreen::Instance() {
  // Never destroyed: the page callback the layers hold points at it.
  static Loadscreen* instance = new Loadscreen(ProductionLoadscreenDeps());
  return *instance;
}

void LoadscreenInit() { Loadscreen::Instance().Init(); }
void LoadscreenTick() { Loadscreen::Instance().Tick(); }
void LoadscreenRequestClass() { Loadscreen::Instance().OnRequestClass(); }
void LoadscreenRequestSpawn() { Loadscreen::Instance().OnRequestSpawn(); }
bool LoadscreenEscapeKey() { return Loadscreen::Instance().OnEscapeKey(); }

}  // namespace qv::ui
