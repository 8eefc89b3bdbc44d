// Post-processing's device resources on the recording fake device: made on
// first need, refused formats and failures, the capture's refusals, and the
// release before a Reset that leaves the permanent flags.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "render/postfx/postfx.h"
#include "support/fake_os.h"
#include "support/fake_postfx_device.h"
#include "support/recording_sink.h"

namespace qv::test {
namespace {

using namespace render;

constexpr uintptr_t kDevice = 0xD3D0;

// The compiler as the fixture scripts it.
bool gHaveCompiler = true;
// Program names that Compile must reject. The compiler hooks are plain functions without a context
// argument, so their script lives in globals that SetUp resets for each case of the Resources
// fixture.
std::set<std::string> gFailing;
std::vector<std::string> gCompiled;

uintptr_t FindCompiler() { return gHaveCompiler ? 0xC0DE : 0; }
bool Compile(uintptr_t, const ShaderProgram& program, const ShaderMacro*, const char*, std::vector<uint32_t>* tokens,
             std::string* error) {
  // Recorded before the failure check, so gCompiled lists attempts, not successes.
  gCompiled.push_back(program.name);
  if (gFailing.count(program.name) != 0) {
    *error = "error X3004: undeclared identifier";
    return false;
  }
  tokens->assign({0xFFFF0200u, 0x0000FFFFu});
  return true;
}

// fx keeps pointers to the sink and the device, so it is declared after them and destroyed before
// them.
struct Resources : ::testing::Test {
  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  RecordingSink sink;
  FakePostFxDevice device;
  PostFX fx{PostFxDeps{&sink, &device, &FindCompiler, &Compile}};

  void SetUp() override {
    gHaveCompiler = true;
    gFailing.clear();
    gCompiled.clear();
  }
  void Preset(int index) {
    fx.presetEnabled = true;
    fx.presetIndex = index;
    fx.intensity = 1.f;
  }
};

// The half target is 1920 / 2 by 1080 / 2. Quality 2 uses divisor 4 for bloom, giving 480 by 270,
// and quality 3 brings the bloom width back to 960. The refused back buffer format forces the
// fallback on the first try.
TEST_F(Resources, HalfTargetFallsBackToA8R8G8B8OnceAndIsKept) {
  fx.quality = 2;
  device.refusedFormats = {kFmtX8R8G8B8};
  ASSERT_TRUE(fx.EnsureBloomTargets(kDevice, 1920, 1080, kFmtX8R8G8B8));
  EXPECT_EQ(fx.halfFormat, kFmtA8R8G8B8);
  EXPECT_EQ(fx.halfWidth, 960u);
  EXPECT_EQ(fx.halfHeight, 540u);
  EXPECT_EQ(fx.bloomWidth, 480u);
  EXPECT_EQ(fx.bloomHeight, 270u);
  EXPECT_EQ(fx.bloomDivisorUsed, 4);
  // One half target and two bloom targets are cleared after creation.
  EXPECT_EQ(device.cleared.size(), 3u);
  EXPECT_TRUE(sink.Has(core::kLogWrn,
                       "PostFX: half-res target could not use the backbuffer format (0x16) - falling back to A8R8G8B8; "
                       "bloom may be unavailable"));
  // The next frame keeps them: no new texture, no second line.
  const size_t calls = device.calls.size();
  ASSERT_TRUE(fx.EnsureBloomTargets(kDevice, 1920, 1080, kFmtX8R8G8B8));
  EXPECT_EQ(device.calls.size(), calls);
  EXPECT_EQ(sink.Count("half-res target"), 1);
  // Another quality remakes them.
  fx.quality = 3;
  ASSERT_TRUE(fx.EnsureBloomTargets(kDevice, 1920, 1080, kFmtX8R8G8B8));
  EXPECT_EQ(fx.bloomWidth, 960u);
  // Still three, so the old set was released when the new size was made.
  EXPECT_EQ(device.LiveTextures(), 3);
}

TEST_F(Resources, ABloomTargetFailureSwitchesBloomOffForGood) {
  // The third creation fails. The two textures already made must be freed again, which the live
  // count of 0 checks.
  device.refuseAfter = 2;  // half and bloom A, then nothing
  EXPECT_FALSE(fx.EnsureBloomTargets(kDevice, 1280, 720, kFmtX8R8G8B8));
  EXPECT_TRUE(fx.bloomUnavailable);
  EXPECT_EQ(device.LiveTextures(), 0);
  EXPECT_TRUE(sink.Has(core::kLogWrn,
                       "PostFX: bloom render targets could not be created - presets will render the colour grade only"));
  // The device would now accept new textures, yet both calls still fail without a device call,
  // because bloomUnavailable is tested first and nothing here clears it.
  device.refuseAfter = -1;
  const size_t calls = device.calls.size();
  EXPECT_FALSE(fx.EnsureBloomTargets(kDevice, 1280, 720, kFmtX8R8G8B8));
  EXPECT_FALSE(fx.EnsureBloomShaders(kDevice));
  EXPECT_EQ(device.calls.size(), calls);
}

// A missing compiler costs the presets, which need shaders built at run time, but must leave
// serverEnabled alone. The empty gCompiled shows that no compile was attempted.
TEST_F(Resources, NoCompilerDisablesPresetsWithCodeOneAndLeavesTheBaseGrade) {
  gHaveCompiler = false;
  fx.serverEnabled = true;
  EXPECT_FALSE(fx.EnsureBloomShaders(kDevice));
  EXPECT_TRUE(fx.bloomUnavailable);
  EXPECT_TRUE(fx.presetsDisabled);
  EXPECT_EQ(fx.presetsDisabledCode, 1);
  EXPECT_EQ(fx.presetsDisabledReason, "d3dcompiler not found (install the DirectX End-User Runtime)");
  EXPECT_TRUE(fx.serverEnabled);
  EXPECT_TRUE(gCompiled.empty());
}

TEST_F(Resources, ACompileErrorIsLoggedAndBloomGoesOff) {
  gFailing = {"qv_blur"};
  EXPECT_FALSE(fx.EnsureBloomShaders(kDevice));
  EXPECT_TRUE(sink.Has(core::kLogWrn, "PostFX: qv_blur compile error: error X3004: undeclared identifier"));
  EXPECT_TRUE(sink.Has(core::kLogWrn, "PostFX: bloom shaders would not compile - presets render the colour grade only"));
  EXPECT_TRUE(fx.bloomUnavailable);
  EXPECT_FALSE(fx.presetsDisabled);  // the grade alone still runs
  // The bright-pass shader had already been made when qv_blur failed, and it stays held until the
  // device objects are released.
  EXPECT_NE(fx.brightShader, 0u);
}

// The table has 256 * 16 = 4096 texels. The count of "fill" calls tells a rebuild from a reuse: it
// stays at 1 while the table is clean and reaches 2 after the flag is set.
TEST_F(Resources, TheLutIsBuiltOnceAndAgainOnlyWhenDirty) {
  Preset(2);
  ASSERT_TRUE(fx.BuildColourLut(kDevice));
  EXPECT_FALSE(fx.lutDirty);
  const auto& t = device.textures[fx.lutTexture];
  EXPECT_EQ(t.width, 256u);
  EXPECT_EQ(t.height, 16u);
  EXPECT_EQ(t.pool, kPoolManaged);
  ASSERT_EQ(t.texels.size(), 4096u);
  ASSERT_TRUE(fx.BuildColourLut(kDevice));
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "fill"), 1);
  fx.exposure = 1.1f;
  // Writing exposure directly does not mark the table, so the flag has to be set by hand;
  // StepExposure does both.
  fx.lutDirty = true;
  ASSERT_TRUE(fx.BuildColourLut(kDevice));
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "fill"), 2);
}

TEST_F(Resources, ALutThatCannotBeCreatedDisablesPresetsWithCodeThree) {
  Preset(2);
  // Zero refuses the very first creation.
  device.refuseAfter = 0;
  EXPECT_FALSE(fx.BuildColourLut(kDevice));
  EXPECT_EQ(fx.presetsDisabledCode, 3);
  EXPECT_FALSE(fx.PresetsActive());
}

// The texture is created but cannot be locked, so it is released and its handle goes back to 0.
// That zero lets a later call start over, whereas a bloom target failure is permanent. The
// finished texture has 65536 texels.
TEST_F(Resources, DirtThatCannotBeFilledIsDroppedAndTriedAgain) {
  device.failLock = true;
  EXPECT_FALSE(fx.EnsureLensDirt(kDevice));
  EXPECT_EQ(fx.dirtTexture, 0u);
  EXPECT_EQ(device.LiveTextures(), 0);
  device.failLock = false;
  EXPECT_TRUE(fx.EnsureLensDirt(kDevice));
  EXPECT_EQ(device.textures[fx.dirtTexture].texels.size(), 65536u);
}

// Each failure leaves its own reason text and no permanent flag, so the same object succeeds once
// the device does. In the surface case the texture already exists and has to be freed, hence the
// live count of 0.
TEST_F(Resources, OwnTargetFailuresSayWhy) {
  device.failSurface = true;
  EXPECT_FALSE(fx.EnsureOwnTarget(kDevice, 800, 600));
  EXPECT_EQ(fx.ownTargetReason, "the scene render target has no usable surface");
  EXPECT_EQ(device.LiveTextures(), 0);
  device.failSurface = false;
  device.refuseAfter = 0;
  EXPECT_FALSE(fx.EnsureOwnTarget(kDevice, 800, 600));
  EXPECT_EQ(fx.ownTargetReason, "the scene render target could not be created");
  device.refuseAfter = -1;
  EXPECT_TRUE(fx.EnsureOwnTarget(kDevice, 800, 600));
  EXPECT_EQ(device.textures[fx.ownTarget].format, kFmtX8R8G8B8);
}

TEST_F(Resources, ReleaseFreesEverythingKeepsThePermanentFlagsAndTheNextFrameRebuilds) {
  Preset(5);  // ultra: bloom and dirt
  fx.lastDevice = kDevice;
  fx.CaptureFrame(kDevice);
  ASSERT_TRUE(fx.frame.captured);
  ASSERT_TRUE(fx.frame.dirtOn);
  ASSERT_TRUE(fx.EnsureVignette(kDevice));
  ASSERT_TRUE(fx.EnsureOwnTarget(kDevice, 1280, 720));
  // Puts a shader into the last slot this test looks at, so the release has a grade variant to
  // free and zero.
  fx.gradeVariants[15] = fx.CompilePixelShader(kDevice, kGradeProgram, nullptr);
  fx.ssaoFailed = fx.dofFailed = true;
  EXPECT_GT(device.LiveTextures(), 6);

  fx.ReleaseDeviceObjects();
  // The second call finds zeroed handles. If a handle were kept after its release, the fake would
  // count a double release.
  fx.ReleaseDeviceObjects();  // the list may run twice around one Reset
  EXPECT_EQ(device.doubleReleases, 0);
  EXPECT_EQ(device.LiveTextures(), 0);
  EXPECT_EQ(fx.gradeVariants[15], 0u);
  EXPECT_EQ(fx.brightShader, 0u);
  EXPECT_TRUE(fx.lutDirty);
  EXPECT_FALSE(fx.frame.captured);
  // The recorded sizes must be zeroed along with the textures; the targets are reused when the
  // size matches, so a stale size could pass for a finished target.
  EXPECT_EQ(fx.halfWidth, 0u);
  EXPECT_EQ(fx.captureWidth, 0u);
  EXPECT_EQ(fx.vignetteSize, 0u);
  // The back buffer is put back on each release, even when there is nothing left to free.
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "restore back buffer"), 2);
  EXPECT_TRUE(fx.ssaoFailed);
  EXPECT_TRUE(fx.dofFailed);

  // These flags record lasting failures rather than device objects, so a release must not give the
  // presets another chance.
  fx.bloomUnavailable = true;
  fx.DisablePresets("x", 2);
  fx.ReleaseDeviceObjects();
  EXPECT_TRUE(fx.bloomUnavailable);
  EXPECT_TRUE(fx.presetsDisabled);

  // Without the disable, the next frame builds it all again.
  PostFX fresh{PostFxDeps{&sink, &device, &FindCompiler, &Compile}};
  fresh.presetEnabled = true;
  fresh.presetIndex = 5;
  fresh.CaptureFrame(kDevice);
  fresh.ReleaseDeviceObjects();
  // Counted after the release, so the difference covers just the rebuild.
  const int fills = static_cast<int>(std::count(device.calls.begin(), device.calls.end(), "fill"));
  fresh.CaptureFrame(kDevice);
  EXPECT_TRUE(fresh.frame.captured);
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "fill"), fills + 2);  // LUT and dirt again
}

TEST_F(Resources, ReleaseAfterTheOldDeviceIsGoneStillFreesEverything) {
  Preset(5);
  fx.lastDevice = kDevice;
  fx.CaptureFrame(kDevice);
  ASSERT_TRUE(fx.EnsureOwnTarget(kDevice, 1280, 720));
  EXPECT_GT(device.LiveTextures(), 0);
  // Restoring the back buffer is the one step that touches the old device's state here. Its fault
  // has to be caught and logged inside the release, or the textures would leak and frame.captured
  // would stay set.
  device.restoreThrows = true;  // stands for a fault on a device that was switched away from
  fx.ReleaseDeviceObjects();
  EXPECT_EQ(device.LiveTextures(), 0);
  EXPECT_FALSE(fx.frame.captured);
  EXPECT_EQ(sink.Count("PostFX: the old device faulted while its back buffer was put back"), 1);
}

TEST_F(Resources, CaptureCopiesTheFrameAndPicksTheFeatures) {
  Preset(4);  // noir: bloom and sharpen, no dirt, no aberration
  fx.CaptureFrame(kDevice);
  ASSERT_TRUE(fx.frame.captured);
  EXPECT_TRUE(fx.frame.bloomOn);
  EXPECT_TRUE(fx.frame.sharpenOn);
  EXPECT_FALSE(fx.frame.dirtOn);
  EXPECT_FALSE(fx.frame.caOn);
  EXPECT_TRUE(fx.frame.bloomCaptured);
  EXPECT_EQ(fx.frame.frameDesc.width, 1280u);
  // Order matters: the full frame is copied first without filtering, then the half-size target is
  // filled with linear filtering. Bloom therefore reads a reduced copy, while the capture keeps
  // its exact pixels.
  ASSERT_EQ(device.stretches.size(), 2u);
  EXPECT_EQ(device.stretches[0].destination, fx.captureTexture);
  EXPECT_EQ(device.stretches[0].filter, kFilterNone);
  EXPECT_EQ(device.stretches[1].destination, fx.halfTexture);
  EXPECT_EQ(device.stretches[1].filter, kFilterLinear);
  EXPECT_EQ(fx.dirtTexture, 0u);
  // Every reference taken for the frame was given back.
  for (render::GpuObject o : device.live) EXPECT_NE(device.textures.count(o) + (o == fx.brightShader) + (o == fx.blurShader), 0u) << o;
}

// The base grade needs no copy of the frame, so CaptureFrame leaves before any stretch. With a
// preset on, the first failed stretch ends the capture.
TEST_F(Resources, NoPresetNoCaptureAndAFailedCopyEndsIt) {
  fx.serverEnabled = true;  // the base grade alone copies nothing
  fx.CaptureFrame(kDevice);
  EXPECT_FALSE(fx.frame.captured);
  EXPECT_TRUE(device.stretches.empty());
  Preset(1);
  device.stretchResult = kD3dErrInvalidCall;
  fx.CaptureFrame(kDevice);
  EXPECT_FALSE(fx.frame.captured);
  EXPECT_EQ(device.stretches.size(), 1u);  // no half copy after a failed capture
}

TEST_F(Resources, MultisampledAndTenBitFramesSwitchPresetsOffForGood) {
  const struct {
    uint32_t format, multisample;
    bool allowMsaa;
    uint8_t code;
  } cases[] = {{kFmtX8R8G8B8, 4, false, 4}, {kFmtA2R10G10B10, 0, false, 5}, {kFmtA2B10G10R10, 0, false, 5},
               {kFmtX8R8G8B8, 4, true, 0}};
  for (const auto& c : cases) {
    // Every row gets its own sink, device and object, since a disabled object stays disabled and
    // would spoil the next row.
    RecordingSink lines;
    FakePostFxDevice dev;
    PostFX p{PostFxDeps{&lines, &dev, &FindCompiler, &Compile}};
    p.presetEnabled = true;
    p.presetIndex = 1;
    p.options.satBoostMsaa = c.allowMsaa;
    dev.rt0.format = c.format;
    dev.rt0.multiSampleType = c.multisample;
    p.CaptureFrame(kDevice);
    EXPECT_EQ(p.presetsDisabledCode, c.code) << c.format;
    EXPECT_EQ(p.frame.captured, c.code == 0);
    // The allowed row ends here; the checks below concern disabled presets.
    if (c.code == 0) continue;
    EXPECT_EQ(p.presetsDisabledReason, PresetsDisabledText(c.code));
    dev.rt0 = {kFmtX8R8G8B8, 1, 1, 0, 0, 0, 1280, 720};  // a healthy frame later changes nothing
    p.CaptureFrame(kDevice);
    EXPECT_FALSE(p.frame.captured);
    EXPECT_EQ(dev.LiveTextures(), 0);
    // Two captures, one line: the second stops at the disabled flag and does not log again.
    EXPECT_EQ(lines.Count("graphics presets disabled"), 1);
  }
}

TEST_F(Resources, AWorldInTheOwnTargetNeedsNoCapture) {
  Preset(1);
  fx.options.ownTargetEnabled = true;
  fx.ownTargetInUse = true;
  // Starts as true so that the check below proves CaptureFrame clears a capture left from an
  // earlier frame, rather than just not setting one.
  fx.frame.captured = true;
  fx.CaptureFrame(kDevice);
  EXPECT_FALSE(fx.frame.captured);
  EXPECT_TRUE(device.stretches.empty());
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// A device whose render target read throws, as a fault would stop it.
class ThrowingDevice : public FakePostFxDevice {
 public:
  // Throws an int, so a handler for std::exception alone would let it through.
  render::GpuObject RenderTarget0(uintptr_t, render::SurfaceDesc*) override { throw 1; }
};

TEST(PostFxFrame, AFaultInTheCaptureSkipsTheFrameAndIsLoggedFirstFiveThenEvery300th) {
  FakeOs os;
  platform::ScopedOsBinding bind(os);
  RecordingSink sink;
  ThrowingDevice device;
  render::PostFX fx{render::PostFxDeps{&sink, &device, &FindCompiler, &Compile}};
  fx.presetEnabled = true;
  fx.presetIndex = 1;
  // PrepareFrame must swallow the throw on each pass. Of 600 faults, the first five plus numbers
  // 300 and 600 are logged, seven lines in all.
  for (int i = 0; i < 600; ++i) fx.PrepareFrame(kDevice);
  EXPECT_FALSE(fx.frame.captured);
  std::vector<std::string> want;
  for (int n : {1, 2, 3, 4, 5, 300, 600}) {
    want.push_back("PostFX: SEH-caught fault in the scene-end draw (#" + std::to_string(n) + ") - frame skipped");
  }
  std::vector<std::string> got;
  for (const auto& l : sink.lines) got.push_back(l.text);
  // Compares the whole log, so an extra line of another kind fails the test too.
  EXPECT_EQ(got, want);
}

TEST(PostFxFrame, ExposureFollowsTheFrameAndSmallStepsLeaveTheTableClean) {
  RecordingSink sink;
  // No device is given: StepExposure works on numbers alone and just marks the table for a later
  // rebuild.
  render::PostFX fx{render::PostFxDeps{&sink, nullptr, nullptr, nullptr}};
  fx.options.adaptTime = 2.f;
  fx.options.adaptStrength = 0.7f;
  fx.lutDirty = false;
  // A dark frame: the target clamps to 1.25, weakened to 1.175; 0.1 s of 2 s moves 4.9% of the way.
  fx.StepExposure(0.05f, 0.1f);
  // The strength scales the distance from 1: 1 + 0.25 * 0.7 = 1.175.
  EXPECT_NEAR(fx.exposureTarget, 1.175f, 1e-5f);
  // The share moved is 1 - exp(-0.1 / 2), about 0.0488, so exposure goes from 1 to about 1.0085.
  // That step is above 0.002 and marks the table.
  EXPECT_NEAR(fx.exposure, 1.f + (1.f - std::exp(-0.05f)) * 0.175f, 1e-5f);
  EXPECT_TRUE(fx.lutDirty);
  // Nearly there: a step under 0.002 is not taken and the table stays clean.
  fx.lutDirty = false;
  // The gap is now 0.005, and 0.0488 of it is about 0.00024, far below the threshold. Skipping it
  // spares a table rebuild for a change that small.
  fx.exposure = 1.17f;
  fx.StepExposure(0.05f, 0.1f);
  EXPECT_FLOAT_EQ(fx.exposure, 1.17f);
  EXPECT_FALSE(fx.lutDirty);
  // A bright frame pulls the other way, to 0.85 weakened to 0.895.
  fx.exposure = 1.f;
  fx.StepExposure(0.9f, 0.1f);
  // 1 - 0.15 * 0.7 = 0.895. The step is about -0.005, so its size again exceeds 0.002 and exposure
  // falls below 1.
  EXPECT_NEAR(fx.exposureTarget, 0.895f, 1e-5f);
  EXPECT_LT(fx.exposure, 1.f);
}

}  // namespace
}  // namespace qv::test
