#pragma once
// A detour as a named record, and what installing it came to (in the style of
// a code patch's result).
#include <cstdint>

#include "platform/game_call.h"

namespace qv::core {

struct HookSite {
  const char* name;   // kept in the hook's record and its log lines; nullptr: unnamed
  uintptr_t target;   // the function detoured
  void* detour;
  // Where the way back to the original code is kept; set before the detour
  // can run, null again when installing fails. nullptr: not kept.
  void** trampoline;
};

// The site of a game routine declared with GameRoutine: its name and address.
template <class Routine>
constexpr HookSite GameHookSite(const Routine& routine, void* detour, void** trampoline) {
  return {routine.Name(), routine.Address(), detour, trampoline};
}

enum class HookError {
  kNone,
  kBackendDown,   // the hooking kit could not be started
  kCreateFailed,  // the kit refused to build the detour (nothing left behind)
  kEnableFailed,  // built but not enabled; taken out again
};

const char* HookErrorName(HookError e);

struct HookResult {
  HookError error = HookError::kNone;
  const char* name = nullptr;  // the site's
  int status = 0;              // the kit's status of the failed step
  bool ok() const { return error == HookError::kNone; }
};

}  // namespace qv::core
