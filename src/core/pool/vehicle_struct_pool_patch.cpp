/*
 * Finds, in a fixed window of game code, the instruction pair that pushes the pool's name and its
 * slot count, and rewrites the count byte. The result, the byte's address and its old value stay
 * in file-level variables, so the attach-time call can work silently and a later call can log what
 * happened.
 */
#include "core/pool/vehicle_struct_pool_patch.h"

#include <cstring>

#include "core/log/log.h"
#include "core/pool/vehicle_pool_enlarger.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::core {

namespace {

constexpr uint32_t kNameLow = 0x400000, kNameHigh = 0xC00000;

StructPoolPatch g_outcome = StructPoolPatch::kNotRun;
uint32_t g_address = 0;
int g_oldSize = 0;

bool NameAt(uint32_t address) {
  // The four bytes after a push opcode may be any number, so values outside this range are dropped
  // before they are read as a pointer.
  if (address < kNameLow || address > kNameHigh) return false;
  char text[sizeof kStructPoolName] = {};
  return platform::Mem().Read(address, text, sizeof text - 1) && std::memcmp(text, kStructPoolName, sizeof text - 1) == 0;
}

StructPoolPatch Patch() {
  uint8_t code[kStructPoolScanBytes];
  if (!platform::Mem().Read(kStructPoolScanBase, code, sizeof code)) return StructPoolPatch::kNotFound;
  // The pattern takes 7 bytes: opcode and 4-byte name address, then opcode and 1-byte size. In the
  // 544-byte window the last start is 537, whose size byte is 543, the final one.
  for (uint32_t at = 0; at + 7 <= sizeof code; ++at) {
    const uint8_t size = code[at + 6];
    if (code[at] != kOpPushImm32 || code[at + 5] != kOpPushImm8) continue;
    if (size != kStockPoolSlots && size != kPatchedPoolSlots) continue;
    uint32_t name = 0;
    std::memcpy(&name, code + at + 1, 4);
    if (!NameAt(name)) continue;
    // The size is the seventh byte of the match: a match at offset 0x10 gives 0x5B8F16.
    g_address = kStructPoolScanBase + at + 6;
    g_oldSize = size;
    if (size == kPatchedPoolSlots) return StructPoolPatch::kAlready;
    // The instruction sign-extends its one-byte operand, so 127 is the highest count it can push;
    // 128 would arrive as -128.
    const uint8_t raised = kPatchedPoolSlots;
    return platform::Mem().WriteCode(g_address, &raised, 1) ? StructPoolPatch::kPatched : StructPoolPatch::kFaulted;
  }
  return StructPoolPatch::kNotFound;
}

}  // namespace

void PatchVehicleStructPool() {
  // Patch never returns kNotRun, so the scan runs once until the test reset.
  if (g_outcome == StructPoolPatch::kNotRun) {
    // Under the loader lock: no log here, the outcome is reported later.
    if (!platform::RunGuarded([] { g_outcome = Patch(); })) g_outcome = StructPoolPatch::kFaulted;
    return;
  }
  switch (g_outcome) {
    case StructPoolPatch::kPatched:
      LogF(kLogInf, "RenderWare: VehicleStruct pool size %d -> 127 (patched @0x%p)", g_oldSize,
           reinterpret_cast<void*>(static_cast<uintptr_t>(g_address)));
      break;
    case StructPoolPatch::kAlready: LogF(kLogInf, "RenderWare: VehicleStruct pool size already 127 (patched earlier)"); break;
    case StructPoolPatch::kNotFound: LogF(kLogWrn, "RenderWare: VehicleStruct pool-size pattern not found (pool stays 50)"); break;
    default: LogF(kLogWrn, "RenderWare: VehicleStruct pool-size patch faulted"); break;
  }
}

StructPoolPatch StructPoolPatchOutcome() { return g_outcome; }
uint32_t StructPoolPatchAddress() { return g_address; }
void ResetStructPoolPatchForTest() {
  g_outcome = StructPoolPatch::kNotRun;
  g_address = 0;
  g_oldSize = 0;
}

}  // namespace qv::core
