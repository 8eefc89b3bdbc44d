#pragma once
// The system's own window calls (Windows edge).
#include "platform/window_system.h"

namespace qv::platform {

WindowSystem& RealWindows();

}  // namespace qv::platform
