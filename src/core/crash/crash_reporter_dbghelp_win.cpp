#include <windows.h>

#include "core/crash/crash_reporter_dbghelp.h"

namespace qv::core {
namespace {

// Initialised on first use; a critical section is re-entrant for its owner,
// so a fault inside a DbgHelp call on the same thread cannot deadlock the filter.
CRITICAL_SECTION& Lock() {
  static CRITICAL_SECTION cs;
  static const bool ready = [] {
    InitializeCriticalSection(&cs);
    return true;
  }();
  (void)ready;
  return cs;
}

}  // namespace

void DbgHelpLock() { EnterCriticalSection(&Lock()); }
void DbgHelpUnlock() { LeaveCriticalSection(&Lock()); }

bool DbgHelpTryLockFor(uint32_t ms) {
  for (uint32_t waited = 0;; waited += 10) {
    if (TryEnterCriticalSection(&Lock())) return true;
    if (waited >= ms) return false;
    Sleep(10);
  }
}

}  // namespace qv::core
