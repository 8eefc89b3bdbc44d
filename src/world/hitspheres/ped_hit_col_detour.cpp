#include "world/hitspheres/ped_hit_col.h"

namespace qv::gta {

#if !(defined(__i386__) || defined(_M_IX86))
// A 64-bit process holds no game code to detour: what a test's hook gets is
// the body itself, which the test calls as the game would.
void* PedHitColDetour() { return reinterpret_cast<void*>(&PedHitColDetourBody); }
#endif

}  // namespace qv::gta
