/*
 * Stores the server's HUD elements by id and draws the visible ones each frame. Set, remove and
 * clear commands change only the stored elements and caches; Draw then gathers display, radio and
 * banner state into a HudFrame, and DrawInto passes it with each element to DrawHudElement.
 * Commands and drawing do nothing before Init or after Shutdown. Needles and spectrum levels
 * outlive both, since Empty leaves them alone.
 */
#include "overlay/hud/hud_manager.h"

#include "core/log/log.h"
#include "imgui.h"
#include "overlay/hud/hud_decode.h"
#include "overlay/hud/hud_draw.h"
#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/hud_speedometer.h"
#include "overlay/hud/widget_update_banner.h"
#include "overlay/overlay.h"
#include "render/audio/radio_manager.h"
#include "wire/bitstream.h"

namespace qv::overlay {

struct HudManager::Caches {
  std::array<HudElementCache, kHudElements> elements;
  MeshContext context{};
};

HudManager::Caches& HudManager::Cached() {
  if (!caches_) caches_ = std::make_unique<Caches>();
  return *caches_;
}

// Both are defined here, where Caches is complete, because unique_ptr needs the full type to
// delete it.
HudManager::HudManager() = default;
HudManager::~HudManager() = default;

HudManager& HudManager::Instance() {
  static HudManager instance;
  return instance;
}

// Dropping the caches ends the life of any reference from Cached(); the next draw builds new ones.
void HudManager::Empty() {
  elements.fill(HudElement{});
  drawnBoxes_ = 0;
  caches_.reset();
}

void HudManager::Init() {
  Empty();
  ready = true;
  core::LogF(core::kLogInf, "HudManager: ready");
}

void HudManager::Shutdown() {
  ready = false;
  Empty();
}

void HudManager::OnSetElement(RakNet::BitStream* stream) {
  if (!ready || stream == nullptr) return;
  // Decoded into a local first, so a rejected message leaves the stored element as it was.
  HudSet set;
  const HudSetStatus status = DecodeHudSet(*stream, set);
  if (status != HudSetStatus::kOk) {
    // One limiter for every reason: a flood of any kind costs a few lines.
    uint64_t n = 0;
    if (dropped_.ShouldLog(&n))
      core::LogF(core::kLogWrn, "HudManager: HudSet dropped - %s (%u so far)", DroppedHudSetReason(status),
                 static_cast<unsigned>(n));
    return;
  }
  // The id's cache needs no reset: RunFor compares key and text on the next draw and forgets a run
  // that no longer fits.
  elements[set.id] = std::move(set.element);
}

void HudManager::Remove(uint16_t id) {
  if (!ready || id >= kHudElements) return;
  elements[id] = HudElement{};
}

void HudManager::Clear() {
  if (ready) Empty();
}

uint32_t HudManager::CountVisible() const {
  uint32_t n = 0;
  for (const HudElement& e : elements)
    if (e.active && (e.flags & kHudVisible) != 0) ++n;
  return n;
}

int HudManager::DrawInto(ImDrawList* list, const HudFrame& frame) {
  if (!ready || list == nullptr) return 0;
  // Without a playing stream the levels stay frozen where they were.
  if (frame.radioPlaying)
    for (int i = 0; i < render::kRadioBands; ++i) spectrum[i] = HudSmoothBand(spectrum[i], frame.bands[i], frame.dt);
  Caches& cached = Cached();
  // Recorded runs hold only for the drawing state they were made under; Forget drops them but
  // keeps the measured texts.
  if (!KeepMeshContext(cached.context, CaptureMeshContext(*list)))
    for (HudElementCache& c : cached.elements) c.Forget();
  int drawn = 0;
  drawnBoxes_ = 0;
  for (int id = 0; id < kHudElements; ++id) {
    const HudElement& e = elements[id];
    if (!e.active || (e.flags & kHudVisible) == 0) continue;
    HudBox box;
    // Boxes are packed in drawing order, so an index into boxes_ is not an element id.
    if (!DrawHudElement(list, e, needles[id], spectrum, frame, &cached.elements[id], &box)) continue;
    ++drawn;
    boxes_[static_cast<size_t>(drawnBoxes_++)] = box;
  }
  return drawn;
}

void HudManager::Draw(const Overlay& overlay) {
  if (!ready) return;
  const ImGuiIO& io = ImGui::GetIO();
  const render::RadioManager& radio = render::RadioManager::Instance();
  HudFrame frame;
  frame.width = io.DisplaySize.x;
  frame.height = io.DisplaySize.y;
  frame.dt = io.DeltaTime;
  frame.wordmark = overlay.wordmarkTexture;
  frame.wordmarkWidth = overlay.wordmarkWidth;
  frame.wordmarkHeight = overlay.wordmarkHeight;
  frame.wordmarkFont = overlay.displayFont;
  frame.radioPlaying = radio.StreamActive();
  // Otherwise the bands stay zero, and DrawInto does not ease towards them.
  if (frame.radioPlaying) frame.bands = radio.BandLevels();
  frame.moveSpeed = &ReadLocalMoveSpeed;
  UpdateBannerBox banner;
  if (CurrentUpdateBannerBox(&banner)) frame.keepOut = {{banner.x0, banner.y0}, {banner.x1, banner.y1}};
  DrawInto(overlay.HudDrawList(), frame);
}

void HudManagerInit() { HudManager::Instance().Init(); }
void HudManagerShutdown() { HudManager::Instance().Shutdown(); }
void HudRemoveElement(uint16_t id) { HudManager::Instance().Remove(id); }
void HudClearElements() { HudManager::Instance().Clear(); }
void DrawServerHud() { HudManager::Instance().Draw(Overlay::Instance()); }

}  // namespace qv::overlay
