// No window procedures off Windows: the subclass is never installed.
#include "overlay/overlay.h"

namespace qv::overlay {

uintptr_t OverlayWndProcAddress() { return 0; }

}  // namespace qv::overlay
