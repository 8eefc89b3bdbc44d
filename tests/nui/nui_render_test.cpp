/*
 * Drives the layer manager against a fake Direct3D device and a fake browser, then checks what
 * reached each of them. A test typically opens a layer, hands it a painted frame, calls Render for
 * the device and reads the draws, uploads, locks and textures the fake recorded. A layer is drawn
 * once its frame has the pixel size worked out from its rectangle and the viewport, so each Paint
 * size must agree with both. The last tests check the rounding helpers and that Reset leaves
 * nothing behind.
 */
#include <gtest/gtest.h>

#include <functional>

#include "nui/nui_fixture.h"
#include "ui/nui/nui_geometry.h"

namespace qv::test {
namespace {

using render::TexelRect;

// Fixes the viewport at 1366x768, on which the expected sizes rest: half of it is 683x384. A test
// that changes the viewport must paint frames of the new size too.
class NuiRenderTest : public NuiFixture {
 protected:
  NuiRenderTest() {
    FakeD3dDevice::Device& d = *device_.Get(kDevice);
    d.viewportWidth = 1366;
    d.viewportHeight = 768;
  }
  FakeD3dDevice::Device& Dev() { return *device_.Get(kDevice); }
  // The lookup uses at(), which throws for an unknown handle, so call this only after a Render has
  // made the layer's textures. The layer's handle is read afresh each time, since a resize or
  // release replaces the texture.
  const FakeD3dDevice::Texture& Drawn(uint8_t layer) { return device_.textures.at(mgr_.Layer(layer).texture); }
  int Resizes(const BackendRecord& r) {
    int n = 0;
    // rfind with position 0 can match only at the start, so this is a prefix test; the bool it
    // gives adds 0 or 1.
    for (const auto& c : r.calls) n += c.rfind("Resize", 0) == 0;
    return n;
  }
};

TEST_F(NuiRenderTest, StatesAreSetForTheDrawAndRestoredWithTheGettersReferencesDropped) {
  Dev().fvf = 0x152;
  // Every state gets a value of its own, so a restore that skips a state or swaps two of them
  // fails the map comparison at the end.
  for (uint32_t s : {render::kRsAlphaBlendEnable, render::kRsSrcBlend, render::kRsDestBlend, render::kRsZEnable,
                     render::kRsZWriteEnable, render::kRsCullMode, render::kRsLighting, render::kRsFogEnable,
                     render::kRsAlphaTestEnable, render::kRsScissorTestEnable, render::kRsColorWriteEnable})
    Dev().renderStates[s] = 0x1000 + s;
  for (uint32_t s : {render::kTssColorOp, render::kTssColorArg1, render::kTssColorArg2, render::kTssAlphaOp,
                     render::kTssAlphaArg1})
    Dev().stageStates[s] = 0x2000 + s;
  // Whole maps are copied, not just the states seeded above, so touching any other state and
  // leaving it changed fails too.
  const auto statesBefore = Dev().renderStates;
  const auto stageBefore = Dev().stageStates;
  const render::BoundObjects boundBefore = Dev().bound;
  Open(0);
  Paint(world_.Last(), 1366, 768, 0x80402010u);
  mgr_.Render(kDevice);

  // ASSERT rather than EXPECT, because the next line indexes the first strip.
  ASSERT_EQ(device_.strips.size(), 1u);
  // The strip holds the device state as it was at the draw, while Dev() shows it after Render has
  // put things back; the two halves of this test compare different moments.
  const FakeD3dDevice::Strip& s = device_.strips[0];
  EXPECT_EQ(s.fvf, render::kFvfXyzRhw | render::kFvfDiffuse | render::kFvfTex1);
  EXPECT_EQ(s.triangles, 2u);
  EXPECT_EQ(s.bound.texture0, mgr_.Layer(0).texture);
  EXPECT_EQ(s.bound.vertexShader, 0u);
  EXPECT_EQ(s.bound.pixelShader, 0u);
  // Source factor one with inverse source alpha is blending for premultiplied colour: result =
  // source + target x (1 - alpha). The painted 0x80402010 fits that, as none of its colour bytes
  // exceeds its alpha 0x80.
  const std::map<uint32_t, uint32_t> states = {
      {render::kRsAlphaBlendEnable, 1}, {render::kRsSrcBlend, render::kBlendOneFactor},
      {render::kRsDestBlend, render::kBlendInvSrcAlpha}, {render::kRsZEnable, 0}, {render::kRsZWriteEnable, 0},
      {render::kRsCullMode, render::kCullNone}, {render::kRsLighting, 0}, {render::kRsFogEnable, 0},
      {render::kRsAlphaTestEnable, 0}, {render::kRsScissorTestEnable, 0}, {render::kRsColorWriteEnable, 15}};
  for (const auto& [state, value] : states) EXPECT_EQ(s.renderStates.at(state), value) << state;
  // Colour is texture times vertex diffuse, which a white vertex leaves unchanged; alpha comes
  // from the texture alone.
  const std::map<uint32_t, uint32_t> stage = {{render::kTssColorOp, render::kTopModulate},
                                              {render::kTssColorArg1, render::kTaTexture},
                                              {render::kTssColorArg2, render::kTaDiffuse},
                                              {render::kTssAlphaOp, render::kTopSelectArg1},
                                              {render::kTssAlphaArg1, render::kTaTexture}};
  for (const auto& [state, value] : stage) EXPECT_EQ(s.stageStates.at(state), value) << state;

  EXPECT_EQ(Dev().renderStates, statesBefore);
  EXPECT_EQ(Dev().stageStates, stageBefore);
  EXPECT_EQ(Dev().fvf, 0x152u);
  EXPECT_EQ(Dev().bound.texture0, boundBefore.texture0);
  EXPECT_EQ(Dev().bound.vertexShader, boundBefore.vertexShader);
  EXPECT_EQ(Dev().bound.pixelShader, boundBefore.pixelShader);
  // Direct3D getters that return an object add a reference to it, so saving the bound texture and
  // shaders must be matched by releases. A count other than zero means a leak or one release too
  // many.
  EXPECT_EQ(device_.references, 0);
}

TEST_F(NuiRenderTest, PixelSizesComeFromTheViewportAndTheQuadSitsOnPixelCentres) {
  Open(1, 0, {0.25f, 0.5f, 0.3333f, 0.25f});
  Paint(world_.Last(), 455, 192, 0xFF00FF00u);
  mgr_.Render(kDevice);
  // 1366 x 0.3333 = 455.29 -> 455; 768 x 0.25 = 192.
  EXPECT_EQ(world_.Last().calls.back(), "Resize 455x192");
  EXPECT_EQ(mgr_.Layer(1).texWidth, 455);
  EXPECT_EQ(mgr_.Layer(1).texHeight, 192);
  const FakeD3dDevice::Texture& t = Drawn(1);
  EXPECT_EQ(t.width, 455u);
  EXPECT_EQ(t.height, 192u);
  EXPECT_EQ(t.pool, render::kPoolDefaultTex);
  EXPECT_EQ(t.format, render::kFmtA8R8G8B8);
  // UpdateTexture copies from a system memory texture to a default pool one, hence the pair of
  // textures per layer.
  EXPECT_EQ(device_.textures.at(mgr_.Layer(1).staging).pool, render::kPoolSystemMemTex);
  ASSERT_EQ(device_.strips.size(), 1u);
  const auto& v = device_.strips[0].vertices;
  // Direct3D 9 puts pixel centres on whole coordinates, so the quad is moved by half a pixel. Here
  // left is 341.5 - 0.5 = 341 and top is 384 - 0.5 = 383.5.
  const float l = 1366 * 0.25f - 0.5f, top = 768 * 0.5f - 0.5f;
  EXPECT_FLOAT_EQ(v[0].x, l);
  EXPECT_FLOAT_EQ(v[0].y, top);
  // The far corner is the near one plus the rounded pixel size, 341 + 455 = 796, not plus the
  // unrounded 455.29; texels then map one to one.
  EXPECT_FLOAT_EQ(v[3].x, l + 455);
  EXPECT_FLOAT_EQ(v[3].y, top + 192);
  EXPECT_EQ(v[1].u, 1.0f);
  EXPECT_EQ(v[2].v, 1.0f);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  EXPECT_EQ(t.texels.front(), 0xFF00FF00u);
  EXPECT_EQ(t.texels.back(), 0xFF00FF00u);
}

TEST_F(NuiRenderTest, NothingIsDrawnBeforeAFrameOfTheLayersSize) {
  Open(0, 0, {0.0f, 0.0f, 0.5f, 0.5f});
  mgr_.Render(kDevice);  // no frame yet
  Paint(world_.Last(), 1280, 720, 0xFFFFFFFFu);
  mgr_.Render(kDevice);  // the frame from before the resize
  EXPECT_TRUE(device_.strips.empty());
  Paint(world_.Last(), 683, 384, 0xFF0000FFu);
  mgr_.Render(kDevice);
  EXPECT_EQ(device_.strips.size(), 1u);
  EXPECT_EQ(Resizes(world_.Last()), 1);  // sized once, not per attempt
}

TEST_F(NuiRenderTest, OnlyTheChangedRectangleIsCopiedAndUploaded) {
  Open(0);
  Paint(world_.Last(), 1366, 768, 0xFF000000u);
  mgr_.Render(kDevice);
  // Forgets the full upload of the first Render, so that the checks below see only the second one.
  // The strips are kept and go on counting.
  device_.uploads.clear();
  device_.locks.clear();
  PaintRect(world_.Last(), {100, 200, 64, 64}, 0xFFFFFFFFu);
  mgr_.Render(kDevice);
  // The painted area is given as position and size, the upload as edges with right and bottom
  // exclusive: 100 + 64 = 164 and 200 + 64 = 264.
  EXPECT_EQ(device_.uploads, (std::vector<TexelRect>{{100, 200, 164, 264}}));
  ASSERT_EQ(device_.locks.size(), 1u);
  // An ordinary lock marks the locked area dirty, and UpdateTexture copies what is dirty; this
  // flag keeps the lock itself from widening the copy.
  EXPECT_EQ(device_.locks[0].flags & render::kLockNoDirtyUpdate, render::kLockNoDirtyUpdate);
  const auto& t = Drawn(0).texels;
  // Texels are indexed as y x 1366 + x. The first two are opposite corners inside the rectangle,
  // the next two lie one row below and one column left of it.
  EXPECT_EQ(t[200 * 1366 + 100], 0xFFFFFFFFu);
  EXPECT_EQ(t[263 * 1366 + 163], 0xFFFFFFFFu);
  EXPECT_EQ(t[264 * 1366 + 163], 0xFF000000u);
  EXPECT_EQ(t[200 * 1366 + 99], 0xFF000000u);
  // No new paint: no upload, the layer still drawn.
  device_.uploads.clear();
  mgr_.Render(kDevice);
  EXPECT_TRUE(device_.uploads.empty());
  EXPECT_EQ(device_.strips.size(), 3u);
  // One full upload and one partial one; the third Render adds a draw but no copy.
  EXPECT_EQ(device_.CountCalls("updateTexture"), 2);
}

TEST_F(NuiRenderTest, AfterReleaseTheTexturesComeBackAtTheSameSizeWithoutAResize) {
  Open(0, 0, {0.1f, 0.1f, 0.5f, 0.5f});
  Paint(world_.Last(), 683, 384, 0xFF123456u);
  mgr_.Render(kDevice);
  ASSERT_EQ(Resizes(world_.Last()), 1);
  const std::vector<uint32_t> before = Drawn(0).texels;
  mgr_.ReleaseTextures();
  EXPECT_EQ(device_.LiveTextures(), 0);
  // The size outlives the textures. That is how the next Render can tell that the browser already
  // has the right size and needs no Resize.
  EXPECT_EQ(mgr_.Layer(0).texWidth, 683);
  mgr_.Render(kDevice);
  EXPECT_EQ(Resizes(world_.Last()), 1);
  EXPECT_EQ(device_.LiveTextures(), 2);
  // Nothing was painted since the release, so the texels must come from a frame kept apart from
  // the textures.
  EXPECT_EQ(Drawn(0).texels, before);
  EXPECT_EQ(device_.strips.size(), 2u);
}

TEST_F(NuiRenderTest, ANewRectangleResizesTheBrowserAndTheTextures) {
  // One case changes only the width and one only the height, so a size check that looks at a
  // single dimension fails.
  const struct {
    const char* what;
    float w, h;
    int pw, ph;
  } cases[] = {{"narrower", 0.5f, 1.0f, 683, 768}, {"shorter", 1.0f, 0.5f, 1366, 384}, {"both", 0.5f, 0.5f, 683, 384}};
  for (const auto& c : cases) {
    Open(0);
    Paint(world_.Last(), 1366, 768, 0xFF000000u);
    mgr_.Render(kDevice);
    EXPECT_EQ(Resizes(world_.Last()), 1) << c.what;  // opened at 1280x720
    mgr_.SetRectFromServer(0, 0.0f, 0.0f, c.w, c.h);
    Paint(world_.Last(), c.pw, c.ph, 0xFF000000u);
    mgr_.Render(kDevice);
    EXPECT_EQ(world_.Last().calls.back(), "Resize " + std::to_string(c.pw) + "x" + std::to_string(c.ph)) << c.what;
    EXPECT_EQ(device_.LiveTextures(), 2) << c.what;  // the old pair released
    EXPECT_EQ(Drawn(0).width, static_cast<uint32_t>(c.pw)) << c.what;
    EXPECT_EQ(Drawn(0).height, static_cast<uint32_t>(c.ph)) << c.what;
    // Frees layer 0 for the next case, whose count of two live textures would otherwise include
    // this pair.
    mgr_.CloseLayer(0);
  }
}

TEST_F(NuiRenderTest, AViewportChangeInOneDirectionRemakesTheTextures) {
  const struct {
    const char* what;
    uint32_t vw, vh;
  } cases[] = {{"shorter", 1366, 600}, {"narrower", 1000, 768}};
  for (const auto& c : cases) {
    // The previous case left a smaller viewport behind, and the first frame below is painted for
    // the full one.
    Dev().viewportWidth = 1366;
    Dev().viewportHeight = 768;
    Open(0);
    Paint(world_.Last(), 1366, 768, 0xFF000000u);
    mgr_.Render(kDevice);
    Dev().viewportWidth = c.vw;
    Dev().viewportHeight = c.vh;
    Paint(world_.Last(), static_cast<int>(c.vw), static_cast<int>(c.vh), 0xFF000000u);
    mgr_.Render(kDevice);
    EXPECT_EQ(world_.Last().calls.back(), "Resize " + std::to_string(c.vw) + "x" + std::to_string(c.vh)) << c.what;
    EXPECT_EQ(Drawn(0).width, c.vw) << c.what;
    EXPECT_EQ(Drawn(0).height, c.vh) << c.what;
    EXPECT_EQ(device_.LiveTextures(), 2) << c.what;
    mgr_.CloseLayer(0);
  }
}

TEST_F(NuiRenderTest, AFailedUploadSendsTheWholeFrameNextTime) {
  Open(0);
  Paint(world_.Last(), 1366, 768, 0xFF000000u);
  mgr_.Render(kDevice);
  PaintRect(world_.Last(), {100, 200, 64, 64}, 0xFFFFFFFFu);
  // Fails one update only, so the Render after it succeeds and has to make up for the lost copy.
  device_.updateFails = 1;
  mgr_.Render(kDevice);
  EXPECT_EQ(Drawn(0).texels[200 * 1366 + 100], 0xFF000000u) << "nothing reached the texture";
  mgr_.Render(kDevice);  // no new paint, but the texture is behind the frame
  EXPECT_EQ(Drawn(0).texels[200 * 1366 + 100], 0xFFFFFFFFu);
  EXPECT_EQ(Drawn(0).texels[263 * 1366 + 163], 0xFFFFFFFFu);
}

TEST_F(NuiRenderTest, TextureFailuresAreLoggedThreeTimesAndSkipTheLayer) {
  Open(0);
  Paint(world_.Last(), 1366, 768, 0xFF000000u);
  // Five failures last exactly five Renders, because a failed first texture ends the attempt
  // before the second is tried. Were two used up per Render, the later ones would already draw.
  device_.createFails = 5;
  for (int i = 0; i < 5; ++i) mgr_.Render(kDevice);
  EXPECT_TRUE(device_.strips.empty());
  EXPECT_EQ(sink_.Count("NuiManager: CreateTexture 1366x768 FAILED hr=0x8007000E - layer won't render"), 3);
  mgr_.Render(kDevice);  // the device recovered: retried at the next Present
  EXPECT_EQ(device_.strips.size(), 1u);
  EXPECT_EQ(device_.LiveTextures(), 2);
}

TEST_F(NuiRenderTest, AFailedStagingTextureFreesItsTwin) {
  Open(0);
  Paint(world_.Last(), 1366, 768, 0xFF000000u);
  device_.createFails = 1;
  // Limits the failure to the staging pool, so the default pool texture is created first and has
  // to be given back.
  device_.createFailsPool = render::kPoolSystemMemTex;
  mgr_.Render(kDevice);
  EXPECT_TRUE(device_.strips.empty());
  // The fake keeps entries for released textures, so this size counts creations while LiveTextures
  // counts what is still held.
  EXPECT_EQ(device_.textures.size(), 1u);  // the DEFAULT one was made...
  EXPECT_EQ(device_.LiveTextures(), 0);    // ...and let go
  EXPECT_EQ(sink_.Count("CreateTexture 1366x768 FAILED"), 1);
  mgr_.Render(kDevice);
  EXPECT_EQ(device_.strips.size(), 1u);
}

TEST(NuiGeometry, ExtentsRoundToNearestAndNeverVanish) {
  EXPECT_EQ(ui::NuiPixelExtent(1366, 0.3333f), 455);
  EXPECT_EQ(ui::NuiPixelExtent(1366, 0.5f), 683);
  EXPECT_EQ(ui::NuiPixelExtent(1366, 0.3337f), 456) << "455.8 rounds up";
  EXPECT_EQ(ui::NuiPixelExtent(100, 0.999f), 100);
  // 0.1 rounds to 0 and is raised to 1, as is the negative extent below; a texture needs at least
  // one texel each way.
  EXPECT_EQ(ui::NuiPixelExtent(100, 0.001f), 1);
  EXPECT_EQ(ui::NuiPixelExtent(100, -2.0f), 1);
  // Position and size become edges cut to 100x100: left -5 becomes 0, right is -5 + 20 = 15,
  // bottom 510 becomes 100.
  EXPECT_EQ(ui::RegionTexels({-5, 10, 20, 500}, 100, 100), (TexelRect{0, 10, 15, 100}));
}


// Reset (the browser lifecycle fuzz target's per-input start) against managers
// made anew. Each case leaves its own part of the state behind, which a
// started new manager must be told apart from; after the reset the manager
// must equal one never started, so a reset that forgets any part fails here.
TEST_F(NuiRenderTest, ResetLeavesWhatANewManagerHolds) {
  struct Case {
    const char* name;
    std::function<void()> dirty;
  };
  const Case cases[] = {
      {"drawn windowed layer",
       [&] {
         Open(0, 0, {0.1f, 0.1f, 0.5f, 0.5f});
         Paint(world_.Last(), 683, 384, 0xFF123456u);
         mgr_.Render(kDevice);
       }},
      {"layer taking the input", [&] { Open(3, ui::kNuiCapturesInput); }},
      {"layer opened and closed", [&] {
         Open(4);
         mgr_.CloseLayer(4);
       }},
      {"close asked for", [&] { mgr_.RequestClose(5); }},
      {"page message queued", [&] {
         Open(6);
         world_.Last().onMessage("{}");
       }},
      {"texture failure counted", [&] {
         Open(1);
         Paint(world_.Last(), 1366, 768, 0xFF000000u);
         device_.createFails = 1;
         mgr_.Render(kDevice);
       }},
  };
  // Two yardsticks: Reset must lead back to the state before Init, and Init from there to the
  // started state that each case begins from.
  const ui::NuiManager neverStarted(deps_);
  ui::NuiManager started(deps_);
  started.Init();
  for (const Case& c : cases) {
    ASSERT_TRUE(mgr_.SameStateAs(started)) << c.name;
    c.dirty();
    // Guards the comparison itself: if SameStateAs overlooked what this case changes, the check
    // after Reset would prove nothing.
    EXPECT_FALSE(mgr_.SameStateAs(started)) << c.name;
    mgr_.Reset();
    EXPECT_TRUE(mgr_.SameStateAs(neverStarted)) << c.name;
    EXPECT_EQ(device_.LiveTextures(), 0) << c.name;
    mgr_.Init();
  }
  // And it works as a new one: serials start over, nothing queued goes out.
  sent_.clear();
  Open(2);
  // Many layers were opened above, so a serial of 1 shows that the counter was reset as well.
  EXPECT_EQ(mgr_.OpenSerial(2), 1u);
  mgr_.Tick();
  EXPECT_TRUE(mgr_.IsOpen(2));
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace qv::test
