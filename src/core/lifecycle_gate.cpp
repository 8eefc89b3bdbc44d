/*
 * Answers each of the three gate calls with a fixed true.
 */
#include "core/lifecycle_gate.h"

namespace qv::core {

bool GatePreCheck() { return true; }
bool GateAttachAllows() { return true; }
bool GateStartupCheck() { return true; }

}  // namespace qv::core
