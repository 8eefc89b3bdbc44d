/*
 * Drives the three phases of the plug-in, attach, start-up and teardown, by running an ordered
 * table over the one shared PluginState.
 */
#include "plugin/plugin.h"

#include "plugin/attach_steps.h"
#include "core/frame/frame_dispatch.h"
#include "core/log/log.h"
#include "core/lifecycle/data_paths.h"
#include "platform/os_env.h"
#include "plugin/shutdown_steps.h"
#include "plugin/startup_steps.h"
#include "ui/cef/browser_runtime_state.h"

namespace qv::core {

Plugin gPlugin;

PluginState& GetPluginState() {
  // Built on first use, so no caller depends on static initialisation order.
  static PluginState state;
  return state;
}

std::string Plugin::GetDataDir() {
  std::string dir = DataPaths::Dir();
  platform::Os().Files().CreateFolder(dir);
  return dir;
}

void Plugin::OnAttach(void* moduleHandle) {
  // The browser backend makes no call into the runtime once an unload began.
  ui::BindProcessDetachingFlag(&GetPluginState().unloading);
  // The rows work on this record, which lives only for this call.
  AttachRun run{GetPluginState(), ProductionAttachDeps(), moduleHandle};
  RunRows(AttachSteps(), run);
}

void Plugin::InitThread() {
  StartupRun run{GetPluginState(), ProductionStartupDeps(), {}};
  RunRows(StartupSteps(), run);
}

void Plugin::Shutdown() {
  const ShutdownDeps& deps = ProductionShutdownDeps();
  // Settings are flushed only by the call whose teardown really ran; a refused or repeated one
  // skips it.
  if (RunShutdown(GetPluginState(), ShutdownSteps(), deps, &GuardStage)) FlushSettings(deps, &GuardStage);
}

}  // namespace qv::core
