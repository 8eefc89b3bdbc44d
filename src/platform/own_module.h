#pragma once
// The module this code is linked into (the plug-in DLL in the game, the test
// program in the Windows test tier). Windows only.
#include <windows.h>

namespace qv::platform {

// The module's handle without touching its reference count; null when the
// loader cannot say.
HMODULE OwnModuleHandle();

}  // namespace qv::platform
