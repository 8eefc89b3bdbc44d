/*
 * Picks the faults worth a report: a fatal code that no probe or guard claims, at an address not
 * admitted before.
 */
#include "core/crash/crash_probe_filter.h"

#include "platform/fault_guard.h"
#include "platform/memory_probe.h"

namespace qv::core {

bool CrashProbeFilter::IsReportedCode(uint32_t code) {
  switch (code) {
    case kExcAccessViolation:
    case kExcInPageError:
    case kExcIllegalInstruction:
    case kExcPrivilegedInstruction:
    case kExcStackOverflow:
      return true;
    default:
      return false;
  }
}

FaultOwners CrashProbeFilter::OwnersHere(uint32_t code) {
  return {platform::InsideGuardedProbe(), platform::ActiveGuardTakes(code)};
}

bool CrashProbeFilter::Admit(uint32_t code, uintptr_t address, FaultOwners owners) {
  if (!IsReportedCode(code)) return false;
  if (owners.insideProbe && (code == kExcAccessViolation || code == kExcInPageError)) return false;
  if (owners.guardTakesIt) return false;
  // A spin lock held just for the short table scan, so a faulting thread need not wait on a system
  // mutex.
  while (lock_.test_and_set(std::memory_order_acquire)) {
  }
  bool admit = false;
  const int n = count_.load(std::memory_order_relaxed);
  bool known = false;
  for (int i = 0; i < n; ++i) {
    if (table_[i] == address) {
      known = true;
      break;
    }
  }
  // A full table admits nothing new, which caps the reports at kMaxAddresses.
  if (!known && n < kMaxAddresses) {
    table_[n] = address;
    count_.store(n + 1, std::memory_order_relaxed);
    admit = true;
  }
  lock_.clear(std::memory_order_release);
  return admit;
}

}  // namespace qv::core
