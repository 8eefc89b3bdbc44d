#include "core/guards/attach_guards.h"

namespace qv::core {

#if !(defined(__i386__) || defined(_M_IX86))
// A 64-bit process holds no 32-bit game code to detour.
const HookSite* AttachHookSites(size_t* count) {
  *count = 0;
  return nullptr;
}
#endif

}  // namespace qv::core
