// The thiscall detour on the game's AnimatePedColModelSkinned: the model info
// arrives in ecx, the clump on the stack, as the game calls it.
#include <cstdint>

#include "world/hitspheres/ped_hit_col.h"

namespace qv::gta {

namespace {
uint32_t __attribute__((thiscall)) AnimateDetour(uint32_t modelInfo, uint32_t clump) {
  return PedHitColDetourBody(modelInfo, clump);
}
}  // namespace

void* PedHitColDetour() { return reinterpret_cast<void*>(&AnimateDetour); }

}  // namespace qv::gta
