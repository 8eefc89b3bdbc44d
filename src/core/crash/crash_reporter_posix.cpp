#include <cstdlib>

#include "core/crash/crash_reporter.h"

namespace qv::core {

// The POSIX tiers have no unhandled-exception filter and no minidumps: nothing
// is installed and nothing is sent there.
bool InstallCrashFilter(const char*) { return false; }
void ArmStackProtectorTrap(LineSink&) {}
bool StartCrashUploadThread(const std::string&, const std::string&, LineSink&) { return false; }

void CrashReporter::UploadPending(const std::string&, const std::string&, LineSink&) {}
void CrashReporter::OnGsFailure(uintptr_t, uintptr_t) { std::abort(); }
void CrashReporter::WriteGsDump() {}

}  // namespace qv::core
