#pragma once
// The ESC key's state for the loading screen's poll.

namespace qv::ui {

// GetAsyncKeyState(VK_ESCAPE) reports the key down now.
bool EscapeKeyDown();

}  // namespace qv::ui
