#include "core/crash/crash_probe.h"

namespace qv::core {

CrashProbe& CrashProbe::Instance() {
  static CrashProbe probe;
  return probe;
}

// On the POSIX tiers faults are signals owned by the fault guard; there is no
// handler chain to stand first in.
bool CrashProbe::Install(const std::string&) { return false; }

}  // namespace qv::core
