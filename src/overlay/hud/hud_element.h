#pragma once
// One server-placed HUD element as stored: every field already checked, so
// drawing never meets a non-finite number or an out-of-range kind or anchor.
#include <cstdint>
#include <string>

namespace qv::overlay {

inline constexpr int kHudElements = 256;
inline constexpr uint8_t kHudTextMax = 128;

enum HudKind : uint8_t {
  kHudText = 0,
  kHudBar = 1,
  kHudDial = 2,
  kHudLine = 3,
  kHudRect = 4,
  kHudCircle = 5,
  kHudImage = 6,
};

enum HudAnchorSide : uint8_t {
  kHudTopLeft = 0,
  kHudTopRight = 1,
  kHudBottomLeft = 2,
  kHudBottomRight = 3,
  kHudCentre = 4,
};

inline constexpr uint8_t kHudVisible = 1u << 0;
inline constexpr uint8_t kHudFilled = 1u << 1;

// Bounds on what the server may ask for: far enough off screen to be useful,
// short of sizes that make ImGui build huge meshes.
inline constexpr float kHudFractionLimit = 4.0f;
inline constexpr float kHudThicknessLimit = 64.0f;
inline constexpr float kHudRadiusLimit = 4096.0f;

struct HudElement {
  bool active = false;
  uint8_t kind = kHudText;
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  uint32_t colour = 0xFFFFFFFF;  // 0xRRGGBBAA, alpha 0 meaning opaque
  float value = 0.0f;
  uint8_t flags = 0;
  uint8_t anchor = kHudTopLeft;
  std::string text;
};

}  // namespace qv::overlay
