/*
 * Builds one diagnostic line that shows the chain from a ped's root motion through its shift to
 * its move speed, next to the flags and links that accompany them. It reads all values inside one
 * guarded block and prints only after the last read, so a fault cannot leave a half-filled line.
 * The caller gets either the full text, a short fault text, or an empty string for ped 0.
 */
#include <cstdio>

#include "world/actors/ped_routines.h"
#include "world/actors/ped_text.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;

// The buffer must hold kMovePipeLineSize bytes, since both prints pass that size and not a length
// from the caller. It is emptied first, so ped 0 yields an empty string.
void FormatMovePipeLine(uint32_t ped, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (ped == 0) return;
  const bool ran = qv::platform::RunGuarded([&] {
    const float localX = ReadGame<float>(ped + L::kPedRootMotion), localY = ReadGame<float>(ped + L::kPedRootMotion + 4);
    const float shiftX = ReadGame<float>(ped + L::kPedShift), shiftY = ReadGame<float>(ped + L::kPedShift + 4);
    const GameVector vel = ReadGameVector(ped + L::kPhysicalMoveSpeed);
    const uint32_t anim = ReadPedAnimData(ped);
    // Stays false when the ped has no animation data, so pedPos=BAD means either a missing block
    // or a root motion pointer that leads away from this ped's own field. Likewise rootFlags=00
    // can mean that there was no flags byte to read.
    bool pedPosOk = false;
    uint8_t rootFlags = 0;
    if (anim != 0) {
      pedPosOk = ReadGame<uint32_t>(anim + L::kAnimDataRootMotionPtr) == ped + L::kPedRootMotion;
      const uint32_t flagsAt = ReadGame<uint32_t>(anim + L::kAnimDataRootFlagsPtr);
      if (flagsAt) rootFlags = ReadGame<uint8_t>(flagsAt);
    }
    const uint32_t attached = ReadGame<uint32_t>(ped + L::kPhysicalAttachedTo);
    const uint32_t pedFlags = ReadGame<uint32_t>(ped + L::kPedFlags);
    const uint8_t replay = ReadGame<uint8_t>(L::kReplayByte);
    const uint32_t state = ReadGame<uint32_t>(ped + L::kPedState);
    const uint32_t moveState = ReadGame<uint32_t>(ped + L::kPedMoveState);
    const uint32_t phys = ReadGame<uint32_t>(ped + L::kPhysicalFlags);
    const uint8_t createdBy = ReadGame<uint8_t>(ped + L::kPedCreatedBy);
    const uint32_t movingList = ReadGame<uint32_t>(ped + L::kPhysicalMovingList);
    const uint32_t vtable = ReadGame<uint32_t>(ped + L::kEntityVtable);
    // Taken as raw bits because the print compares it with kSteepSlopeArmBits for an exact match,
    // which the printed hex then shows.
    const uint32_t velZ = ReadGame<uint32_t>(ped + L::kPhysicalMoveSpeedZ);
    const uint8_t surface = ReadGame<uint8_t>(ped + L::kPhysicalSurface);
    // This call has its own guard: a fault inside it prints steep=0 instead of costing the whole
    // line.
    const bool steep = IsOnSteepSurface(ped);
    const GameVector slope = ReadGameVector(ped + L::kPedSlope);
    const uint32_t standOn = ReadGame<uint32_t>(ped + L::kPedStandingOn);
    std::snprintf(out, kMovePipeLineSize,
                  "MOVEPIPE local=(%.4f,%.4f) shift=(%.4f,%.4f) vel=(%.4f,%.4f) pedPos=%s rootFlags=%02X[hasVel=%d "
                  "ignoreTrans=%d] att=%p stand=%d replay=%d ps=%u ms=%u pedFlags@46C=%08X physFlags@40=%08X"
                  "[dontApplySpeed=%d disableMoveForce=%d] createdBy=%u movingList=%p vtbl=%p velZ=%08X%s surf=%u "
                  "steep=%d n=(%.3f,%.3f,%.3f) standOn=%p",
                  localX, localY, shiftX, shiftY, vel.x, vel.y, pedPosOk ? "OK" : "BAD", unsigned{rootFlags},
                  (rootFlags >> 3) & 1, (rootFlags >> 2) & 1, AsPtr(attached), static_cast<int>(pedFlags & 1u),
                  int{replay}, state, moveState, pedFlags, phys, static_cast<int>((phys >> 13) & 1u),
                  static_cast<int>((phys >> 5) & 1u), unsigned{createdBy}, AsPtr(movingList), AsPtr(vtable), velZ,
                  velZ == L::kSteepSlopeArmBits ? " <-STEEP-SLOPE ARM" : "", unsigned{surface}, steep ? 1 : 0,
                  slope.x, slope.y, slope.z, AsPtr(standOn));
  });
  if (!ran) std::snprintf(out, kMovePipeLineSize, "MOVEPIPE faulted");
}

}  // namespace qv::gta
