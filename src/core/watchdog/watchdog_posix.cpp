#include "core/watchdog/watchdog.h"

namespace qv::core {

// The test tiers have no game window and no thread suspension: the loop runs
// only on Windows, the decisions are reached through RunOnce.
bool Watchdog::Start() { return false; }

}  // namespace qv::core
