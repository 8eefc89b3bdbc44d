#pragma once
// Dear ImGui without a window or a GPU, shared by the overlay's tests and
// benchmarks: a fake renderer that takes ImGui's texture requests (it sets
// RendererHasTextures and counts them), a fixed display size and time step,
// and input events. The harness either owns a context of its own or drives
// one the code under test created.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "imgui.h"
#include "overlay/overlay_backend.h"

namespace qv::test {

struct FakeTextureCounts {
  int creates = 0;
  int updates = 0;
  int destroys = 0;
  int live = 0;
};

// Answers every texture request of the draw data and counts it.
class FakeImGuiRenderer {
 public:
  // Sets the renderer's back-end flags on the current context's IO.
  void Attach();
  // Handles the texture requests of one frame (the fake's RenderDrawData).
  void Render(ImDrawData* data);
  // Destroys every texture the context still holds (the fake's Shutdown).
  void DestroyAll();
  const FakeTextureCounts& Counts() const { return counts_; }

 private:
  void Handle(ImTextureData* tex);
  FakeTextureCounts counts_;
  uintptr_t nextId_ = 1;
};

class ImGuiHarness {
 public:
  static constexpr float kWidth = 1024.0f;
  static constexpr float kHeight = 768.0f;
  static constexpr float kStep = 1.0f / 60.0f;

  // ownContext: create (and later destroy) a context of our own; otherwise
  // drive whatever context is current when a frame starts.
  explicit ImGuiHarness(bool ownContext = true, float width = kWidth, float height = kHeight);
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  // The platform half: display size and time step of the current context.
  void PrepareIo();
  void NewFrame();
  ImDrawData* EndFrame();
  // One whole frame around `body`.
  ImDrawData* Frame(const std::function<void()>& body);

  void SetDisplaySize(float width, float height);
  void MouseMove(float x, float y);
  void MouseButton(int button, bool down);
  void Key(ImGuiKey key, bool down);
  void Char(unsigned int c);

  FakeImGuiRenderer& Renderer() { return renderer_; }
  ImGuiContext* Context() const { return context_; }

 private:
  bool own_;
  float width_;
  float height_;
  ImGuiContext* context_ = nullptr;
  FakeImGuiRenderer renderer_;
};

// The overlay's back ends over the harness: the platform half sets a fixed
// display size and time step, the renderer half is the fake renderer, the
// image decoder reads the sizes from the image's header (PNG or baseline
// JPEG) and hands out numbered textures; every call is recorded.
struct FakeOverlayBackendState {
  float width = ImGuiHarness::kWidth;
  float height = ImGuiHarness::kHeight;
  bool failPlatform = false;
  bool failRenderer = false;
  bool failDecode = false;
  bool keys[256] = {};
  std::vector<std::string> calls;  // "platform-init", "renderer-init", "render", "decode", ... in order
  std::set<uintptr_t> liveTextures;
  uintptr_t nextTexture = 0x1000;
  FakeImGuiRenderer renderer;
  int Count(const std::string& call) const;
};

// The one state behind the row; Reset() before each test.
FakeOverlayBackendState& FakeOverlayBackend();
void ResetFakeOverlayBackend();
const overlay::OverlayBackend& FakeOverlayBackendRow();

// Width and height from a PNG's or a baseline JPEG's header; false for other bytes.
bool ImageSizeFromHeader(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height);

}  // namespace qv::test
