#include "plugin/plugin.h"

#include "plugin/attach_steps.h"
#include "core/frame/frame_dispatch.h"
#include "core/log/log.h"
#include "core/lifecycle/data_paths.h"
#include "platform/os_env.h"
#include "plugin/shutdown_steps.h"
#include "plugin/splash_line.h"
#include "plugin/startup_steps.h"

namespace qv::core {

Plugin gPlugin;
std::atomic<bool> Plugin::unloading{false};

SampModule& GetSampModule() {
  static SampModule samp;
  return samp;
}

SplashLine& GetSplashLine() {
  static SplashLine line;
  return line;
}

std::string Plugin::GetDataDir() {
  std::string dir = DataPaths::Dir();
  platform::Os().Files().CreateFolder(dir);
  return dir;
}

bool Plugin::ResolveSampDll() {
  SampModule& samp = GetSampModule();
  uint32_t base = 0;
  uint32_t size = 0;
  if (!platform::Os().FindModule("samp.dll", &base, &size)) {
    LogF(kLogErr, "Plugin: samp.dll not found in process");
    return false;
  }
  samp.base = base;
  samp.sizeOfImage = size;
  samp.resolved = true;
  LogF(kLogInf, "Plugin: samp.dll base=0x%08X size=0x%X", base, size);
  return true;
}

void Plugin::OnAttach(void* moduleHandle) {
  AttachRun run{*this, ProductionAttachDeps(), moduleHandle};
  RunAttach(AttachSteps(), run);
}

void Plugin::InitThread() {
  StartupRun run{*this, ProductionStartupDeps(), {}};
  RunStartup(StartupSteps(), run);
}

void Plugin::Shutdown() {
  const ShutdownDeps& deps = ProductionShutdownDeps();
  if (RunShutdown(*this, ShutdownSteps(), deps, &GuardStage)) FlushSettings(deps, &GuardStage);
}

}  // namespace qv::core
