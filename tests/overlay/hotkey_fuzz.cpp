// Any text parses to a usable key whose text form reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "overlay/hotkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::overlay;
  const Hotkey key = ParseHotkey(std::string_view(reinterpret_cast<const char*>(data), size));
  if (key.vk < 0x01 || key.vk > 0xFE || key.ctrl > 1 || key.shift > 1 || key.alt > 1) std::abort();
  if (!(ParseHotkey(FormatHotkey(key)) == key)) std::abort();
  return 0;
}
