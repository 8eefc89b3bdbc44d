#pragma once
// Runs a callable and turns a fault inside it (access violation, in-page error,
// illegal or privileged instruction, integer or floating-point arithmetic
// fault, ...) or an escaping C++ exception into a false result, so game-facing
// code can fall back instead of taking the game down. Exceptions that other
// code raises as part of its normal work (debug output, thread names,
// breakpoints, another runtime's C++ exceptions) pass through untouched.
//
// Windows: a vectored handler resumes at a context captured on entry; on
// 32-bit a frame-based record of the guard's own also stays on the thread's
// handler chain, so handlers the guarded code registers itself try first.
// POSIX (host and x86 test tiers): a signal handler jumps back to the entry.
// Either way the guarded callable is abandoned where it faulted: destructors of
// its locals do not run, so keep guarded bodies to plain reads, writes and
// calls into foreign code.
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace qv::platform {

// Windows exception codes, used on every platform so callers log one set.
inline constexpr uint32_t kFaultAccessViolation = 0xC0000005u;
inline constexpr uint32_t kFaultInPageError = 0xC0000006u;
inline constexpr uint32_t kFaultIllegalInstruction = 0xC000001Du;
inline constexpr uint32_t kFaultPrivilegedInstruction = 0xC0000096u;
inline constexpr uint32_t kFaultIntDivideByZero = 0xC0000094u;
inline constexpr uint32_t kFaultIntOverflow = 0xC0000095u;
inline constexpr uint32_t kFaultFloatDivideByZero = 0xC000008Eu;
inline constexpr uint32_t kFaultFloatInvalidOperation = 0xC0000090u;
inline constexpr uint32_t kFaultStackOverflow = 0xC00000FDu;
inline constexpr uint32_t kFaultCppException = 0xE06D7363u;

// True for an exception code that means the code that raised it failed: the
// guard recovers from these and lets every other code pass.
bool IsFailureCode(uint32_t code);

struct FaultInfo {
  uint32_t code = 0;        // the exception code (kFault* above and the other failure codes)
  uintptr_t address = 0;    // the data address of an access violation, else where it happened
  bool cppException = false;
};

class ObjectCopy;

namespace detail {
extern std::atomic<ObjectCopy*> g_objectCopyTop;
void DropObjectCopiesAbove(ObjectCopy* mark);

// Returns false when the callable threw (it never lets an exception out).
using GuardThunk = bool (*)(void* callable);
// Which faults a guard recovers from.
enum class GuardFilter : uint8_t { kEveryFailure, kAccessViolationOnly };
bool RunGuardedThunk(GuardThunk thunk, void* callable, FaultInfo* info,
                     GuardFilter filter = GuardFilter::kEveryFailure);
// Whether a guard with `filter` recovers from `code` (a failure code).
bool GuardAccepts(GuardFilter filter, uint32_t code);

template <class F>
bool InvokeCatching(void* callable) {
  try {
    (*static_cast<std::remove_reference_t<F>*>(callable))();
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace detail

// True when fn ran to its end; false after a fault or a C++ exception inside
// it, with `info` (when given) saying which. Nests, and is per thread: a fault
// on one thread never touches another thread's guards.
// Object copies opened inside a guard that failed are dropped with it: their
// scopes were abandoned at the fault.
template <class F>
bool RunGuarded(F&& fn, FaultInfo* info = nullptr) {
  ObjectCopy* const copies = detail::g_objectCopyTop.load(std::memory_order_relaxed);
  if (detail::RunGuardedThunk(&detail::InvokeCatching<F>,
                              const_cast<void*>(static_cast<const void*>(std::addressof(fn))), info))
    return true;
  detail::DropObjectCopiesAbove(copies);
  return false;
}

// RunGuarded that recovers from access violations only (POSIX: SIGSEGV and
// SIGBUS). Any other fault passes on, as if this guard were not there, to the
// next guard out or to whatever handles it beyond the guards. C++ exceptions
// are still stopped here: this is a component border like any guard.
template <class F>
bool RunGuardedAccessViolation(F&& fn, FaultInfo* info = nullptr) {
  ObjectCopy* const copies = detail::g_objectCopyTop.load(std::memory_order_relaxed);
  if (detail::RunGuardedThunk(&detail::InvokeCatching<F>,
                              const_cast<void*>(static_cast<const void*>(std::addressof(fn))), info,
                              detail::GuardFilter::kAccessViolationOnly))
    return true;
  detail::DropObjectCopiesAbove(copies);
  return false;
}

// Installs the process-wide fault handler now rather than on the first guard
// (the first guard installs it anyway). Safe to call more than once.
void InstallFaultHandler();

// Number of guards active on the calling thread.
int GuardDepth();

// True when a guard active on the calling thread recovers from a fault with
// `code` (any of them, innermost to outermost): the fault is that guard's, not
// a crash. Safe to ask from an exception handler on the faulting thread.
bool ActiveGuardTakes(uint32_t code);

}  // namespace qv::platform
