#pragma once
// A key combination (the overlay's toggle key, the capture keys) and its text
// form, as stored in the settings file and shown to the player.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::overlay {

struct Hotkey {
  uint8_t ctrl = 0;
  uint8_t shift = 0;
  uint8_t alt = 0;
  int32_t vk = 0;  // Windows virtual-key code
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// ALT+S: the toggle key until the player picks another, and what any
// unusable text reads as.
inline constexpr Hotkey kDefaultToggleKey{0, 0, 1, 0x53};

// The state of the three modifiers when a key went down.
struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

std::string KeyName(int32_t vk);
// "CTRL+", "SHIFT+", "ALT+" as set, then the key's name.
std::string FormatHotkey(const Hotkey& key);
// Case-insensitive, tokens split at '+'; no key or an unknown key gives the
// whole default. Reads every name FormatHotkey writes.
Hotkey ParseHotkey(std::string_view text);

// A modifier that is not part of the hotkey must be up.
bool HotkeyMatches(const Hotkey& key, uint32_t vk, const Modifiers& mods);
Hotkey HotkeyFrom(uint32_t vk, const Modifiers& mods);

// SHIFT, CTRL, ALT and their left/right forms: never a key of their own.
bool IsModifierKey(uint32_t vk);
// SA:MP's chat and score keys, held back while a model preview is open.
bool IsPreviewFilterKey(uint32_t vk);

}  // namespace qv::overlay
