#pragma once
// One browser as the browser layers and the world screens see it. The slot
// order is fixed: owners outside this build may call through the table.
#include <cstdint>
#include <functional>
#include <string>

namespace qv::ui {

// A rectangle of the frame, in pixels; empty when nothing changed.
struct FrameRegion {
  int x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const FrameRegion&) const = default;
};

class IBrowserBackend {
 public:
  virtual ~IBrowserBackend() = default;                                            // slot 0
  virtual bool Create(int width, int height, const std::string& url,
                      std::function<void(const std::string&)> onMessage) = 0;      // 1
  virtual void Close() = 0;                                                        // 2
  virtual void Resize(int width, int height) = 0;                                  // 3
  virtual void Navigate(const std::string& url) = 0;                               // 4
  virtual void Send(const std::string& json) = 0;                                  // 5
  virtual void Tick() = 0;                                                         // 6
  virtual bool SetMuted(bool muted) = 0;                                           // 7
  virtual void ExecuteJs(const std::string& code) = 0;                             // 8
  virtual bool CopyFrame(void* dst, int width, int height, int dstPitch) = 0;      // 9
  virtual void MouseMove(int x, int y) = 0;                                        // 10
  virtual void MouseClick(int button, bool down, int x, int y) = 0;                // 11
  virtual void MouseWheel(int delta, int x, int y) = 0;                            // 12
  // Window message, WPARAM and LPARAM as the window procedure got them.
  virtual void Key(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;           // 13
  // Copies only what changed since the caller's last take into its buffer,
  // which must hold the frame the caller took then; `changed` is what was
  // written (empty: nothing new). False as CopyFrame.
  virtual bool CopyFrameChanges(void* dst, int width, int height, int dstPitch,
                                FrameRegion* changed) = 0;                         // 14
  // Asked before Create for a page the server chose: every main-frame
  // navigation and redirect, the first included, must pass `allowed` or is
  // cancelled, and the bridge speaks only for documents that passed it. A
  // backend that never navigates may ignore it.
  virtual void RestrictNavigations(std::function<bool(const std::string& url)> allowed) { (void)allowed; }  // 15
};

}  // namespace qv::ui
