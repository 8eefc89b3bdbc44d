#pragma once
// Which exceptions the crash probe writes up: fatal codes only, never a fault
// that a guarded memory probe expects or that an active fault guard recovers
// from (the guard keeps its own rate-limited line), and each faulting address
// once. The
// table of written-up addresses is fixed; once it is full nothing new is
// written, so a hot guarded path that keeps faulting cannot flood the log.
#include <atomic>
#include <cstdint>

namespace qv::core {

inline constexpr uint32_t kExcAccessViolation = 0xC0000005u;
inline constexpr uint32_t kExcInPageError = 0xC0000006u;
inline constexpr uint32_t kExcIllegalInstruction = 0xC000001Du;
inline constexpr uint32_t kExcPrivilegedInstruction = 0xC0000096u;
inline constexpr uint32_t kExcStackOverflow = 0xC00000FDu;

// Who, on the faulting thread, takes the fault instead of the crash path.
struct FaultOwners {
  bool insideProbe = false;   // a guarded memory probe is reading
  bool guardTakesIt = false;  // an active fault guard recovers from this code
};

class CrashProbeFilter {
 public:
  static constexpr int kMaxAddresses = 64;

  static bool IsReportedCode(uint32_t code);

  // The calling thread's owners of a fault with `code`, asked from the
  // exception handler on the faulting thread.
  static FaultOwners OwnersHere(uint32_t code);

  // True when this exception gets a block: a reported code, not a probe's
  // access fault, not a guard's, an address not seen before, and room left to
  // remember it.
  bool Admit(uint32_t code, uintptr_t address, FaultOwners owners);

  int remembered() const { return count_.load(std::memory_order_relaxed); }

 private:
  // Held only to look up and add; never while writing.
  std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
  uintptr_t table_[kMaxAddresses] = {};
  std::atomic<int> count_{0};
};

}  // namespace qv::core
