// Drawing the layers at Present. Each layer keeps a DEFAULT-pool texture it
// draws and a SYSTEMMEM twin the browser's frame is copied into; only the
// part the browser repainted is copied and uploaded, which on a large layer
// is the difference between a few tenths of a millisecond and several.
#include <cstdio>

#include "ui/nui/nui_geometry.h"
#include "ui/nui/nui_manager.h"

namespace qv::ui {
namespace {

using render::D3dDevice;

constexpr uint32_t kSavedStates[] = {render::kRsAlphaBlendEnable, render::kRsSrcBlend,       render::kRsDestBlend,
                                     render::kRsZEnable,          render::kRsZWriteEnable,   render::kRsCullMode,
                                     render::kRsLighting,         render::kRsFogEnable,      render::kRsAlphaTestEnable,
                                     render::kRsScissorTestEnable, render::kRsColorWriteEnable};
constexpr uint32_t kSavedStage[] = {render::kTssColorOp, render::kTssColorArg1, render::kTssColorArg2,
                                    render::kTssAlphaOp, render::kTssAlphaArg1};
constexpr int kStateCount = sizeof(kSavedStates) / sizeof(kSavedStates[0]);
constexpr int kStageCount = sizeof(kSavedStage) / sizeof(kSavedStage[0]);
constexpr uint32_t kAllColourChannels = 15;
constexpr uint32_t kLayerFvf = render::kFvfXyzRhw | render::kFvfDiffuse | render::kFvfTex1;

struct SavedDrawState {
  uint32_t states[kStateCount];
  uint32_t stage[kStageCount];
  uint32_t fvf;
  render::BoundObjects bound;
};

SavedDrawState SaveAndSet(D3dDevice& dev, uintptr_t d) {
  SavedDrawState s{};
  for (int i = 0; i < kStateCount; ++i) s.states[i] = dev.RenderState(d, kSavedStates[i]);
  for (int i = 0; i < kStageCount; ++i) s.stage[i] = dev.StageState(d, 0, kSavedStage[i]);
  s.fvf = dev.Fvf(d);
  s.bound = dev.SaveBound(d);
  dev.ClearBound(d);  // no texture, no shaders
  dev.SetRenderState(d, render::kRsZWriteEnable, 0);
  dev.SetRenderState(d, render::kRsCullMode, render::kCullNone);
  dev.SetRenderState(d, render::kRsLighting, 0);
  dev.SetRenderState(d, render::kRsFogEnable, 0);
  dev.SetRenderState(d, render::kRsAlphaTestEnable, 0);
  dev.SetRenderState(d, render::kRsScissorTestEnable, 0);
  dev.SetRenderState(d, render::kRsColorWriteEnable, kAllColourChannels);
  dev.SetStageState(d, 0, render::kTssColorOp, render::kTopModulate);
  dev.SetStageState(d, 0, render::kTssColorArg1, render::kTaTexture);
  dev.SetStageState(d, 0, render::kTssColorArg2, render::kTaDiffuse);
  dev.SetStageState(d, 0, render::kTssAlphaOp, render::kTopSelectArg1);
  dev.SetStageState(d, 0, render::kTssAlphaArg1, render::kTaTexture);
  return s;
}

void Restore(D3dDevice& dev, uintptr_t d, const SavedDrawState& s) {
  for (int i = 0; i < kStateCount; ++i) dev.SetRenderState(d, kSavedStates[i], s.states[i]);
  for (int i = 0; i < kStageCount; ++i) dev.SetStageState(d, 0, kSavedStage[i], s.stage[i]);
  dev.SetFvf(d, s.fvf);
  dev.RestoreBound(d, s.bound);  // drops the getters' references
}

}  // namespace

bool NuiManager::PrepareTextures(uintptr_t device, NuiLayer& layer, int pw, int ph) {
  if (layer.texture != 0 && layer.staging != 0 && pw == layer.texWidth && ph == layer.texHeight) return true;
  DropTextures(layer);
  render::HResult hr = render::kD3dOk;
  const auto w = static_cast<uint32_t>(pw), h = static_cast<uint32_t>(ph);
  uintptr_t texture = deps_.device->CreateTexture(device, w, h, 0, render::kFmtA8R8G8B8, render::kPoolDefaultTex, &hr);
  uintptr_t staging = 0;
  if (texture != 0) {
    staging = deps_.device->CreateTexture(device, w, h, 0, render::kFmtA8R8G8B8, render::kPoolSystemMemTex, &hr);
  }
  if (texture == 0 || staging == 0) {
    if (texture != 0) deps_.device->ReleaseTexture(texture);
    if (textureFailureLines_ < kNuiTextureFailureLines) {
      ++textureFailureLines_;
      char line[128];
      std::snprintf(line, sizeof line, "NuiManager: CreateTexture %dx%d FAILED hr=0x%08X - layer won't render", pw, ph,
                    static_cast<unsigned>(hr));
      LogLine(core::kLogWrn, line);
    }
    return false;
  }
  layer.texture = texture;
  layer.staging = staging;
  if (pw != layer.texWidth || ph != layer.texHeight) {
    layer.backend->Resize(pw, ph);
    layer.texWidth = pw;
    layer.texHeight = ph;
  }
  return true;
}

// True when the layer's texture holds a frame of its size after this call.
bool NuiManager::Upload(uintptr_t device, NuiLayer& layer) {
  render::D3dDevice& dev = *deps_.device;
  void* bits = nullptr;
  int32_t pitch = 0;
  if (!layer.textureFilled) {
    // A new staging texture holds nothing: the whole frame, all of it dirty.
    // The change take comes first so the backend knows what this buffer
    // holds; it covers the whole frame unless the size was taken before
    // (textures recreated after a Reset), and then a whole copy follows.
    if (!dev.LockTexture(layer.staging, nullptr, 0, &bits, &pitch)) return false;
    FrameRegion changed;
    bool copied = layer.backend->CopyFrameChanges(bits, layer.texWidth, layer.texHeight, pitch, &changed);
    if (copied && !(changed == FrameRegion{0, 0, layer.texWidth, layer.texHeight})) {
      copied = layer.backend->CopyFrame(bits, layer.texWidth, layer.texHeight, pitch);
    }
    dev.UnlockTexture(layer.staging);
    if (!copied) return false;
  } else {
    // Where the changes land is known only after the copy: the lock marks
    // nothing, the changed rectangle is marked after.
    if (!dev.LockTexture(layer.staging, nullptr, render::kLockNoDirtyUpdate, &bits, &pitch)) return false;
    FrameRegion changed;
    const bool copied = layer.backend->CopyFrameChanges(bits, layer.texWidth, layer.texHeight, pitch, &changed);
    dev.UnlockTexture(layer.staging);
    if (!copied) return false;
    if (changed.Empty()) return true;  // no new paint: the texture is current
    dev.AddDirtyRect(layer.staging, RegionTexels(changed, layer.texWidth, layer.texHeight));
  }
  if (dev.UpdateTexture(device, layer.staging, layer.texture) < 0) {
    layer.textureFilled = false;
    return false;
  }
  layer.textureFilled = true;
  return true;
}

void NuiManager::Render(uintptr_t device) {
  if (!ready_ || device == 0 || deps_.device == nullptr) return;
  render::D3dDevice& dev = *deps_.device;
  uint32_t vw = 0, vh = 0;
  if (!dev.Viewport(device, &vw, &vh) || vw == 0 || vh == 0) return;
  bool any = false;
  for (const NuiLayer& layer : layers_) any = any || (layer.open && layer.backend != nullptr);
  if (!any) return;

  const SavedDrawState saved = SaveAndSet(dev, device);
  for (NuiLayer& layer : layers_) {
    if (!layer.open || layer.backend == nullptr) continue;
    const float px = static_cast<float>(vw) * layer.x, py = static_cast<float>(vh) * layer.y;
    const int pw = NuiPixelExtent(vw, layer.w), ph = NuiPixelExtent(vh, layer.h);
    if (!PrepareTextures(device, layer, pw, ph)) continue;
    if (!Upload(device, layer)) continue;
    dev.SetRenderState(device, render::kRsAlphaBlendEnable, 1);
    dev.SetRenderState(device, render::kRsSrcBlend, render::kBlendOneFactor);  // the frame is premultiplied
    dev.SetRenderState(device, render::kRsDestBlend, render::kBlendInvSrcAlpha);
    dev.SetRenderState(device, render::kRsZEnable, 0);
    dev.SetTexture0(device, layer.texture);
    dev.SetFvf(device, kLayerFvf);
    const NuiQuad quad = BuildLayerQuad(px, py, pw, ph);
    dev.DrawStripUp(device, 2, quad.v);
    dev.SetTexture0(device, 0);
  }
  Restore(dev, device, saved);
}

void NuiManager::ReleaseTextures() {
  for (NuiLayer& layer : layers_) DropTextures(layer);
}

}  // namespace qv::ui
