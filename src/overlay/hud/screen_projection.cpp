/*
 * Wraps guarded game calls so that a caller gets either a usable value or a plain refusal, and
 * writes its outputs only on success.
 */
#include "overlay/hud/screen_projection.h"

#include <cmath>

#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_routines.h"

namespace qv::overlay {

bool ProjectToScreen(const gta::GameVector& world, float* sx, float* sy) {
  gta::GameVector screen;
  float scaleX = 0.0f, scaleY = 0.0f;
  uint8_t visible = 0;
  // Both clip flags set: the game's own choice for sprites drawn over the world.
  if (!gta::routines::kCalcScreenCoors.CallGuarded(&visible, &world, &screen, &scaleX, &scaleY, uint8_t{1},
                                                   uint8_t{1}) ||
      visible == 0) {
    return false;
  }
  // Tested before either output is written, so the caller's values survive a refusal.
  if (!std::isfinite(screen.x) || !std::isfinite(screen.y)) return false;
  *sx = screen.x;
  *sy = screen.y;
  return true;
}

uint32_t ValidLocalPed() {
  uint32_t ped = 0;
  if (!gta::routines::kFindPlayerPed.CallGuarded(&ped, -1)) return 0;
  return gta::IsValidEntity(ped) ? ped : 0;
}

bool ReadFinitePosition(uint32_t entity, gta::GameVector* out) {
  gta::GameVector p;
  // Read into a local first: a read that fails partway leaves the caller's vector as it was.
  if (!gta::AccessGame([&] { p = gta::ReadEntityPosition(entity); })) return false;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  *out = p;
  return true;
}

}  // namespace qv::overlay
