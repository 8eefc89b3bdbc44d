// The depth takeover: each refusal once per device with RenderWare's globals
// untouched, the exchange in both directions, and a surface RenderWare could
// not be given back kept alive while it still names it.
#include <cwchar>
#include <string>

#include "postfx/postfx_hooks_fixture.h"

namespace qv::test {
namespace {

// The two words lie on different 4 KB pages, 0xC97000 and 0xC98000, so a test can write-protect
// one and leave the other writable.
constexpr uint32_t kSurface = 0xC97C2C, kCompanion = 0xC9808C;
constexpr uint32_t kRwSurface = 0x0BADD00D;

// Maps both pages and seeds the words with values a takeover would change. The companion starts at
// 7 because a successful takeover writes 0 there, so 7 afterwards proves that nothing was written.
struct Depth : PostFxHooksFixture {
  Depth() {
    sim.Map(0xC97000, 0x2000);
    sim.PokeValue(kSurface, kRwSurface);
    sim.PokeValue(kCompanion, uint32_t{7});
    fx.options.depthEnabled = true;
  }
  void Frame() { fx.TakeOverDepth(kHookDevice); }
  void ExpectGlobalsUntouched() {
    EXPECT_EQ(sim.PeekValue<uint32_t>(kSurface), kRwSurface);
    EXPECT_EQ(sim.PeekValue<uint32_t>(kCompanion), 7u);
  }
  // Two frames, a Reset and a frame: refused once per device.
  void ExpectRefusedOncePerDevice(const std::string& reason, const std::string& line) {
    Frame();
    // The second frame on the same device has to stay silent: the line count below is still 1,
    // while the reason remains readable.
    Frame();
    EXPECT_EQ(fx.depthReason, reason);
    EXPECT_EQ(sink.Count(line), 1);
    // Plays the part of the Reset. It forgets the refusal, so the next frame tries again and logs
    // a second time. The count adds up over the whole test, so each call of this helper needs a
    // line of its own.
    fx.ReleaseDeviceObjects();
    Frame();
    EXPECT_EQ(sink.Count(line), 2) << "tried again after the Reset";
    EXPECT_FALSE(fx.depthActive);
    EXPECT_EQ(device.LiveTextures(), 0);
    ExpectGlobalsUntouched();
  }
};

TEST_F(Depth, AnotherGraphicsModIsLeftTheDepthBuffer) {
  os.modules["enbseries.asi"] = {0x61000000, 0x100000};
  ExpectRefusedOncePerDevice("another graphics mod owns the device and its depth buffer",
                             "PostFX: NOT taking over scene depth - ENBSeries is loaded and manages the depth buffer "
                             "itself. Use its SSAO, or remove it and set postfx_depth=1 to use ours; both at once "
                             "breaks the picture.");
  // The module check comes before any device query, so a refusal here leaves no trace in the
  // recorded calls.
  EXPECT_TRUE(hookDevice.calls.empty()) << "the device is not even asked";
}

// The folder must match as a whole and without regard to case. "system32x" shares the prefix and
// is still a wrapper, and SysWOW64 counts only beside the real system folder, not under C:\Games.
TEST_F(Depth, ADirect3DLibraryOutsideTheSystemFolderIsAWrapper) {
  os.systemFolder = "C:\\windows\\system32";
  os.modules["d3d9.dll"] = {0x6A000000, 0x200000};
  const struct {
    const wchar_t* path;
    bool wrapper;
  } rows[] = {
      {L"C:\\Games\\GTA San Andreas\\d3d9.dll", true},
      {L"C:\\windows\\system32x\\d3d9.dll", true},
      {L"C:\\WINDOWS\\System32\\d3d9.dll", false},
      {L"c:\\windows\\system32\\D3D9.DLL", false},
      {L"C:\\Windows\\SysWOW64\\d3d9.dll", false},  // a 32-bit game on 64-bit Windows
      {L"C:\\Games\\SysWOW64\\d3d9.dll", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.path, r.path + std::wcslen(r.path)));
    // The path is keyed by the module base, which has to be the one registered for d3d9.dll above.
    ModulePaths()[0x6A000000] = r.path;
    sink.lines.clear();
    // Drops the previous row's outcome. After a takeover this also writes RenderWare's surface
    // back, which the comparison with kRwSurface at the end of the row depends on.
    fx.ReleaseDeviceObjects();
    Frame();
    EXPECT_EQ(sink.Count("a d3d9.dll wrapper is loaded"), r.wrapper ? 1 : 0);
    EXPECT_EQ(fx.depthActive, !r.wrapper);
    EXPECT_EQ(sim.PeekValue<uint32_t>(kSurface) == kRwSurface, r.wrapper);
  }
}

// The obstacles are raised one at a time, each cleared before the next. The helper ends in a
// refused state, so ReleaseDeviceObjects has to run before the next case or the takeover would not
// be tried again.
TEST_F(Depth, TheDeviceAndTheGlobalsMustAllowIt) {
  hookDevice.intz = false;
  ExpectRefusedOncePerDevice("this driver does not support INTZ depth textures",
                             "PostFX: depth capture unavailable - no INTZ support");
  EXPECT_EQ(hookDevice.intzAskedFor.front(), render::kFmtX8R8G8B8);
  hookDevice.intz = true;
  hookDevice.backBuffer.multiSampleType = 2;
  fx.ReleaseDeviceObjects();
  ExpectRefusedOncePerDevice("the backbuffer is multisampled - turn AA off to read depth",
                             "PostFX: depth capture unavailable - MSAA backbuffer");
  hookDevice.backBuffer.multiSampleType = 0;
  // The surface word stays writable here. Refusing anyway shows that both words are checked before
  // either is written; a half-done exchange would fail the globals check.
  sim.SetPageProtection(0xC98000, 0x1000, platform::kPageReadOnly);  // the companion word's page
  fx.ReleaseDeviceObjects();
  ExpectRefusedOncePerDevice("RenderWare's depth globals are not where this build expects them",
                             "PostFX: depth capture unavailable - RW globals not writable (not gta_sa.exe 1.0 US?)");
}

// A null surface counts as "not yet" and not as a refusal: no reason is stored, so the next frame
// retries without a Reset in between.
TEST_F(Depth, ANullRenderWareSurfaceIsTriedAgainNextFrameWithoutAReason) {
  sim.PokeValue(kSurface, uint32_t{0});
  Frame();
  EXPECT_FALSE(fx.depthActive);
  EXPECT_TRUE(fx.depthReason.empty());
  EXPECT_EQ(device.LiveTextures(), 0);
  sim.PokeValue(kSurface, kRwSurface);
  Frame();
  EXPECT_TRUE(fx.depthActive);
}

TEST_F(Depth, TheIntzSurfaceGoesInAndRenderWaresComesBack) {
  Frame();
  ASSERT_TRUE(fx.depthActive);
  ASSERT_NE(fx.intzSurface, 0u);
  const FakePostFxDevice::Texture& t = device.textures.at(fx.intzTexture);
  EXPECT_EQ(t.format, render::kFmtIntz);
  EXPECT_EQ(t.usage, render::kUsageDepthStencil);
  EXPECT_EQ(t.pool, render::kPoolDefault);
  EXPECT_EQ(t.width, 1280u);
  EXPECT_EQ(t.height, 720u);
  EXPECT_EQ(sim.PeekValue<uint32_t>(kSurface), static_cast<uint32_t>(fx.intzSurface));
  // The companion word is cleared along with the exchange. It is not saved: after the release
  // below it still reads 0, not the 7 it started with.
  EXPECT_EQ(sim.PeekValue<uint32_t>(kCompanion), 0u);
  EXPECT_EQ(fx.rwDepthSurface, kRwSurface);
  EXPECT_EQ(sink.Count("PostFX: scene depth is now readable - INTZ 1280x720 handed to RenderWare (was "), 1);
  Frame();  // active: nothing more
  EXPECT_EQ(device.LiveTextures(), 1);

  // Direct3D 9 fails a Reset while default-pool resources are alive, so the release has to give
  // back both the texture and its surface after RenderWare's own pointer is in place again.
  fx.ReleaseDeviceObjects();
  EXPECT_EQ(sim.PeekValue<uint32_t>(kSurface), kRwSurface);
  EXPECT_EQ(sim.PeekValue<uint32_t>(kCompanion), 0u);
  EXPECT_FALSE(fx.depthActive);
  EXPECT_EQ(device.LiveTextures(), 0);
  EXPECT_EQ(device.live.size(), 0u) << "surface and texture released";
  Frame();
  EXPECT_TRUE(fx.depthActive) << "taken again after the Reset";
}

TEST_F(Depth, TextureAndSurfaceFailuresLeaveRenderWareAlone) {
  device.refusedFormats = {render::kFmtIntz};
  Frame();
  EXPECT_EQ(fx.depthReason, "the INTZ depth texture could not be created");
  EXPECT_EQ(sink.Count("PostFX: depth capture unavailable - CreateTexture(INTZ) failed"), 1);
  device.refusedFormats.clear();
  device.failSurface = true;
  // A failed creation is remembered like any other refusal, so the second failure is only reached
  // after a release.
  fx.ReleaseDeviceObjects();
  Frame();
  EXPECT_EQ(fx.depthReason, "the INTZ texture has no usable surface");
  // The texture was created before its surface failed, so it has to be released on this path too.
  EXPECT_EQ(device.LiveTextures(), 0);
  ExpectGlobalsUntouched();
}

TEST_F(Depth, ASurfaceRenderWareStillHoldsIsKeptUntilItLetsGo) {
  Frame();
  ASSERT_TRUE(fx.depthActive);
  // Copied before the release, so that the checks below follow these two objects whatever happens
  // to the fields.
  const render::GpuObject surface = fx.intzSurface, texture = fx.intzTexture;
  sim.SetPageProtection(0xC97000, 0x1000, platform::kPageReadOnly);  // the write-back cannot happen
  fx.ReleaseDeviceObjects();
  EXPECT_FALSE(fx.depthActive);
  EXPECT_EQ(sim.PeekValue<uint32_t>(kSurface), static_cast<uint32_t>(surface));
  EXPECT_EQ(device.live.count(surface), 1u) << "RenderWare may still draw into it";
  EXPECT_EQ(device.live.count(texture), 1u);
  EXPECT_EQ(sink.Count("PostFX: RenderWare's depth surface could not be written back - the INTZ surface is kept"), 1);
  Frame();  // still named: kept
  EXPECT_EQ(device.live.count(surface), 1u);
  sim.SetPageProtection(0xC97000, 0x1000, platform::kPageReadWrite);
  sim.PokeValue(kSurface, uint32_t{0x0CAFE000});  // RenderWare moved on
  // The kept pair is looked at again on a later frame. The global now names another surface, so
  // both objects can go, and they go exactly once.
  Frame();
  EXPECT_EQ(device.live.count(surface), 0u);
  EXPECT_EQ(device.live.count(texture), 0u);
  EXPECT_EQ(device.doubleReleases, 0);
}

}  // namespace
}  // namespace qv::test
