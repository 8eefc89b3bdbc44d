#pragma once
// One notification card's data and the limits shared by its producers and
// its drawing.
#include <cstdint>
#include <string>

namespace qv::overlay {

struct Toast {
  bool active = false;
  uint8_t type = 0;  // 0 info, 1 success, 2 warning, 3 error
  uint32_t startTick = 0;
  uint32_t durationMs = 4000;  // time at full opacity
  uint32_t sequence = 0;       // larger = newer
  std::string title;
  std::string body;
};

inline constexpr int kToastSlots = 6;
inline constexpr size_t kToastTitleMax = 48;
inline constexpr size_t kToastBodyMax = 160;
inline constexpr uint32_t kToastFadeMs = 280;
// Server toasts stay at least long enough to read; no toast stays forever.
inline constexpr uint32_t kServerToastMinMs = 1000;
inline constexpr uint32_t kToastMaxMs = 20000;

struct ToastRgb {
  uint8_t r, g, b;
};
// The accent colour of a type; a type above 3 reads as info so no table is overrun.
ToastRgb ToastAccent(uint8_t type);

}  // namespace qv::overlay
