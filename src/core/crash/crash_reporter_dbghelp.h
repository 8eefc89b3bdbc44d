#pragma once
// DbgHelp is single-threaded: every call into it goes under this one lock.
#include <cstdint>

namespace qv::core {

void DbgHelpLock();
void DbgHelpUnlock();
// Waits at most `ms` milliseconds; false when the lock stayed taken.
bool DbgHelpTryLockFor(uint32_t ms);

}  // namespace qv::core
