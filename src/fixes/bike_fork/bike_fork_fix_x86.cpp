// The detour on the game's bike suspension setup. The target is thiscall
// without stack arguments, so a fastcall of (bike, edx) has its exact shape
// and hands the game's EDX back to it unchanged.
#include "fixes/bike_fork/bike_fork_fix.h"

namespace qv::fixes {

namespace {
void __attribute__((fastcall)) BikeForkFastcall(uint32_t bike, uint32_t edx) {
  BikeForkFix::Instance().OnSetupSuspensionLines(bike, edx);
}
}  // namespace

void* BikeForkDetour() { return reinterpret_cast<void*>(&BikeForkFastcall); }

}  // namespace qv::fixes
