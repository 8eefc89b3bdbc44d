#include <string_view>

#include "network/sdk/sdk_log.h"
#include "platform/os_env.h"

namespace kx::sdk {

// The plug-in's data folder rule: LOCALAPPDATA when its length is 1..259, else
// the temporary folder under the same rule, else "."; then "\qv-plugin".
std::string SdkLogFolder() {
  constexpr uint32_t kMaxPath = 260;
  qv::platform::OsEnv& os = qv::platform::Os();
  char buf[kMaxPath] = {};
  std::string_view base = ".";
  uint32_t n = os.EnvironmentVariable("LOCALAPPDATA", buf, kMaxPath);
  if (n == 0 || n >= kMaxPath) n = os.TempPath(buf, kMaxPath);
  if (n >= 1 && n < kMaxPath) base = std::string_view(buf, n);
  std::string dir(base);
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "qv-plugin\\kx_sdk";
}

}  // namespace kx::sdk
