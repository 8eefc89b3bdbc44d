#pragma once
// Up to 256 elements the server places over the game (texts, bars, dials,
// lines, rectangles, circles, the wordmark), set, removed and cleared by its
// HUD commands and drawn every frame the game is not paused. Main thread only.
#include <array>
#include <cstdint>
#include <memory>

#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_geometry.h"
#include "platform/rate_limit.h"
#include "render/audio/radio_spectrum.h"

struct ImDrawList;

namespace RakNet {
class BitStream;
}

struct ImFont;

namespace qv::overlay {

class Overlay;

// What one frame's drawing reads besides the elements.
struct HudFrame {
  float width = 0.0f;
  float height = 0.0f;
  float dt = 0.0f;  // seconds since the last frame
  uintptr_t wordmark = 0;
  uint32_t wordmarkWidth = 0;
  uint32_t wordmarkHeight = 0;
  ImFont* wordmarkFont = nullptr;  // the display font the wordmark is drawn in; the image without one
  bool radioPlaying = false;
  render::BandArray bands{};
  float (*moveSpeed)() = nullptr;  // the local player's, for speedometers
  // The client's own box at the top (the update banner): an element that
  // would meet it steps down to just below it. Empty: none.
  HudBox keepOut{};
};

class HudManager {
 public:
  static HudManager& Instance();
  HudManager();
  ~HudManager();

  void Init();
  void Shutdown();
  // The set command, the stream after the command byte.
  void OnSetElement(RakNet::BitStream* stream);
  // The remove and clear commands, already decoded.
  void Remove(uint16_t id);
  void Clear();
  // Every active, visible element, id 0 first; returns how many were drawn.
  int DrawInto(ImDrawList* list, const HudFrame& frame);
  // The screen boxes of the elements drawn by the last DrawInto, for the
  // panels that keep out of them.
  const HudBox* DrawnBoxes(int* count) const {
    *count = drawnBoxes_;
    return boxes_.data();
  }
  // Stored elements that are active with the visible flag set.
  uint32_t CountVisible() const;
  // The frame's entry: the overlay's draw list, display and wordmark.
  void Draw(const Overlay& overlay);

  bool ready = false;
  std::array<HudElement, kHudElements> elements{};
  // Per id for the whole process: a dial's needle eases from where it was.
  std::array<float, kHudElements> needles{};
  render::BandArray spectrum{};

 private:
  struct Caches;
  void Empty();
  Caches& Cached();
  // Measured texts and recorded shapes per id, and the drawing state they
  // were recorded under (a change forgets every recorded shape).
  std::unique_ptr<Caches> caches_;
  platform::RateLimiter dropped_{5, 100};
  std::array<HudBox, kHudElements> boxes_{};
  int drawnBoxes_ = 0;
};

// The start-up and shutdown steps, the inline targets and the frame's draw.
void HudManagerInit();
void HudManagerShutdown();
void HudRemoveElement(uint16_t id);
void HudClearElements();
void DrawServerHud();

}  // namespace qv::overlay
