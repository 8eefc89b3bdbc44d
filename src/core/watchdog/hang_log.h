#pragma once
// The hang log: qv-hang.log in the data folder, one CR LF entry per line, no time stamp, appended through a handle of its own.
#include <mutex>
#include <string>

namespace qv::core {

class HangLog {
 public:
  static constexpr size_t kMaxEntry = 253;
  static constexpr size_t kMaxPath = 259;

  static HangLog& Instance();
  HangLog() = default;  // tests run their own; the plug-in uses Instance()
  HangLog(const HangLog&) = delete;
  HangLog& operator=(const HangLog&) = delete;

  // Appends `text` and CR LF; longer entries and an unusable path write nothing.
  void Write(const char* text);
  // The data folder's qv-hang.log, built once, on first use; empty when
  // longer than kMaxPath.
  const std::string& Path();

 private:
  // A mutex rather than std::call_once: mingw's call_once goes through
  // emulated TLS.
  std::mutex pathMutex_;
  bool pathBuilt_ = false;
  std::string path_;
};

}  // namespace qv::core
