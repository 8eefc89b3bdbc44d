#pragma once
// The watchdog's look at the Idle entry when frames have stopped while
// presents go on: tells an intact detour (the game stopped calling Idle) from
// a lost one, and puts a lost one back, at most three times per process.
#include <cstdint>

namespace qv::core {

// The own module's address range, recorded at start-up.
void SetOwnModuleRange(uintptr_t base, uintptr_t end);
bool OwnModuleContains(uintptr_t address);

// Appends one line to the hang log (the watchdog's writer).
using HangLogWriter = void (*)(const char* text);

struct IdleDetourCheckState {
  int reinstallAttempts = 0;
  bool intactLogged = false;
};
IdleDetourCheckState& GetIdleDetourCheckState();

inline constexpr int kMaxIdleReinstalls = 3;

// Called by the watchdog thread. `writeHangLog` may be null.
void CheckIdleDetour(HangLogWriter writeHangLog);

}  // namespace qv::core
