#include "core/crash/crash_probe_filter.h"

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

bool CrashProbeFilter::Admit(uint32_t code, uintptr_t address, bool insideProbe) {
  if (!IsReportedCode(code)) return false;
  if (insideProbe && (code == kExcAccessViolation || code == kExcInPageError)) return false;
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
  if (!known && n < kMaxAddresses) {
    table_[n] = address;
    count_.store(n + 1, std::memory_order_relaxed);
    admit = true;
  }
  lock_.clear(std::memory_order_release);
  return admit;
}

}  // namespace qv::core
