// The splash art's decisions: settings clamps, the animation clock, fade,
// zoom and drift, the vignette texels, the decode size, and when the artwork
// is decoded again or given up.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "render/loadscreen_art/loadscreen_art.h"
#include "render/loadscreen_art/splash_math.h"
#include "platform/os_env.h"
#include "support/fake_os.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using namespace qv::render;

SplashSettings Effects(float zoom = 0.06f, int fadeMs = 700, int zoomMs = 30000) {
  return ClampSplashSettings(true, true, 0.35f, zoom, fadeMs, zoomMs);
}

TEST(SplashMath, SettingsAreClamped) {
  const SplashSettings s = ClampSplashSettings(false, true, 2.0f, 0.9f, -5, 0);
  EXPECT_FLOAT_EQ(s.vignette, 1.0f);
  EXPECT_FLOAT_EQ(s.zoom, 0.4f);
  EXPECT_EQ(s.fadeMs, 0);
  EXPECT_EQ(s.zoomMs, 1);
  const SplashSettings n = ClampSplashSettings(true, true, NAN, -1.0f, 700, 30000);
  EXPECT_FLOAT_EQ(n.vignette, 0.0f);
  EXPECT_FLOAT_EQ(n.zoom, 0.0f);
}

TEST(SplashMath, FadeAndZoomFollowTheClock) {
  const SplashFrame half = ComputeSplashFrame(Effects(), 1350, 1000);
  EXPECT_FLOAT_EQ(half.fade, 0.5f);
  EXPECT_EQ(PictureGrey(half.fade), 128);
  EXPECT_FLOAT_EQ(ComputeSplashFrame(Effects(), 16000, 1000).m, 0.5f);  // smoothstep's middle
  EXPECT_FLOAT_EQ(ComputeSplashFrame(Effects(), 8500, 1000).m, 0.15625f);  // eased in: 3t^2 - 2t^3 at a quarter
  EXPECT_FLOAT_EQ(ComputeSplashFrame(Effects(0.06f, 0, 1), 1001, 1000).fade, 1.0f);  // no fade
  // A zoom time of 0 counts as 1 ms: the zoom ends at once.
  EXPECT_FLOAT_EQ(ComputeSplashFrame(Effects(0.06f, 700, 0), 1001, 1000).m, 1.0f);
}

TEST(SplashMath, WithoutEffectsNoFadeNoZoomNoDrift) {
  const SplashSettings s = ClampSplashSettings(true, false, 1.0f, 0.4f, 5000, 10);
  const SplashFrame f = ComputeSplashFrame(s, 1001, 1000);
  EXPECT_FLOAT_EQ(f.fade, 1.0f);
  EXPECT_FLOAT_EQ(f.m, 0.0f);
  const TextureWindow w = ComputeTextureWindow(s, 1.0f);
  EXPECT_FLOAT_EQ(w.left, 0.0f);
  EXPECT_FLOAT_EQ(w.bottom, 1.0f);
}

TEST(SplashMath, WindowNarrowsAndDriftsRightAndUp) {
  const TextureWindow w = ComputeTextureWindow(Effects(0.4f), 1.0f);
  EXPECT_FLOAT_EQ(w.left, 0.3f);
  EXPECT_FLOAT_EQ(w.right, 0.9f);
  EXPECT_FLOAT_EQ(w.top, 0.1f);
  EXPECT_FLOAT_EQ(w.bottom, 0.7f);
}

TEST(SplashMath, ClockRestartsOnANewScreenOrAfterAPause) {
  SplashClock c;
  c.Advance(1000, 2);
  EXPECT_EQ(c.animStartTick, 1000u);
  c.Advance(1500, 2);  // exactly 500 ms: the same screen goes on
  EXPECT_EQ(c.animStartTick, 1000u);
  c.Advance(2001, 2);  // 501 ms
  EXPECT_EQ(c.animStartTick, 2001u);
  c.Advance(2100, 3);  // another screen
  EXPECT_EQ(c.animStartTick, 2100u);
  c.Advance(2200, 7);  // out of range: no screen
  c.Advance(2300, 9);  // also no screen: the same
  EXPECT_EQ(c.animStartTick, 2200u);
  EXPECT_EQ(c.lastScreenIndex, -1);
}

TEST(SplashMath, VignetteIsClearInTheMiddleAndDarkInTheCorners) {
  EXPECT_EQ(VignetteTexelAlpha(63, 64), 0);
  EXPECT_EQ(VignetteTexelAlpha(0, 0), 255);
  EXPECT_EQ(VignetteTexelAlpha(127, 127), 255);
  EXPECT_EQ(VignetteTexelAlpha(0, 127), 255);
  // e = (63.502 / 89.80256 - 0.58) / 0.42 = 0.3027; e^2 x 255 = 23.4.
  EXPECT_EQ(VignetteTexelAlpha(0, 64), 23);
  EXPECT_EQ(VignetteTexelAlpha(64, 0), VignetteTexelAlpha(0, 64));
  for (int i = 64; i < 127; ++i) EXPECT_LE(VignetteTexelAlpha(i, i), VignetteTexelAlpha(i + 1, i + 1));
  EXPECT_EQ(VignetteQuadAlpha(1.0f, 0.35f), 89);
  EXPECT_EQ(VignetteQuadAlpha(0.0f, 1.0f), 0);
}

TEST(SplashMath, ArtworkIsScaledDownOnlyToFitTheDevice) {
  const SplashSize small = FitSplashToCaps(1402, 1122, 1024, 1024);
  EXPECT_EQ(small.width, 1024u);
  EXPECT_EQ(small.height, 819u);
  EXPECT_TRUE(small.scaled);
  const SplashSize unknownCaps = FitSplashToCaps(1402, 1122, 0, 0);  // 4096 each
  EXPECT_EQ(unknownCaps.width, 1402u);
  EXPECT_FALSE(unknownCaps.scaled);
  EXPECT_EQ(FitSplashToCaps(5000, 10, 4096, 4096).height, 8u);
  const SplashSize tall = FitSplashToCaps(1000, 3000, 2048, 2048);  // only the height is over
  EXPECT_EQ(tall.width, 682u);
  EXPECT_EQ(tall.height, 2048u);
  EXPECT_TRUE(tall.scaled);
  EXPECT_EQ(FitSplashToCaps(9000, 1, 4096, 4096).height, 1u);
}

class ScriptedArt final : public SplashArtSource {
 public:
  std::span<const uint8_t> Resource() override { return bytes; }
  bool Decode(uintptr_t device, std::span<const uint8_t>, uint32_t* w, uint32_t* h) override {
    decodes.push_back(device);
    if (failuresLeft > 0) {
      --failuresLeft;
      return false;
    }
    *w = 1402;
    *h = 1122;
    return true;
  }
  void Release() override { ++releases; }
  void DrawQuad(uintptr_t device, const SplashSettings&, float fade, float m) override {
    draws.push_back({device, fade, m});
    if (faultInDraw) throw std::runtime_error("device fault");
  }
  struct Draw {
    uintptr_t device;
    float fade, m;
  };
  std::vector<Draw> draws;
  bool faultInDraw = false;
  std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G'};
  int failuresLeft = 0;
  std::vector<uintptr_t> decodes;
  int releases = 0;
};

class LoadscreenArtTest : public ::testing::Test {
 protected:
  FakeOs os_;  // the settings file is never found: the defaults and what a test sets stand
  platform::ScopedOsBinding osBinding_{os_};
  LogCapture log_;
  ScriptedArt source_;
  LoadscreenArt art_{source_};
  SimMemory mem_;
  ScopedMemBinding memBinding_{mem_};
};

TEST_F(LoadscreenArtTest, MissingResourceGivesUpWithOneWarning) {
  source_.bytes.clear();
  EXPECT_FALSE(art_.EnsureArtwork(0x100));
  EXPECT_FALSE(art_.EnsureArtwork(0x100));
  EXPECT_TRUE(art_.Failed());
  EXPECT_TRUE(source_.decodes.empty());
  EXPECT_EQ(log_.Count("LoadscreenArt: the embedded splash resource is missing from this build"), 1u);
}

TEST_F(LoadscreenArtTest, FourFailedDecodesGiveUpWithOneWarning) {
  source_.failuresLeft = 100;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(art_.EnsureArtwork(0x100));
  EXPECT_EQ(source_.decodes.size(), 4u);
  EXPECT_TRUE(art_.Failed());
  EXPECT_EQ(log_.Count("LoadscreenArt: could NOT decode the embedded artwork"), 1u);
}

TEST_F(LoadscreenArtTest, DecodedOncePerDevice) {
  source_.failuresLeft = 2;
  EXPECT_FALSE(art_.EnsureArtwork(0x100));
  EXPECT_FALSE(art_.EnsureArtwork(0x100));
  EXPECT_TRUE(art_.EnsureArtwork(0x100));
  EXPECT_EQ(art_.Attempts(), 0);
  EXPECT_EQ(log_.Count("LoadscreenArt: embedded artwork decoded (1402x1122)"), 1u);
  EXPECT_TRUE(art_.EnsureArtwork(0x100));  // a Reset keeps the managed texture
  EXPECT_EQ(source_.decodes.size(), 3u);
  EXPECT_TRUE(art_.EnsureArtwork(0x200));  // another device: rebuilt
  EXPECT_EQ(source_.releases, 1);
  EXPECT_EQ(source_.decodes.back(), 0x200u);
}

TEST_F(LoadscreenArtTest, DisabledSplashStillShowsThePreview) {
  art_.MutableSettings() = ClampSplashSettings(false, true, 0.35f, 0.06f, 700, 30000);
  SplashFrame f{};
  EXPECT_FALSE(art_.BeginDraw(0x100, 5000, 1, false, &f));
  art_.StartPreview(5000);
  EXPECT_EQ(art_.previewUntil, 11000u);
  ASSERT_TRUE(art_.BeginDraw(0x100, 5350, 1, true, &f));
  EXPECT_FLOAT_EQ(f.fade, 0.5f);  // the preview's clock starts at the button
}

// The detour's draw: the loading-screen index read from the game steers the
// clock; nothing without a device; a fault gives up for good with one line.
TEST_F(LoadscreenArtTest, GuardedDrawFollowsTheGameScreenAndGivesUpAfterAFault) {
  art_.MutableSettings() = ClampSplashSettings(true, true, 0.35f, 0.06f, 700, 30000);
  mem_.Map(kLoadingScreenIndex & ~0xFFFu, 0x1000);
  mem_.WriteValue<int32_t>(kLoadingScreenIndex, 2);
  art_.DrawGuarded(0, false);
  EXPECT_TRUE(source_.decodes.empty()) << "no device, no work";

  os_.tick = 5000;
  art_.DrawGuarded(0x100, false);
  os_.tick = 5350;
  art_.DrawGuarded(0x100, false);
  ASSERT_EQ(source_.draws.size(), 2u);
  EXPECT_FLOAT_EQ(source_.draws[1].fade, 0.5f);
  mem_.WriteValue<int32_t>(kLoadingScreenIndex, 3);  // another screen: the fade starts again
  art_.DrawGuarded(0x100, false);
  EXPECT_FLOAT_EQ(source_.draws.back().fade, 0.0f);

  source_.faultInDraw = true;
  art_.DrawGuarded(0x100, false);
  EXPECT_TRUE(art_.Failed());
  art_.DrawGuarded(0x100, false);
  art_.DrawGuarded(0x100, true);
  EXPECT_EQ(source_.draws.size(), 4u) << "inert after the fault";
  EXPECT_EQ(log_.Count("[ERR]LoadscreenArt: drawing the artwork faulted"), 1u);
}

// The Present chain's row draws the preview until its deadline, across the
// tick counter's wrap, then clears the deadline.
TEST_F(LoadscreenArtTest, PreviewRowDrawsUntilItsDeadline) {
  art_.MutableSettings() = ClampSplashSettings(false, false, 0.35f, 0.06f, 700, 30000);
  art_.PresentPreview(0x100, 1000);
  EXPECT_TRUE(source_.draws.empty()) << "no preview asked for";
  const uint32_t start = 0xFFFFF000u;  // the deadline lies past the wrap
  art_.StartPreview(start);
  for (const uint32_t now : {start, start + 5999u}) {
    os_.tick = now;
    art_.PresentPreview(0x100, now);
  }
  EXPECT_EQ(source_.draws.size(), 2u);
  EXPECT_NE(art_.previewUntil, 0u);
  art_.PresentPreview(0x100, start + 6000u);
  EXPECT_EQ(art_.previewUntil, 0u);
  art_.PresentPreview(0x100, start + 6001u);
  EXPECT_EQ(source_.draws.size(), 2u);
}

TEST_F(LoadscreenArtTest, ReleaseDropsTexturesAndThePreview) {
  ASSERT_TRUE(art_.EnsureArtwork(0x100));
  art_.StartPreview(1000);
  art_.Release();
  EXPECT_EQ(source_.releases, 1);
  EXPECT_EQ(art_.previewUntil, 0u);
  EXPECT_EQ(art_.Width(), 0u);
  art_.Release();
  EXPECT_EQ(source_.releases, 1) << "nothing left to release";
}

}  // namespace
}  // namespace qv::test
