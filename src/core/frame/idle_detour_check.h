#pragma once
// The watchdog's look at the Idle entry when frames have stopped while
// presents go on: tells an intact detour (the game stopped calling Idle) from
// a lost one, and puts a lost one back, at most three times per process.
#include <cstdint>

#include "core/log/line_sink.h"

namespace qv::core {

// The own module's address range, recorded at start-up.
void SetOwnModuleRange(uintptr_t base, uintptr_t end);
bool OwnModuleContains(uintptr_t address);

struct IdleDetourCheckState {
  int reinstallAttempts = 0;
  bool intactLogged = false;
};
IdleDetourCheckState& GetIdleDetourCheckState();

inline constexpr int kMaxIdleReinstalls = 3;

// Called by the watchdog thread; its verdict lines go to `report` (the
// watchdog binds the log plus the hang log), the re-install outcome to the log.
void CheckIdleDetour(LineSink& report);

}  // namespace qv::core
