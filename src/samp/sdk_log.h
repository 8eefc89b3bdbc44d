#pragma once
// The layer's own diagnostic log, apart from qv-plugin.log: one file per
// process in the "kx_sdk" folder of the data folder, opened and closed for
// every line. Start-up switches it off before anything else of the layer runs.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/printf_like.h"

namespace kx::sdk {

class SdkLog {
 public:
  static SdkLog& Instance();

  // Public so tests can run a private instance; the layer uses Instance().
  SdkLog() = default;
  SdkLog(const SdkLog&) = delete;
  SdkLog& operator=(const SdkLog&) = delete;

  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // The next line opens with a session header.
  void MarkNewSession();
  // One line; nothing while switched off. No error leaves here.
  void Write(std::string_view line);
  // The file, fixed by the first line; empty before it.
  std::string Path();

 private:
  void FixPath();

  std::atomic<bool> enabled_{true};
  // Not std::call_once: mingw's goes through emulated TLS.
  std::mutex fixMutex_;
  std::atomic<bool> pathFixed_{false};
  std::string path_;
  std::string stem_;
  uint32_t pid_ = 0;
  std::mutex mutex_;
  bool session_ = true;
};

// The process-wide log.
void SetLogEnabled(bool enabled);
void MarkNewSession();
void Log(const char* format, ...)
    QV_PRINTF_LIKE(1, 2)
    ;

// Milliseconds of age after which the first line deletes an old .log file.
inline constexpr uint64_t kSdkLogMaxAgeMs = 3ull * 24 * 60 * 60 * 1000;

// The folder of the log files: "kx_sdk" under the data folder (the cleanup
// deletes .log files, so it must never land in a folder of someone else's).
std::string SdkLogFolder();

// The host executable's file name without folder and extension; "kx_runtime"
// when that leaves nothing.
std::string HostStem(std::string_view hostPath);

}  // namespace kx::sdk
