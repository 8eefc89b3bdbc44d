#include "plugin/plugin.h"

#include <string_view>

#include "plugin/attach_steps.h"
#include "core/frame/frame_dispatch.h"
#include "core/log/log.h"
#include "platform/plugin_os.h"
#include "plugin/shutdown_steps.h"
#include "plugin/startup_steps.h"

namespace qv::core {

Plugin gPlugin;

PluginState& GetPluginState() {
  static PluginState state;
  return state;
}

namespace {

constexpr uint32_t kMaxPath = 260;

}  // namespace

std::string DataDirFrom(const char* localAppData, uint32_t localAppDataLen, const char* tempPath, uint32_t tempPathLen) {
  std::string_view base = ".";
  if (localAppData != nullptr && localAppDataLen >= 1 && localAppDataLen < kMaxPath) {
    base = std::string_view(localAppData, localAppDataLen);
  } else if (tempPath != nullptr && tempPathLen >= 1 && tempPathLen < kMaxPath) {
    base = std::string_view(tempPath, tempPathLen);
  }
  std::string dir(base);
  const bool hasSeparator = dir.back() == '\\' || dir.back() == '/';
  dir.append(hasSeparator ? "qv-plugin" : "\\qv-plugin");
  return dir;
}

std::string Plugin::GetDataDir() {
  const PluginOs& os = Os();
  char local[kMaxPath] = {};
  char temp[kMaxPath] = {};
  const uint32_t localLen = os.environmentVariable("LOCALAPPDATA", local, kMaxPath);
  uint32_t tempLen = 0;
  if (localLen == 0 || localLen >= kMaxPath) tempLen = os.tempPath(temp, kMaxPath);
  std::string dir = DataDirFrom(local, localLen, temp, tempLen);
  os.createDirectory(dir);
  return dir;
}

void Plugin::OnAttach(void* moduleHandle) {
  AttachRun run{GetPluginState(), ProductionAttachDeps(), moduleHandle};
  RunRows(AttachSteps(), run);
}

void Plugin::InitThread() {
  StartupRun run{GetPluginState(), ProductionStartupDeps(), {}};
  RunRows(StartupSteps(), run);
}

void Plugin::Shutdown() {
  const ShutdownDeps& deps = ProductionShutdownDeps();
  if (RunShutdown(GetPluginState(), ShutdownSteps(), deps, &GuardStage)) FlushSettings(deps, &GuardStage);
}

}  // namespace qv::core
