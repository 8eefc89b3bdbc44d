// A manager put back to its starting state in place, and the comparison that
// proves it (a reset manager against one made anew).
#include "ui/world_screens/world_screen_manager.h"

namespace qv::ui {

void WorldScreenManager::Reset() {
  // A stop leaves its slot as new, and a slot never started is; SameStateAs
  // tells if that stops being so.
  Shutdown();
  wrapperPagePath_.clear();
}

bool WorldScreenManager::SameStateAs(const WorldScreenManager& o) const {
  for (int i = 0; i < kWorldScreenSlots; ++i)
    if (!(surfaces_[i] == o.surfaces_[i])) return false;
  return ready_ == o.ready_ && wrapperPagePath_ == o.wrapperPagePath_;
}

}  // namespace qv::ui
