/*
 * Decides whether crash reporting is switched on and brings its platform parts up in order: the
 * exception filter, the stack-protector trap, then the upload of earlier dumps. Outcomes go to the
 * log sink, and the platform functions do the actual work.
 */
#include "core/crash/crash_reporter.h"

#include "core/settings/config.h"

namespace qv::core {

CrashReporterSettings ReadCrashReporterSettings() {
  CrashReporterSettings s;
  s.enabled = Config::Instance().GetBool("crash_reporter", true);
  s.uploadUrl = Config::Instance().GetString("crash_upload_url", "");
  return s;
}

CrashReporter& CrashReporter::Instance() {
  static CrashReporter reporter;
  return reporter;
}

bool CrashReporter::Install(const std::string& dataDir) {
  return Install(dataDir, ReadCrashReporterSettings());
}

// The filter is the condition for everything after it: if it cannot be set, neither trap nor
// upload is started. A refused or unneeded upload does not change the result, which stays true.
bool CrashReporter::Install(const std::string& dataDir, const CrashReporterSettings& settings) {
  if (!settings.enabled) {
    sink_.Line(kLogInf, "CrashReporter: disabled (crash_reporter=0)");
    return false;
  }
  if (dataDir.size() > kMaxDirLength) {
    sink_.Line(kLogWrn, "CrashReporter: dump dir path too long - disabled");
    return false;
  }
  if (!InstallCrashFilter(dataDir.c_str())) return false;
  sink_.Line(kLogInf, "CrashReporter: installed");
  ArmStackProtectorTrap(sink_);
  StartUpload(dataDir, settings.uploadUrl);
  return true;
}

// An empty URL means uploading is not configured and passes without a log line; a URL that is not
// https is logged.
bool CrashReporter::StartUpload(const std::string& dataDir, const std::string& url) {
  if (url.empty()) return false;
  if (!IsAcceptedUploadUrl(url)) {
    sink_.Line(kLogWrn, "CrashReporter: crash_upload_url is not an https URL - pending dumps are not uploaded");
    return false;
  }
  if (!StartCrashUploadThread(dataDir, url, sink_)) return false;
  sink_.Line(kLogInf, "CrashReporter: uploading pending dumps in background");
  return true;
}

}  // namespace qv::core
