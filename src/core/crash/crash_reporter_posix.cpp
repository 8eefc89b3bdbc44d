#include <cstdlib>

#include "core/crash/crash_reporter.h"

namespace qv::core {

// The POSIX tiers have no unhandled-exception filter, no minidumps and no
// WinHTTP: nothing is installed and nothing is sent there.
bool InstallCrashFilter(const char*) { return false; }
void ArmStackProtectorTrap(LineSink&) {}
bool StartCrashUploadThread(const std::string&, const std::string&, LineSink&) { return false; }

void CrashReporter::UploadPending(const std::string&, const std::string&, LineSink&) {}
bool CrashReporter::PostMultipart(const std::string&, const std::string&, const std::string&) {
  return false;
}
std::string CrashReporter::ReadFileBytes(const std::string&) { return std::string(); }
void CrashReporter::OnGsFailure(uintptr_t, uintptr_t) { std::abort(); }
void CrashReporter::WriteGsDump() {}

}  // namespace qv::core
