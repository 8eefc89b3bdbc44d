/*
 * Appends single entries to the hang log, working out the path on first use and keeping it, even
 * when empty, for later calls.
 */
#include "core/watchdog/hang_log.h"

#include <cstring>

#include "core/lifecycle/data_paths.h"
#include "platform/os_env.h"

namespace qv::core {

HangLog& HangLog::Instance() {
  static HangLog log;
  return log;
}

const std::string& HangLog::Path() {
  std::lock_guard<std::mutex> lock(pathMutex_);
  if (!pathBuilt_) {
    path_ = DataPaths::File(kHangLogFileName);
    if (path_.size() > kMaxPath) path_.clear();  // does not fit a path
    pathBuilt_ = true;
  }
  // The reference outlives the lock, which works because path_ is not changed again once
  // pathBuilt_ is set.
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
  platform::Os().Files().Append(path.c_str(), entry.data(), entry.size(), true);
}

}  // namespace qv::core
