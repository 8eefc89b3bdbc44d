#pragma once
// Radar blips of actors (the handle is the game's, -1 none). Guarded.
#include <cstdint>

namespace qv::gta {

inline constexpr int32_t kNoBlip = -1;

// Colours 0..8 are palette indices the game wants as (c | 0x01010100).
uint32_t MapBlipColour(uint32_t colour);
int32_t CreateActorBlip(uint32_t ped, uint32_t colour, int32_t sprite, int32_t display);
void SetBlipColour(int32_t blip, uint32_t colour);
void SetBlipDisplay(int32_t blip, int32_t display);
void RemoveBlip(int32_t blip);

}  // namespace qv::gta
