/*
 * Brackets post-processing's draws on the Direct3D 9 device: Save copies the current state into
 * the object and sets a common base, the free helpers adjust it for single draws, and Restore
 * writes the copies back. The header's tables drive both the saving and the restoring loops, so a
 * state set here but listed in no table would leak into the game's drawing. The helpers keep
 * nothing themselves and lean on the base, for instance on stage 1 being off. Save and Restore
 * must come in pairs, since a second Save would overwrite the first copies.
 */
#include "render/postfx/postfx_draw_state.h"

#include <iterator>

namespace qv::render {
namespace {

constexpr uint32_t kAllColourChannels = 0xF;
constexpr uint32_t kTexFilterNone = 0, kTexFilterPoint = 1, kTexFilterLinear = 2;
constexpr uint32_t kTopSelectArg2 = 3;
constexpr uint32_t kTextureTransformOff = 0;

}  // namespace

// Reads everything before it changes anything; a base state set too early would be saved as if it
// were the game's.
void PostFxDrawState::Save(D3dDevice& d, uintptr_t device) {
  for (size_t i = 0; i < std::size(kPostFxStates); ++i) states_[i] = d.RenderState(device, kPostFxStates[i]);
  for (size_t i = 0; i < std::size(kPostFxStageStates); ++i)
    stages_[i] = d.StageState(device, kPostFxStageStates[i][0], kPostFxStageStates[i][1]);
  for (uint32_t s = 0; s < kPostFxSamplers; ++s) {
    for (size_t i = 0; i < std::size(kPostFxSamplerStates); ++i)
      samplers_[s][i] = d.SamplerState(device, s, kPostFxSamplerStates[i]);
    // Slot 0 stays 0 here; slots 1 to 3 each hold a reference until Restore releases it.
    textures_[s] = s == 0 ? 0 : d.TextureAt(device, s);
  }
  fvf_ = d.Fvf(device);
  bound_ = d.SaveBound(device);

  d.ClearBound(device);
  // The source and destination blend factors are not set here, so a blended draw has to choose
  // them through SetPostFxBlend.
  const uint32_t set[][2] = {{kRsZEnable, 0},          {kRsZWriteEnable, 0},          {kRsAlphaTestEnable, 0},
                             {kRsStencilEnable, 0},    {kRsFogEnable, 0},             {kRsLighting, 0},
                             {kRsScissorTestEnable, 0}, {kRsCullMode, kCullNone},     {kRsColorWriteEnable, kAllColourChannels},
                             {kRsSrgbWriteEnable, 0},  {kRsSeparateAlphaBlendEnable, 0}, {kRsBlendOp, kBlendOpAdd},
                             {kRsAlphaBlendEnable, 1}};
  for (const auto& s : set) d.SetRenderState(device, s[0], s[1]);
  // Stage 0 reads coordinate set 0 untransformed, the one set that DrawPostFxStrip's vertices
  // carry.
  const uint32_t stages[][3] = {{0, kTssTexCoordIndex, 0},
                                {0, kTssTextureTransformFlags, kTextureTransformOff},
                                {1, kTssColorOp, kTopDisable},
                                {1, kTssAlphaOp, kTopDisable}};
  for (const auto& s : stages) d.SetStageState(device, s[0], s[1], s[2]);
}

void PostFxDrawState::Restore(D3dDevice& d, uintptr_t device) {
  for (size_t i = 0; i < std::size(kPostFxStates); ++i) d.SetRenderState(device, kPostFxStates[i], states_[i]);
  for (size_t i = 0; i < std::size(kPostFxStageStates); ++i)
    d.SetStageState(device, kPostFxStageStates[i][0], kPostFxStageStates[i][1], stages_[i]);
  for (uint32_t s = 0; s < kPostFxSamplers; ++s) {
    for (size_t i = 0; i < std::size(kPostFxSamplerStates); ++i)
      d.SetSamplerState(device, s, kPostFxSamplerStates[i], samplers_[s][i]);
    // RestoreBound brings back stage 0's texture.
    if (s == 0) continue;
    // Bind first, release after: the device holds its own reference once the texture is bound, so
    // dropping ours cannot destroy it in between.
    d.SetTextureAt(device, s, textures_[s]);
    if (textures_[s] != 0) d.ReleaseTexture(textures_[s]);
    textures_[s] = 0;
  }
  // In Direct3D 9 setting an FVF replaces the current vertex declaration, hence this order.
  d.SetFvf(device, fvf_);
  d.RestoreBound(device, bound_);  // the declaration after the FVF: the game's wins again
  bound_ = {};
}

void SetPostFxSampler(D3dDevice& d, uintptr_t device, uint32_t stage, uint32_t filter) {
  d.SetSamplerState(device, stage, kSampMagFilter, filter);
  d.SetSamplerState(device, stage, kSampMinFilter, filter);
  d.SetSamplerState(device, stage, kSampMipFilter, kTexFilterNone);
  d.SetSamplerState(device, stage, kSampAddressU, kTexAddressClamp);
  d.SetSamplerState(device, stage, kSampAddressV, kTexAddressClamp);
  d.SetSamplerState(device, stage, kSampSrgbTexture, 0);
}

// Changes the address modes alone, so it has to follow SetPostFxSampler, which would set them back
// to clamp.
void SetPostFxSamplerWrap(D3dDevice& d, uintptr_t device, uint32_t stage) {
  d.SetSamplerState(device, stage, kSampAddressU, kTexAddressWrap);
  d.SetSamplerState(device, stage, kSampAddressV, kTexAddressWrap);
}

void SetPostFxBlend(D3dDevice& d, uintptr_t device, bool enabled, uint32_t srcBlend, uint32_t destBlend) {
  d.SetRenderState(device, kRsAlphaBlendEnable, enabled ? 1 : 0);
  // The factors have no effect while blending is off, so they keep their last values.
  if (!enabled) return;
  d.SetRenderState(device, kRsSrcBlend, srcBlend);
  d.SetRenderState(device, kRsDestBlend, destBlend);
}

void SetPostFxQuadStages(D3dDevice& d, uintptr_t device, uintptr_t mask) {
  d.SetTextureAt(device, 0, mask);
  // Only the mask's alpha counts: a diffuse alpha of 0.5 over a mask alpha of 0.5 gives 0.25,
  // while the colour is the diffuse one. Without a mask both channels select diffuse, so the empty
  // stage is not sampled.
  if (mask != 0) {
    d.SetStageState(device, 0, kTssColorOp, kTopSelectArg2);
    d.SetStageState(device, 0, kTssColorArg2, kTaDiffuse);
    d.SetStageState(device, 0, kTssAlphaOp, kTopModulate);
    d.SetStageState(device, 0, kTssAlphaArg1, kTaTexture);
    d.SetStageState(device, 0, kTssAlphaArg2, kTaDiffuse);
    SetPostFxSampler(d, device, 0, kTexFilterLinear);
  } else {
    d.SetStageState(device, 0, kTssColorOp, kTopSelectArg1);
    d.SetStageState(device, 0, kTssColorArg1, kTaDiffuse);
    d.SetStageState(device, 0, kTssAlphaOp, kTopSelectArg1);
    d.SetStageState(device, 0, kTssAlphaArg1, kTaDiffuse);
  }
}

void SetPostFxBlitStages(D3dDevice& d, uintptr_t device, uintptr_t texture) {
  // Blending stays off afterwards; a later blended draw must switch it on again.
  d.SetRenderState(device, kRsAlphaBlendEnable, 0);
  d.SetTextureAt(device, 0, texture);
  d.SetStageState(device, 0, kTssColorOp, kTopSelectArg1);
  d.SetStageState(device, 0, kTssColorArg1, kTaTexture);
  d.SetStageState(device, 0, kTssAlphaOp, kTopSelectArg1);
  d.SetStageState(device, 0, kTssAlphaArg1, kTaTexture);
  SetPostFxSampler(d, device, 0, kTexFilterPoint);
}

void DrawPostFxStrip(D3dDevice& d, uintptr_t device, uint32_t width, uint32_t height, uint32_t argb) {
  // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels up
  // with pixels: at width 640 the strip runs from -0.5 to 639.5, and pixel 0 reads u = 0.5 / 640,
  // the centre of texel 0.
  const float r = static_cast<float>(width) - 0.5f, b = static_cast<float>(height) - 0.5f;
  const RhwTexVertex quad[4] = {{-0.5f, -0.5f, 0, 1, argb, 0, 0},
                                {r, -0.5f, 0, 1, argb, 1, 0},
                                {-0.5f, b, 0, 1, argb, 0, 1},
                                {r, b, 0, 1, argb, 1, 1}};
  d.SetFvf(device, kFvfXyzRhw | kFvfDiffuse | kFvfTex1);
  d.DrawStripUp(device, 2, quad);
}

}  // namespace qv::render
