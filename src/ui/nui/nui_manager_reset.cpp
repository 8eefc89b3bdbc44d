// A manager put back to its starting state in place, and the comparison that
// proves it (a reset manager against one made anew).
#include <mutex>

#include "ui/nui/nui_manager.h"

namespace qv::ui {

void NuiManager::Reset() {
  Shutdown();
  // Shutdown let every page go with its callback; the rest is set field by
  // field (assigning a whole new layer, its empty callback included, was half
  // of a reset's time). A field added to NuiLayer goes here and into
  // SameStateAs.
  for (NuiLayer& layer : layers_) {
    layer.backend = nullptr;
    layer.texture = 0;
    layer.staging = 0;
    layer.texWidth = 0;
    layer.texHeight = 0;
    layer.textureFilled = false;
    layer.flags = 0;
    layer.open = false;
    layer.x = 0.0f, layer.y = 0.0f, layer.w = 1.0f, layer.h = 1.0f;
    layer.openSerial = 0;
  }
  pendingClose_.fill(false);
  anyCapturesInput_ = false;
  ready_ = false;
  lastSerial_ = 0;
  textureFailureLines_ = 0;
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Entries past the count are storage only (sent messages' blocks).
  queuedCount_ = 0;
}

bool NuiManager::SameStateAs(const NuiManager& o) const {
  for (uint8_t i = 0; i < kNuiLayerCount; ++i) {
    const NuiLayer& a = layers_[i];
    const NuiLayer& b = o.layers_[i];
    if ((a.backend == nullptr) != (b.backend == nullptr) || a.texture != b.texture || a.staging != b.staging ||
        a.texWidth != b.texWidth || a.texHeight != b.texHeight || a.textureFilled != b.textureFilled ||
        a.flags != b.flags || a.open != b.open || a.x != b.x || a.y != b.y || a.w != b.w || a.h != b.h ||
        a.openSerial != b.openSerial || static_cast<bool>(a.onMessage) != static_cast<bool>(b.onMessage)) {
      return false;
    }
  }
  if (pendingClose_ != o.pendingClose_ || anyCapturesInput_ != o.anyCapturesInput_ || ready_ != o.ready_ ||
      lastSerial_ != o.lastSerial_ || textureFailureLines_ != o.textureFailureLines_) {
    return false;
  }
  // Both queues, each under its own lock (never both at once).
  std::vector<std::pair<uint8_t, std::string>> queued;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (size_t i = 0; i < queuedCount_; ++i) queued.emplace_back(pageMessages_[i].layer, pageMessages_[i].json);
  }
  std::lock_guard<std::mutex> lock(o.queueMutex_);
  if (queued.size() != o.queuedCount_) return false;
  for (size_t i = 0; i < queued.size(); ++i)
    if (queued[i].first != o.pageMessages_[i].layer || queued[i].second != o.pageMessages_[i].json) return false;
  return true;
}

}  // namespace qv::ui
