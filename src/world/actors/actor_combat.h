#pragma once
// Actors that carry weapons and fight: arming, the choice between the game's
// attack task and shots of our own, cadence and range, the hit roll and the
// damage against the local player, the drive-by task and the combat events.
#include <cstdint>

#include "world/actors/actor_manager.h"
#include "world/actors/actor_state.h"
#include "game/game_types.h"

namespace qv::gta {

inline constexpr uint8_t kEventShotFired = 0;
inline constexpr uint8_t kEventHitLocalPlayer = 1;

inline constexpr uint32_t kShotGapMs = 319;          // a shot needs more than this since the last
inline constexpr float kShotRange2 = 2025.f;          // 45 m
inline constexpr float kClipDamageRange2 = 1600.f;    // 40 m
inline constexpr uint32_t kKillPauseMs = 3000;
inline constexpr uint32_t kAimHoldMs = 1500;
inline constexpr uint32_t kDriveByWaitWarnMs = 8000;
inline constexpr uint32_t kReattackEveryFrames = 30;
inline constexpr float kLeashSlack = 8.0f;
inline constexpr float kShotDamage = 1.0f;
inline constexpr uint32_t kPeerSightingMaxAgeMs = 3000;
inline constexpr float kPeerPedRadius = 3.0f;
inline constexpr uint16_t kPeerIdLimit = 1024;
inline constexpr uint32_t kHitRollSeed = 0x02F6E2B1;

// The game's weapon types: 0..46 without the unused 19..21.
bool IsGameWeaponType(uint32_t weapon);

void ApplyActorWeapon(ActorState& r);
uint32_t ResolveTargetPed(uint16_t id, TargetKind kind, const uint32_t* excluded, int count);
// The row the frame calls: the record's own target.
uint32_t ResolveRecordTarget(ActorState& r, const ExclusionList& exclusions);
// Whether (id, kind) names the local player.
bool IsLocalPlayerTarget(uint16_t id, TargetKind kind);

void FireShot(ActorState& r, uint32_t targetPed, float x, float y, float z, float distance, bool shooterMoving);
void ShootStep(ActorState& r, ActorFrame& f);
void AimExpiry(ActorState& r, uint32_t now);
void UpdateDriveBy(ActorState& r, ActorFrame& f);
// Deletes the record's drive-by task and forgets it.
void DropDriveByTask(ActorState& r);

bool SendActorShotFired(uint16_t actor, uint32_t weapon, float x, float y, float z);
bool SendActorHitLocalPlayer(uint16_t actor, float damage, uint32_t weapon);

// Hit chance in thousandths: 600 - 10 x distance - 1200 x target vehicle
// speed, 150 less for a moving shooter, kept within 80..600.
int32_t HitThreshold(float distance, float vehicleSpeed, bool shooterMoving);
// The next value of the process-wide hit-roll generator (32-bit xorshift).
uint32_t NextHitRoll();
// Puts the generator back to its seed; the plug-in never does (tests).
void ResetHitRollForTests();
// One point of damage to the local ped: armour first. True when it took the
// ped's health to 0.
bool DamageLocalPed(uint32_t ped, float damage);

}  // namespace qv::gta
