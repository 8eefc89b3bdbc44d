#include "support/imgui_harness.h"

namespace qv::test {

void FakeImGuiRenderer::Attach() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
  io.BackendRendererName = "qv_fake_renderer";
}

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
  if (data == nullptr || data->Textures == nullptr) return;
  for (ImTextureData* tex : *data->Textures) Handle(tex);
}

void FakeImGuiRenderer::DestroyAll() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  for (ImTextureData* tex : ImGui::GetPlatformIO().Textures) {
    if (tex->Status == ImTextureStatus_Destroyed) continue;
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
  ImGui::GetIO().IniFilename = nullptr;
  renderer_.Attach();
}

ImGuiHarness::~ImGuiHarness() {
  if (!own_ || context_ == nullptr) return;
  ImGui::SetCurrentContext(context_);
  renderer_.DestroyAll();
  ImGui::DestroyContext(context_);
}

void ImGuiHarness::PrepareIo() {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width_, height_);
  io.DeltaTime = kStep;
  if (!(io.BackendFlags & ImGuiBackendFlags_RendererHasTextures)) renderer_.Attach();
}

void ImGuiHarness::NewFrame() {
  if (own_) ImGui::SetCurrentContext(context_);
  PrepareIo();
  ImGui::NewFrame();
}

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

void ImGuiHarness::SetDisplaySize(float width, float height) {
  width_ = width;
  height_ = height;
}

void ImGuiHarness::MouseMove(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
void ImGuiHarness::MouseButton(int button, bool down) { ImGui::GetIO().AddMouseButtonEvent(button, down); }
void ImGuiHarness::Key(ImGuiKey key, bool down) { ImGui::GetIO().AddKeyEvent(key, down); }
void ImGuiHarness::Char(unsigned int c) { ImGui::GetIO().AddInputCharacter(c); }

}  // namespace qv::test
