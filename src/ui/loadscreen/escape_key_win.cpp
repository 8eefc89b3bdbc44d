/*
 * Polls ESC through Win32, keeping only the high, down-now bit.
 */
#include <windows.h>

#include "ui/loadscreen/escape_key.h"

namespace qv::ui {

bool EscapeKeyDown() { return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0; }

}  // namespace qv::ui
