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

bool CrashReporter::Install(const std::string& dataDir, const CrashReporterSettings& settings) {
  if (!settings.enabled) {
    sink_.Line(kDiagInf, "CrashReporter: disabled (crash_reporter=0)", false);
    return false;
  }
  if (dataDir.size() > kMaxDirLength) {
    sink_.Line(kDiagWrn, "CrashReporter: dump dir path too long - disabled", false);
    return false;
  }
  if (!InstallCrashFilter(dataDir.c_str())) return false;
  sink_.Line(kDiagInf, "CrashReporter: installed", false);
  ArmStackProtectorTrap(sink_);
  StartUpload(dataDir, settings.uploadUrl);
  return true;
}

bool CrashReporter::StartUpload(const std::string& dataDir, const std::string& url) {
  if (url.empty()) return false;
  if (!IsAcceptedUploadUrl(url)) {
    sink_.Line(kDiagWrn,
               "CrashReporter: crash_upload_url is not an https URL - pending dumps are not uploaded",
               false);
    return false;
  }
  if (!StartCrashUploadThread(dataDir, url, sink_)) return false;
  sink_.Line(kDiagInf, "CrashReporter: uploading pending dumps in background", false);
  return true;
}

}  // namespace qv::core
