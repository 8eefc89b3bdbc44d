#include "core/watchdog/hang_log.h"

#include <cstring>

#include "platform/os_env.h"

namespace qv::core {

HangLog& HangLog::Instance() {
  static HangLog log;
  return log;
}

std::string HangLog::BuildPath(const char* localAppData) {
  std::string path = (localAppData != nullptr && *localAppData != '\0') ? localAppData : ".";
  path += "\\qv-plugin\\qv-hang.log";
  if (path.size() > kMaxPath) return std::string();
  return path;
}

const std::string& HangLog::Path() {
  std::call_once(pathOnce_, [this] {
    char buf[kMaxPath + 1] = {};
    const uint32_t n = platform::Os().EnvironmentVariable("LOCALAPPDATA", buf, sizeof buf);
    if (n >= sizeof buf) {
      path_.clear();  // the variable alone does not fit a path
      return;
    }
    path_ = BuildPath(n == 0 ? nullptr : buf);
  });
  return path_;
}

void HangLog::Write(const char* text) {
  if (text == nullptr) return;
  const size_t len = std::strlen(text);
  if (len > kMaxEntry) return;
  const std::string& path = Path();
  if (path.empty()) return;
  std::string entry(text, len);
  entry += "\r\n";
  platform::Os().AppendToFile(platform::NativePath(path), entry.data(), entry.size(), true);
}

}  // namespace qv::core
