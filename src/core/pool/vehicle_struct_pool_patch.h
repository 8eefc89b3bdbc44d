#pragma once
// Raises the slot count the game gives its CVehicleStructure pool from 50 to
// 127, by rewriting the size pushed next to the pool's name in the code that
// builds the pools. Runs at attach, before the game builds them; the start-up
// thread reports the outcome later.
#include <cstdint>

namespace qv::core {

enum class StructPoolPatch : uint8_t { kNotRun, kPatched, kAlready, kNotFound, kFaulted };

inline constexpr uint32_t kStructPoolScanBase = 0x5B8F00;
inline constexpr uint32_t kStructPoolScanBytes = 544;
inline constexpr uint8_t kOpPushImm32 = 0x68;
inline constexpr uint8_t kOpPushImm8 = 0x6A;
inline constexpr char kStructPoolName[] = "VehicleStruct";

// First call patches silently; every later call logs the first call's outcome.
void PatchVehicleStructPool();

StructPoolPatch StructPoolPatchOutcome();
uint32_t StructPoolPatchAddress();  // the size byte, 0 when none
void ResetStructPoolPatchForTest();

}  // namespace qv::core
