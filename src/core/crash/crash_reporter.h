#pragma once
// Leaves a minidump and a short report on disk when the process crashes, traps
// the stack protector's failure routine, and sends dumps of earlier runs to
// `crash_upload_url` at start.
#include <string>

#include "core/crash/crash_reporter_upload.h"
#include "core/log/line_sink.h"

struct _EXCEPTION_POINTERS;

namespace qv::core {

struct CrashReporterSettings {
  bool enabled = true;    // crash_reporter
  std::string uploadUrl;  // crash_upload_url
};

// The settings as the settings file holds them.
CrashReporterSettings ReadCrashReporterSettings();

class CrashReporter {
 public:
  static constexpr size_t kMaxDirLength = 259;
  static constexpr uint32_t kStackOverrunStatus = 0xC0000409u;

  static CrashReporter& Instance();
  explicit CrashReporter(LineSink& sink = ProcessLog()) : sink_(sink) {}

  // Filter, stack-protector trap and, when configured, the upload. False when
  // nothing was installed.
  bool Install(const std::string& dataDir);
  bool Install(const std::string& dataDir, const CrashReporterSettings& settings);

  // Starts the background upload when `url` is set and https; logs a refusal.
  bool StartUpload(const std::string& dataDir, const std::string& url);

  // The upload thread's body against the real files and HTTP client.
  static void UploadPending(const std::string& dataDir, const std::string& url, LineSink& sink);
  // One upload; true for an answer in 200..299.
  static bool PostMultipart(const std::string& url, const std::string& report,
                            const std::string& dump);

#if defined(_WIN32)
  static long __stdcall OnUnhandledException(_EXCEPTION_POINTERS* info);
#endif
  // Reached from the trapped stack-protector failure routine; never returns.
  [[noreturn]] static void OnGsFailure(uintptr_t failingAddress, uintptr_t framePointer);
  static void WriteGsDump();

 private:
  LineSink& sink_;
};

// Platform part of Install: the filter (returns false when it could not be
// set), the trap (logs its own outcome) and the detached upload thread.
bool InstallCrashFilter(const char* dumpDir);
void ArmStackProtectorTrap(LineSink& sink);
bool StartCrashUploadThread(const std::string& dataDir, const std::string& url, LineSink& sink);

}  // namespace qv::core
