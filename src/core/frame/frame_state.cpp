// The process-wide frame and Idle-entry records.
#include "core/frame/frame_stats.h"
#include "core/frame/idle_entry.h"

namespace qv::core {

FrameStats& GetFrameStats() {
  static FrameStats stats;
  return stats;
}

IdleEntry& GetIdleEntry() {
  static IdleEntry entry;
  return entry;
}

}  // namespace qv::core
