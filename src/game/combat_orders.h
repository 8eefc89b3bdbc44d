#pragma once
// Combat orders and the line-of-sight test for a game ped.
#include <cstdint>

#include "game/pair_log.h"

namespace qv::gta {

inline constexpr uint16_t kOpArmedAttack = 0x05E2;

bool ApplyArmedAttackTask(uint32_t ped, uint32_t target);
// Puts a gun-aim task in secondary slot 0. A plausible task it displaces is
// deleted; anything else there is only dropped.
bool ApplyGunAimTask(uint32_t ped, float x, float y, float z);
bool FireWeaponAtPoint(uint32_t ped, float x, float y, float z);
void AddShotTracer(uint32_t ped, int32_t weaponType, float x, float y, float z);
bool IsLineOfSightClear(uint32_t ped, float x, float y, float z);

PairLogTable& ArmedAttackPairs();

}  // namespace qv::gta
