/*
 * Converts key combinations to text and back, and compares them with key presses. Formatting
 * writes the modifiers, then a key name; parsing upper-cases each token, collects the modifiers
 * and looks the remaining token up. Both directions use the same name table and the same F-key and
 * hex forms, so a change to one side must be made on the other.
 */
#include "overlay/hotkey.h"

#include <cstdio>

namespace qv::overlay {
namespace {

struct NamedKey {
  int32_t vk;
  const char* name;
};

// One table for both directions, so every name written reads back.
constexpr NamedKey kNamedKeys[] = {
    {0x09, "TAB"},    {0x13, "PAUSE"},    {0x14, "CAPSLOCK"}, {0x20, "SPACE"},  {0x21, "PAGEUP"},
    {0x22, "PAGEDOWN"}, {0x23, "END"},    {0x24, "HOME"},     {0x25, "LEFT"},   {0x26, "UP"},
    {0x27, "RIGHT"},  {0x28, "DOWN"},     {0x2D, "INSERT"},   {0x2E, "DELETE"}, {0xC0, "`"},
};

// Virtual-key codes are one byte; 0 and 0xFF name no key.
constexpr uint32_t kLowestKey = 0x01;
constexpr uint32_t kHighestKey = 0xFE;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// -1: not a key name.
int32_t KeyFromToken(const std::string& t) {
  // The virtual-key codes of letters and digits equal their ASCII codes, so "S" gives 0x53. A lone
  // "F" is caught here as the letter, before the function-key branch.
  if (t.size() == 1 && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= '0' && t[0] <= '9'))) return t[0];
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'F') {
    int n = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      n = n * 10 + (t[i] - '0');
    }
    // F1 is 0x70, so F12 gives 0x70 + 12 - 1 = 0x7B. A leading zero, as in "F05", is refused.
    if (t[1] != '0' && n >= 1 && n <= 12) return 0x70 + n - 1;
    return -1;
  }
  for (const NamedKey& k : kNamedKeys) {
    if (t == k.name) return k.vk;
  }
  // The prefix is compared with a capital X because ParseHotkey has already upper-cased the token.
  if (t.size() > 2 && t[0] == '0' && t[1] == 'X') {
    uint32_t v = 0;
    for (size_t i = 2; i < t.size(); ++i) {
      const int d = HexDigit(t[i]);
      // Checking v before it is multiplied keeps it at or below 0xFE * 16 + 15, so a long run of
      // digits cannot overflow and wrap back into range.
      if (d < 0 || v > kHighestKey) return -1;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return (v >= kLowestKey && v <= kHighestKey) ? static_cast<int32_t>(v) : -1;
  }
  return -1;
}

}  // namespace

std::string KeyName(int32_t vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
  for (const NamedKey& k : kNamedKeys) {
    if (k.vk == vk) return k.name;
  }
  char buf[16];
  if (vk >= 0x70 && vk <= 0x7B) {
    std::snprintf(buf, sizeof(buf), "F%d", static_cast<int>(vk - 0x70 + 1));
  } else {
    // Keys without a name keep their code: 0x05 is written as "0x05", which KeyFromToken reads
    // back as 5.
    std::snprintf(buf, sizeof(buf), "0x%02X", static_cast<unsigned>(vk));
  }
  return buf;
}

std::string FormatHotkey(const Hotkey& key) {
  std::string out;
  if (key.ctrl) out += "CTRL+";
  if (key.shift) out += "SHIFT+";
  if (key.alt) out += "ALT+";
  out += KeyName(key.vk);
  return out;
}

Hotkey ParseHotkey(std::string_view text) {
  Hotkey out{};
  std::string keyToken;
  bool haveKey = false;
  size_t start = 0;
  // With `<=`, empty text or a trailing '+' yields one last empty token, which is ignored; start
  // then becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string token;
    for (char c : text.substr(start, end - start)) token += Upper(c);
    if (token == "CTRL" || token == "CONTROL") {
      out.ctrl = 1;
    } else if (token == "SHIFT") {
      out.shift = 1;
    } else if (token == "ALT") {
      out.alt = 1;
    } else if (!token.empty()) {
      // The last key token wins: "A+B" gives B.
      keyToken = token;
      haveKey = true;
    }
    start = end + 1;
  }
  // Modifiers already read are dropped here too, so "CTRL+" gives ALT+S and not CTRL+S.
  if (!haveKey) return kDefaultToggleKey;
  const int32_t vk = KeyFromToken(keyToken);
  if (vk < 0) return kDefaultToggleKey;
  out.vk = vk;
  return out;
}

bool HotkeyMatches(const Hotkey& key, uint32_t vk, const Modifiers& mods) {
  return static_cast<uint32_t>(key.vk) == vk && (key.ctrl != 0) == mods.ctrl && (key.shift != 0) == mods.shift &&
         (key.alt != 0) == mods.alt;
}

Hotkey HotkeyFrom(uint32_t vk, const Modifiers& mods) {
  return Hotkey{static_cast<uint8_t>(mods.ctrl), static_cast<uint8_t>(mods.shift), static_cast<uint8_t>(mods.alt),
                static_cast<int32_t>(vk)};
}

// 0x10 to 0x12 are the generic forms, 0xA0 to 0xA5 the left and right ones.
bool IsModifierKey(uint32_t vk) { return (vk >= 0x10 && vk <= 0x12) || (vk >= 0xA0 && vk <= 0xA5); }

bool IsPreviewFilterKey(uint32_t vk) {
  // In order: TAB, N, T, Y, F6 and the backtick key.
  return vk == 0x09 || vk == 0x4E || vk == 0x54 || vk == 0x59 || vk == 0x75 || vk == 0xC0;
}

}  // namespace qv::overlay
