/*
 * Runs Dear ImGui frames with no window or GPU by answering its texture requests with made-up ids
 * and counting them. The harness prepares the IO, starts a frame, lets the test draw, and passes
 * the finished draw data to the fake renderer. A second part offers the same renderer as a table
 * of plain functions for the overlay; these share one global state, where they log their calls and
 * find their scripted failures. Most of this works on ImGui's current context, so that must be set
 * first.
 */
#include "support/imgui_harness.h"

#include <algorithm>

namespace qv::test {

void FakeImGuiRenderer::Attach() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
  io.BackendRendererName = "qv_fake_renderer";
}

// Moves a texture to the state ImGui expects once a request is met. Without the new status ImGui
// would repeat the request, and the counts would rise each frame.
void FakeImGuiRenderer::Handle(ImTextureData* tex) {
  switch (tex->Status) {
    case ImTextureStatus_WantCreate:
      ++counts_.creates;
      ++counts_.live;
      tex->SetTexID(static_cast<ImTextureID>(nextId_++));
      tex->SetStatus(ImTextureStatus_OK);
      break;
    case ImTextureStatus_WantUpdates:
      ++counts_.updates;
      tex->SetStatus(ImTextureStatus_OK);
      break;
    case ImTextureStatus_WantDestroy:
      if (tex->UnusedFrames == 0) break;  // still drawn this frame
      ++counts_.destroys;
      --counts_.live;
      tex->SetTexID(ImTextureID_Invalid);
      tex->SetStatus(ImTextureStatus_Destroyed);
      break;
    default:
      break;
  }
}

void FakeImGuiRenderer::Render(ImDrawData* data) {
  // There is no draw data before the first finished frame, and its texture list may be null.
  if (data == nullptr || data->Textures == nullptr) return;
  for (ImTextureData* tex : *data->Textures) Handle(tex);
}

void FakeImGuiRenderer::DestroyAll() {
  // GetPlatformIO needs a current context, and the code under test may already have destroyed its
  // own.
  if (ImGui::GetCurrentContext() == nullptr) return;
  for (ImTextureData* tex : ImGui::GetPlatformIO().Textures) {
    if (tex->Status == ImTextureStatus_Destroyed) continue;
    // A texture still waiting to be created has no id and was not counted, so lowering live for it
    // would break live = creates - destroys.
    if (tex->TexID != ImTextureID_Invalid) {
      ++counts_.destroys;
      --counts_.live;
    }
    tex->SetTexID(ImTextureID_Invalid);
    tex->SetStatus(ImTextureStatus_Destroyed);
  }
}

ImGuiHarness::ImGuiHarness(bool ownContext, float width, float height)
    : own_(ownContext), width_(width), height_(height) {
  if (!own_) return;
  context_ = ImGui::CreateContext();
  // A null name keeps ImGui from loading or saving a settings file, so no layout carries over
  // between runs.
  ImGui::GetIO().IniFilename = nullptr;
  renderer_.Attach();
}

ImGuiHarness::~ImGuiHarness() {
  if (!own_ || context_ == nullptr) return;
  // DestroyAll works on the current context, which a test may have switched, and has to run before
  // the context and its texture list go away.
  ImGui::SetCurrentContext(context_);
  renderer_.DestroyAll();
  ImGui::DestroyContext(context_);
}

void ImGuiHarness::PrepareIo() {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width_, height_);
  io.DeltaTime = kStep;
  // A context made by the code under test may have no renderer yet; one that already has the flag
  // keeps its own back-end name.
  if (!(io.BackendFlags & ImGuiBackendFlags_RendererHasTextures)) renderer_.Attach();
}

void ImGuiHarness::NewFrame() {
  if (own_) ImGui::SetCurrentContext(context_);
  PrepareIo();
  ImGui::NewFrame();
}

// Pairs with NewFrame. The returned data belongs to ImGui and holds until the next NewFrame.
ImDrawData* ImGuiHarness::EndFrame() {
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  renderer_.Render(data);
  return data;
}

ImDrawData* ImGuiHarness::Frame(const std::function<void()>& body) {
  NewFrame();
  if (body) body();
  return EndFrame();
}

// Takes effect when the next PrepareIo copies the size to the IO.
void ImGuiHarness::SetDisplaySize(float width, float height) {
  width_ = width;
  height_ = height;
}

// Input is queued by ImGui and applied in NewFrame, so send it before the frame that should see
// it.
void ImGuiHarness::MouseMove(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
void ImGuiHarness::MouseButton(int button, bool down) { ImGui::GetIO().AddMouseButtonEvent(button, down); }
void ImGuiHarness::Key(ImGuiKey key, bool down) { ImGui::GetIO().AddKeyEvent(key, down); }
void ImGuiHarness::Char(unsigned int c) { ImGui::GetIO().AddInputCharacter(c); }

int FakeOverlayBackendState::Count(const std::string& call) const {
  // Matches whole entries, so a message must be asked for with its number, as in "imgui-msg:256".
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

FakeOverlayBackendState& FakeOverlayBackend() {
  static FakeOverlayBackendState state;
  return state;
}

// Also restarts the texture numbers and the renderer's counts; no ImGui context is touched.
void ResetFakeOverlayBackend() { FakeOverlayBackend() = FakeOverlayBackendState(); }

bool ImageSizeFromHeader(const uint8_t* b, size_t n, uint32_t* width, uint32_t* height) {
  auto be16 = [b](size_t i) { return static_cast<uint32_t>(b[i] << 8 | b[i + 1]); };
  auto be32 = [b](size_t i) {
    return static_cast<uint32_t>(b[i]) << 24 | static_cast<uint32_t>(b[i + 1]) << 16 |
           static_cast<uint32_t>(b[i + 2]) << 8 | b[i + 3];
  };
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The 8 signature bytes are followed by a 4-byte chunk length and a 4-byte type, which puts the
  // width at 16 and the height at 20, hence the 24 bytes needed.
  if (n >= 24 && std::equal(kPng, kPng + 8, b)) {
    *width = be32(16);
    *height = be32(20);
    return true;
  }
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  // The furthest byte read is b[i + 8], which the bound keeps inside the buffer.
  for (size_t i = 2; i + 9 < n;) {
    if (b[i] != 0xFF) return false;
    const uint8_t marker = b[i + 1];
    const uint32_t len = be16(i + 2);
    // These two frame headers, baseline and progressive, store a precision byte and then the
    // height before the width.
    if (marker == 0xC0 || marker == 0xC2) {
      *height = be16(i + 5);
      *width = be16(i + 7);
      return true;
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
    // leads to 20. Even a length of 0 moves on by 2, so the loop ends.
    i += 2 + len;
  }
  return false;
}

namespace {

FakeOverlayBackendState& S() { return FakeOverlayBackend(); }

bool PlatformInit(uintptr_t) {
  S().calls.push_back("platform-init");
  return !S().failPlatform;
}
void PlatformShutdown() { S().calls.push_back("platform-shutdown"); }
void PlatformNewFrame() {
  S().calls.push_back("platform-frame");
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(S().width, S().height);
  io.DeltaTime = ImGuiHarness::kStep;
}
bool RendererInit(uintptr_t) {
  S().calls.push_back("renderer-init");
  // A failed init leaves the context without the renderer flags.
  if (S().failRenderer) return false;
  S().renderer.Attach();
  return true;
}
void RendererShutdown() {
  S().calls.push_back("renderer-shutdown");
  S().renderer.DestroyAll();
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = nullptr;
  // Takes back the flags Attach set, so a later init starts from a context without them.
  io.BackendFlags &= ~(ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset);
}
void RendererNewFrame() { S().calls.push_back("renderer-frame"); }
void RenderDrawData(ImDrawData* data) {
  S().calls.push_back("render");
  S().renderer.Render(data);
}
void Invalidate() { S().calls.push_back("invalidate"); }
bool Decode(uintptr_t device, const uint8_t* bytes, size_t size, uintptr_t* texture, uint32_t* width,
            uint32_t* height) {
  S().calls.push_back("decode");
  uint32_t w = 0, h = 0;
  // The outputs are written only after every check has passed, so a failed decode leaves the
  // caller's values as they were.
  if (S().failDecode || device == 0 || !ImageSizeFromHeader(bytes, size, &w, &h) || w == 0 || h == 0) return false;
  *texture = S().nextTexture++;
  *width = w;
  *height = h;
  S().liveTextures.insert(*texture);
  return true;
}
void Release(uintptr_t texture) {
  S().calls.push_back("release");
  // Releasing an unknown id changes nothing here and shows only in calls.
  S().liveTextures.erase(texture);
}
void InstallCursorHooks() { S().calls.push_back("cursor-hooks"); }
void RemoveInputHooks() { S().calls.push_back("remove-hooks"); }
void PreviewFilter(bool on) { S().calls.push_back(on ? "filter-on" : "filter-off"); }
void ImGuiMessage(uintptr_t, uint32_t message, uintptr_t, intptr_t) {
  S().calls.push_back("imgui-msg:" + std::to_string(message));
}
// The range is tested before the array is indexed; 256 and negative codes read as not held.
bool KeyHeld(int32_t vk) { return vk >= 0 && vk < 256 && S().keys[vk]; }

// The entries are matched by position, so their order must follow the members of OverlayBackend.
constexpr overlay::OverlayBackend kFake{&PlatformInit,    &PlatformShutdown, &PlatformNewFrame, &RendererInit,
                                        &RendererShutdown, &RendererNewFrame, &RenderDrawData,   &Invalidate,
                                        &Decode,           &Release,          &InstallCursorHooks, &RemoveInputHooks,
                                        &PreviewFilter,    &ImGuiMessage,     &KeyHeld};

}  // namespace

const overlay::OverlayBackend& FakeOverlayBackendRow() { return kFake; }

}  // namespace qv::test
