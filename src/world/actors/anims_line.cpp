/*
 * Writes one line of text about the animations on a ped's clump, for diagnostics. The walk runs
 * under a fault guard, so a ped or list that goes bad midway yields "anim-walk-faulted" instead of
 * a crash; a null ped and a ped without a clump get texts of their own.
 */
#include <cstdio>
#include <cstring>

#include "world/actors/ped_text.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"

namespace qv::gta {

namespace L = layout;

namespace {
constexpr int kMaxCounted = 16;
constexpr int kMaxDescribed = 5;
constexpr size_t kWorkSize = 448;
constexpr size_t kDescribeBelow = 368;
// An animation's hierarchy pointer is followed only inside this range; outside it the hash prints
// as 0.
constexpr uint32_t kHierarchyLow = 0x10000, kHierarchyHigh = 0x80000000u;
}  // namespace

void FormatAnimsLine(uint32_t ped, char* out) {
  if (!out) return;
  if (ped == 0) {
    std::snprintf(out, kAnimsLineSize, "no-ped");
    return;
  }
  const bool ran = qv::platform::RunGuarded([&] {
    const uint32_t clump = ReadGame<uint32_t>(ped + L::kEntityRwObject);
    if (clump == 0) {
      std::snprintf(out, kAnimsLineSize, "anims: no-clump");
      return;
    }
    char work[kWorkSize] = {};
    int n = 0;
    uint32_t anim = routines::kFirstClumpAnim(clump);
    while (anim != 0) {
      const size_t used = std::strlen(work);
      // Starting an entry only below 368 used bytes leaves it at least 81 of the 448.
      if (n < kMaxDescribed && used < kDescribeBelow) {
        const uint32_t hierarchy = ReadGame<uint32_t>(anim + L::kAnimHierarchyPtr);
        const uint32_t hash =
            hierarchy >= kHierarchyLow && hierarchy < kHierarchyHigh ? ReadGame<uint32_t>(hierarchy) : 0;
        std::snprintf(work + used, kWorkSize - used, " #%08X(%d)/0x%X w=%.2f t=%.3f s=%.2f", hash,
                      int{ReadGame<int16_t>(anim + L::kAnimId)}, unsigned{ReadGame<uint16_t>(anim + L::kAnimFlags)},
                      ReadGame<float>(anim + L::kAnimBlend), ReadGame<float>(anim + L::kAnimTime),
                      ReadGame<float>(anim + L::kAnimSpeed));
      }
      // The cap also ends a list that loops back on itself, so n=16 means sixteen or more.
      if (++n >= kMaxCounted) break;
      anim = routines::kNextClumpAnim(anim);
    }
    std::snprintf(out, kAnimsLineSize, "anims:%s (n=%d)", work, n);
  });
  if (!ran) std::snprintf(out, kAnimsLineSize, "anim-walk-faulted");
}

}  // namespace qv::gta
