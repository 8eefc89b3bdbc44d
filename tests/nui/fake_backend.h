#pragma once
// Scripted browser backends for the layer tests: every backend a manager
// makes records into one shared world, so a test can see backends that the
// manager has already deleted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/nui/nui_manager.h"

namespace qv::test {

struct BackendRecord {
  int id = 0;
  int width = 0, height = 0;
  std::string url;
  std::function<void(const std::string&)> onMessage;  // kept even after Close
  std::vector<std::string> calls;                     // "Create", "Close", "Tick", "Resize 3x4", ...
  std::vector<std::string> sent;                      // Send texts
  std::vector<std::string> keys, mouse;               // "key 256", "move 1,2", "click 0 down 1,2", "wheel 120 1,2"
  bool deleted = false;
  // The frame the browser painted, its size, and what changed since the last take.
  std::vector<uint32_t> frame;
  int frameWidth = 0, frameHeight = 0;
  ui::FrameRegion pending;
  bool taken = false;
  // The navigation policy the owner set; empty when none.
  std::function<bool(const std::string&)> policy;
};

struct BackendWorld {
  std::vector<std::shared_ptr<BackendRecord>> made;
  bool createResult = true;
  // Off: backends keep no log of calls, texts, keys or mouse (a fuzz target
  // reads none of them, and a long input would grow them without end).
  bool record = true;
  // Backends not yet deleted (the records whose `deleted` is false), counted
  // as they come and go; shared, so a backend may outlive the world.
  std::shared_ptr<size_t> live = std::make_shared<size_t>(0);
  BackendRecord& Last() { return *made.back(); }
};

class FakeBackend final : public ui::IBrowserBackend {
 public:
  FakeBackend(BackendWorld& world) : r_(std::make_shared<BackendRecord>()), live_(world.live) {
    r_->id = static_cast<int>(world.made.size());
    createResult_ = world.createResult;
    record_ = world.record;
    world.made.push_back(r_);
    ++*live_;
  }
  ~FakeBackend() override {
    r_->deleted = true;
    --*live_;
  }

  bool Create(int width, int height, const std::string& url,
              std::function<void(const std::string&)> onMessage) override {
    if (record_) r_->calls.push_back("Create " + std::to_string(width) + "x" + std::to_string(height));
    r_->width = width, r_->height = height, r_->url = url;
    r_->onMessage = std::move(onMessage);
    return createResult_;
  }
  void Close() override {
    if (record_) r_->calls.push_back("Close");
  }
  void Resize(int width, int height) override {
    if (record_) r_->calls.push_back("Resize " + std::to_string(width) + "x" + std::to_string(height));
    r_->width = width, r_->height = height;
  }
  void Navigate(const std::string&) override {}
  void Send(const std::string& json) override {
    if (record_) r_->sent.push_back(json);
  }
  void Tick() override {
    if (record_) r_->calls.push_back("Tick");
  }
  bool SetMuted(bool) override { return true; }
  void ExecuteJs(const std::string&) override {}
  bool CopyFrame(void* dst, int width, int height, int pitch) override {
    if (width != r_->frameWidth || height != r_->frameHeight || r_->frame.empty()) return false;
    Rows(dst, pitch, {0, 0, width, height});
    return true;
  }
  bool CopyFrameChanges(void* dst, int width, int height, int pitch, ui::FrameRegion* changed) override {
    *changed = {};
    if (width != r_->frameWidth || height != r_->frameHeight || r_->frame.empty()) return false;
    *changed = r_->taken ? r_->pending : ui::FrameRegion{0, 0, width, height};
    if (!changed->Empty()) Rows(dst, pitch, *changed);
    r_->taken = true;
    r_->pending = {};
    return true;
  }
  void MouseMove(int x, int y) override {
    if (record_) r_->mouse.push_back("move " + Pt(x, y));
  }
  void MouseClick(int button, bool down, int x, int y) override {
    if (record_) r_->mouse.push_back("click " + std::to_string(button) + (down ? " down " : " up ") + Pt(x, y));
  }
  void MouseWheel(int delta, int x, int y) override {
    if (record_) r_->mouse.push_back("wheel " + std::to_string(delta) + " " + Pt(x, y));
  }
  void Key(uint32_t msg, uintptr_t wParam, intptr_t) override {
    if (record_) r_->keys.push_back("key " + std::to_string(msg) + " " + std::to_string(wParam));
  }
  void RestrictNavigations(std::function<bool(const std::string&)> allowed) override {
    r_->policy = std::move(allowed);
  }

 private:
  static std::string Pt(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  void Rows(void* dst, int pitch, const ui::FrameRegion& g) const {
    for (int y = g.y; y < g.y + g.height; ++y) {
      std::memcpy(static_cast<uint8_t*>(dst) + static_cast<size_t>(y) * pitch + static_cast<size_t>(g.x) * 4,
                  r_->frame.data() + static_cast<size_t>(y) * r_->frameWidth + g.x, static_cast<size_t>(g.width) * 4);
    }
  }
  std::shared_ptr<BackendRecord> r_;
  std::shared_ptr<size_t> live_;
  bool createResult_;
  bool record_;
};

// A fuzz target's world: one for the whole run, recording nothing (no input
// reads the texts back), its list of made backends keeping its block.
inline BackendWorld& FuzzBackendWorld() {
  static BackendWorld world = [] {
    BackendWorld w;
    w.record = false;
    return w;
  }();
  return world;
}

// After an input whose manager is gone: every backend it made must be too
// (aborts otherwise); the records are dropped for the next input.
inline void EndFuzzInput(BackendWorld& world) {
  if (*world.live != 0) std::abort();
  world.made.clear();
}

// Paints a whole frame of one colour, or a rectangle of it.
inline void Paint(BackendRecord& r, int width, int height, uint32_t argb) {
  r.frame.assign(static_cast<size_t>(width) * height, argb);
  r.frameWidth = width, r.frameHeight = height;
  r.pending = {0, 0, width, height};
}
inline void PaintRect(BackendRecord& r, const ui::FrameRegion& g, uint32_t argb) {
  for (int y = g.y; y < g.y + g.height; ++y)
    for (int x = g.x; x < g.x + g.width; ++x) r.frame[static_cast<size_t>(y) * r.frameWidth + x] = argb;
  r.pending = g;
}

}  // namespace qv::test
