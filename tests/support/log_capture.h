#pragma once
// Points the process-wide log at a fresh file for one test and reads it back.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/log/log.h"

namespace qv::test {

class LogCapture {
 public:
  LogCapture() {
    static std::atomic<int> seq{0};
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/qv-lifecycle-" + std::to_string(getpid()) + "-" + std::to_string(seq++) + ".log";
    qv::core::Log::Instance().Open(path_);
  }
  ~LogCapture() { std::remove(path_.c_str()); }

  // Message lines (the banner dropped), text after the "] " of the level.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const size_t lvl = line.find(") [");
      if (lvl == std::string::npos) continue;
      const size_t end = line.find("] ", lvl + 3);
      if (end == std::string::npos) continue;
      out.push_back(line.substr(lvl + 2, 5) + line.substr(end + 2));  // "[WRN]text"
    }
    return out;
  }
  size_t Count(const std::string& part) const {
    const auto m = Messages();
    return static_cast<size_t>(std::count_if(m.begin(), m.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; }));
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qv::test
