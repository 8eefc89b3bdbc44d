// The state around post-processing's own draws on the recording device: the
// game's renderer caches its state, so every state any of our draws sets
// between the save and the restore holds the game's value again after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_draw_state.h"
#include "support/fake_d3d_device.h"

namespace qv::test {
namespace {

using namespace render;

constexpr uintptr_t kDrawStateDevice = 0xD3D9;

TEST(PostFxDrawState, EveryStateSetBetweenSaveAndRestoreIsPutBack) {
  FakeD3dDevice device;
  FakeD3dDevice::Device& d = device.Add(kDrawStateDevice);
  // The game's state: a value of its own everywhere.
  for (uint32_t s = 0; s < 256; ++s) d.renderStates[s] = 0x1000 + s;
  for (uint32_t stage = 0; stage < 2; ++stage)
    for (uint32_t t = 0; t < 33; ++t) d.stageStates[stage * 256 + t] = 0x2000 + stage * 256 + t;
  for (uint32_t s = 0; s < kPostFxSamplers; ++s)
    for (uint32_t t = 0; t < 14; ++t) d.samplerStates[s * 256 + t] = 0x3000 + s * 256 + t;
  for (uint32_t s = 1; s < kPostFxSamplers; ++s) d.stageTextures[s] = 0x7F0 + s;
  d.fvf = 0;  // the game draws through a vertex declaration
  const FakeD3dDevice::Device before = d;

  // What the frame's draws do between the two: the tint and the vignette
  // quads, a preset pass over four samplers with the dirt wrapping, a blit.
  PostFxDrawState state;
  state.Save(device, kDrawStateDevice);
  device.SetRenderState(kDrawStateDevice, kRsSrcBlend, kBlendZero);  // DrawQuad's blend
  device.SetRenderState(kDrawStateDevice, kRsDestBlend, kBlendSrcColour);
  SetPostFxQuadStages(device, kDrawStateDevice, 0);
  DrawPostFxStrip(device, kDrawStateDevice, 1280, 720, 0xFF808080u);
  SetPostFxQuadStages(device, kDrawStateDevice, 0xA11);
  DrawPostFxStrip(device, kDrawStateDevice, 1280, 720, 0x80000000u);
  SetPostFxBlend(device, kDrawStateDevice, false, kBlendOne, kBlendZero);
  for (uint32_t s = 0; s < kPostFxSamplers; ++s) {
    device.SetTextureAt(kDrawStateDevice, s, 0xB00 + s);
    SetPostFxSampler(device, kDrawStateDevice, s, kFilterLinear);
  }
  SetPostFxSamplerWrap(device, kDrawStateDevice, 3);
  SetPostFxBlend(device, kDrawStateDevice, true, kBlendSrcAlpha, kBlendInvSrcAlpha);
  SetPostFxBlitStages(device, kDrawStateDevice, 0xC00);
  DrawPostFxStrip(device, kDrawStateDevice, 1280, 720, 0xFFFFFFFFu);
  ASSERT_EQ(device.strips.size(), 3u);
  // The base the draws rely on was in place for them.
  const FakeD3dDevice::Strip& first = device.strips[0];
  for (const uint32_t off : {kRsZEnable, kRsAlphaTestEnable, kRsStencilEnable, kRsFogEnable, kRsLighting,
                             kRsScissorTestEnable, kRsSrgbWriteEnable})
    EXPECT_EQ(first.renderStates.at(off), 0u) << off;
  EXPECT_EQ(first.renderStates.at(kRsColorWriteEnable), 0xFu);
  EXPECT_EQ(first.renderStates.at(kRsCullMode), kCullNone);
  EXPECT_EQ(first.stageStates.at(256 + kTssColorOp), kTopDisable);
  EXPECT_EQ(first.bound.pixelShader, 0u);
  state.Restore(device, kDrawStateDevice);

  ASSERT_FALSE(d.sets.empty());
  for (const std::string& key : d.sets) {
    uintptr_t now = 0, was = 0;
    ASSERT_TRUE(FakeD3dDevice::StateValue(d, key, &now)) << key;
    FakeD3dDevice::StateValue(before, key, &was);
    EXPECT_EQ(now, was) << key;
  }
  EXPECT_EQ(d.renderStates, before.renderStates);
  EXPECT_EQ(d.bound.vertexDeclaration, 0x7ECu);  // not left to our FVF
  EXPECT_EQ(device.references, 0);
  EXPECT_EQ(device.stageReferences, 0);
}

}  // namespace
}  // namespace qv::test
