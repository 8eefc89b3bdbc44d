#include "world/handling/handling_convert.h"

#include <array>
#include <cstring>

#include "core/log/log.h"
#include "game/fault_report.h"
#include "game/game_blocks.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

using qv::core::LogF;
using qv::core::kLogErr;
using qv::core::kLogWrn;

namespace {
constexpr char kConvertName[] = "HandlingManager::ConvertInGuard";

// The guard region's fill, made once: a conversion writes it from here
// instead of building a 4 KiB heap buffer on every call.
const std::array<uint8_t, kHandlingGuardBytes>& GuardFill() {
  static const std::array<uint8_t, kHandlingGuardBytes> fill = [] {
    std::array<uint8_t, kHandlingGuardBytes> a;
    a.fill(kHandlingGuardFill);
    return a;
  }();
  return fill;
}
}  // namespace

bool HandlingConverter::ConvertInGuard(HandlingBlock& block) {
  const uint8_t gears = block.U8(handling_offsets::kGears);
  if (gears > kMaxConvertibleGears) {
    if (!gearsWarned_) {
      gearsWarned_ = true;
      LogF(kLogWrn,
           "HandlingManager: handling block asks for %u gears - the gear table only holds 5 forward (entry 0 is "
           "reverse) and a 6th would overwrite the gear COUNT mid-conversion. Clamped to %u.",
           gears, kMaxConvertibleGears);
    }
    block.SetU8(handling_offsets::kGears, kMaxConvertibleGears);
  }
  if (scratch_ == 0) scratch_ = GameBlocks().Allocate(kHandlingBlockBytes + kHandlingGuardBytes);
  if (scratch_ == 0) return false;

  qv::platform::GameMemory& mem = qv::platform::Mem();
  // Only the guard's front that an earlier conversion may have written needs
  // its fill put back: the region is ours alone and the rest still holds it.
  if (!mem.Write(scratch_, block.bytes, kHandlingBlockBytes) ||
      (guardDirty_ != 0 && !mem.Write(scratch_ + kHandlingBlockBytes, GuardFill().data(), guardDirty_)))
    return false;
  guardDirty_ = kHandlingGuardBytes;  // until the guard is read back below
  const uint32_t scratch = scratch_;
  if (!qv::platform::RunGuarded(
          [&] { routines::kConvertHandlingToGameUnits(layout::kHandlingDataManager, scratch); })) {
    ReportGtaFault(kConvertName);
    return false;
  }
  uint8_t guard[kHandlingGuardBytes];
  if (!mem.Read(scratch_ + kHandlingBlockBytes, guard, kHandlingGuardBytes)) return false;
  // How far the conversion wrote: the end of the last byte that lost the fill.
  // Untouched fill is skipped with block compares from the end, a whole clean
  // guard in one, then a word and a byte at a time.
  const uint8_t* const fill = GuardFill().data();
  uint32_t reach = 0;
  if (std::memcmp(guard, fill, kHandlingGuardBytes) != 0) {
    constexpr uint32_t kStride = 256;
    static_assert(kHandlingGuardBytes % kStride == 0);
    reach = kHandlingGuardBytes;
    while (reach >= kStride && std::memcmp(guard + reach - kStride, fill, kStride) == 0) reach -= kStride;
    constexpr uint64_t kFillWord = 0x0101010101010101ull * kHandlingGuardFill;
    for (uint64_t word = 0; reach >= 8; reach -= 8) {
      std::memcpy(&word, guard + reach - 8, 8);
      if (word != kFillWord) break;
    }
    while (reach > 0 && guard[reach - 1] == kHandlingGuardFill) --reach;
  }
  lastReach_ = reach;
  guardDirty_ = reach;
  if (reach == kHandlingGuardBytes) {
    LogF(kLogErr,
         "HandlingManager: the handling conversion ran past the whole guard region - containment unproven, override "
         "refused");
    return false;
  }
  if (reach != 0 && reach != loggedReach_) {
    loggedReach_ = reach;
    LogF(kLogWrn,
         "HandlingManager: the game's handling conversion writes %u byte(s) past the block (gear table runs long) - "
         "contained in our slack and the result is validated, so the override still applies. Logged once per distinct "
         "reach.",
         reach);
  }
  HandlingBlock converted;
  if (!mem.Read(scratch_, converted.bytes, kHandlingBlockBytes)) return false;
  block = converted;
  return true;
}

}  // namespace qv::gta
