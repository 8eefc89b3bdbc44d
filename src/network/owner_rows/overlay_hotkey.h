#pragma once
// The overlay's toggle key as text, for lines that tell the player how to open
// it. Until the overlay binds its own row, the answer is its default key.
#include <string>

namespace qv::overlay {

struct OverlayHotkeyView {
  std::string (*formatToggleHotkey)();  // Overlay::FormatHotkey of the toggle key
};

const OverlayHotkeyView& CurrentOverlayHotkeyView();
// Binds a row (nullptr: back to the default); returns the previous one.
const OverlayHotkeyView* BindOverlayHotkeyView(const OverlayHotkeyView* view);

}  // namespace qv::overlay
