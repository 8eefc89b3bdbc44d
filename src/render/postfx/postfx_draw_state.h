#pragma once
// The device state around post-processing's own draws. The game's renderer
// caches what it set, so whatever our draws change must be exactly what is
// put back: Save records every state any of our draws sets (render states,
// both texture stages in use, four samplers and their textures, the FVF, the
// vertex declaration and both shaders) and sets the base our draws rely on;
// Restore puts all of it back. The draws' own state changes go through the
// helpers below, so one list covers them. Portable over the narrow device.
#include <cstdint>
#include <iterator>

#include "render/d3d9/d3d_device.h"

namespace qv::render {

inline constexpr uint32_t kPostFxStates[] = {
    kRsZEnable,          kRsZWriteEnable,      kRsAlphaTestEnable,  kRsSrcBlend,       kRsDestBlend,
    kRsCullMode,         kRsAlphaBlendEnable,  kRsFogEnable,        kRsStencilEnable,  kRsLighting,
    kRsColorWriteEnable, kRsScissorTestEnable, kRsBlendOp,          kRsSrgbWriteEnable, kRsSeparateAlphaBlendEnable};
// {stage, type}: stage 0 draws, stage 1 is kept switched off.
inline constexpr uint32_t kPostFxStageStates[][2] = {
    {0, kTssColorOp},   {0, kTssColorArg1},       {0, kTssColorArg2},
    {0, kTssAlphaOp},   {0, kTssAlphaArg1},       {0, kTssAlphaArg2},
    {0, kTssTexCoordIndex}, {0, kTssTextureTransformFlags},
    {1, kTssColorOp},   {1, kTssAlphaOp}};
inline constexpr uint32_t kPostFxSamplerStates[] = {kSampMagFilter, kSampMinFilter, kSampMipFilter,
                                                    kSampAddressU,  kSampAddressV,  kSampSrgbTexture};
inline constexpr uint32_t kPostFxSamplers = 4;

class PostFxDrawState {
 public:
  // Saves, then: no depth, stencil, alpha test, fog, lighting, scissor or
  // culling; all colour channels; additive blending on; stage 1 off; plain
  // texture coordinates; no shaders.
  void Save(D3dDevice& d, uintptr_t device);
  // Puts everything back and drops the references Save took.
  void Restore(D3dDevice& d, uintptr_t device);

 private:
  uint32_t states_[std::size(kPostFxStates)] = {};
  uint32_t stages_[std::size(kPostFxStageStates)] = {};
  uint32_t samplers_[kPostFxSamplers][std::size(kPostFxSamplerStates)] = {};
  uintptr_t textures_[kPostFxSamplers] = {};  // 1..3; stage 0 is in bound_
  uint32_t fvf_ = 0;
  BoundObjects bound_;
};

// Sampler `stage`: `filter` both ways, no mips, clamped in U and V, linear reads.
void SetPostFxSampler(D3dDevice& d, uintptr_t device, uint32_t stage, uint32_t filter);
// Sampler `stage` wraps in U and V.
void SetPostFxSamplerWrap(D3dDevice& d, uintptr_t device, uint32_t stage);
void SetPostFxBlend(D3dDevice& d, uintptr_t device, bool enabled, uint32_t srcBlend, uint32_t destBlend);
// Stage 0 for a quad of one colour, or (with `mask`) the colour's alpha times
// the mask texture's, linear and clamped.
void SetPostFxQuadStages(D3dDevice& d, uintptr_t device, uintptr_t mask);
// Stage 0 copying `texture` as it is, point-sampled, no blending, no shader.
void SetPostFxBlitStages(D3dDevice& d, uintptr_t device, uintptr_t texture);
// A pre-transformed strip over width x height, texture coordinates 0..1.
void DrawPostFxStrip(D3dDevice& d, uintptr_t device, uint32_t width, uint32_t height, uint32_t argb);

}  // namespace qv::render
