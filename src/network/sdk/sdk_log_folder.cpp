#include "plugin/plugin.h"
#include "network/sdk/sdk_log.h"
#include "platform/os_env.h"

namespace kx::sdk {

std::string SdkLogFolder() {
  constexpr uint32_t kMaxPath = 260;
  qv::platform::OsEnv& os = qv::platform::Os();
  char local[kMaxPath] = {};
  char temp[kMaxPath] = {};
  const uint32_t localLen = os.EnvironmentVariable("LOCALAPPDATA", local, kMaxPath);
  uint32_t tempLen = 0;
  if (localLen == 0 || localLen >= kMaxPath) tempLen = os.TempPath(temp, kMaxPath);
  return qv::core::DataDirFrom(local, localLen, temp, tempLen) + "\\kx_sdk";
}

}  // namespace kx::sdk
