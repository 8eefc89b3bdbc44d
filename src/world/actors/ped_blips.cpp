/*
 * Creates, recolours, shows and removes the radar blip of a ped through the game's own script
 * routines, each call under a guard. A blip hangs on the ped's script handle, and kNoBlip is
 * accepted by the later calls as nothing to do.
 */
#include "world/actors/ped_blips.h"

#include "game/ped_accessors.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"

namespace qv::gta {

using qv::platform::RunGuarded;

namespace {
constexpr int32_t kBlipTypeChar = 2;
constexpr int32_t kBlipDisplayBoth = 2;
}  // namespace

// Colour 3 becomes 0x01010103, while 9 and above pass unchanged. A mapped value is above 8, so
// mapping it again does no harm.
uint32_t MapBlipColour(uint32_t colour) { return colour <= 8 ? (colour & 0xFF) | 0x01010100u : colour; }

int32_t CreateActorBlip(uint32_t ped, uint32_t colour, int32_t sprite, int32_t display) {
  int32_t blip = kNoBlip;
  const bool ran = RunGuarded([&] {
    const int32_t handle = GetPedScriptHandle(ped);
    if (handle == 0) return;
    blip = routines::kBlipForEntity(kBlipTypeChar, handle, MapBlipColour(colour), kBlipDisplayBoth);
    if (blip == kNoBlip) return;
    routines::kBlipColour(blip, MapBlipColour(colour));
    // Sprite 0 keeps the blip's default icon, and a display of 0 or less keeps kBlipDisplayBoth
    // from the creation call.
    if (sprite != 0) routines::kBlipSprite(blip, sprite);
    if (display > 0) routines::kBlipDisplay(blip, display);
  });
  return ran ? blip : kNoBlip;
}

void SetBlipColour(int32_t blip, uint32_t colour) {
  if (blip == kNoBlip) return;
  RunGuarded([&] { routines::kBlipColour(blip, MapBlipColour(colour)); });
}

void SetBlipDisplay(int32_t blip, int32_t display) {
  if (blip == kNoBlip || display <= 0) return;
  RunGuarded([&] { routines::kBlipDisplay(blip, display); });
}

void RemoveBlip(int32_t blip) {
  if (blip == kNoBlip) return;
  RunGuarded([&] { routines::kBlipRemove(blip); });
}

}  // namespace qv::gta
