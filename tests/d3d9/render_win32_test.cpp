// Device cases on the real d3d9.dll (32-bit Windows, under Xvfb with a
// software rasteriser): the hooks as the game meets them. One program; later
// graphics owners add their cases here.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/config.h"
#include "core/watchdog/watchdog_present_feed.h"
#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"
#include "platform/os_env.h"
#include "render/d3d9/d3d_hook.h"
#include "render/d3d9/rec_indicator.h"
#include "render/loadscreen_art/loadscreen_art.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_generators.h"
#include "render/postfx/postfx_hook_device.h"
#include "render/postfx/postfx_shaders.h"
#include "render/postfx/shader_compiler.h"

// RenderWare's device globals (0xC97000-0xC98FFF) as the game's own image
// holds them: this section, after this program's code and data (the program
// is based at 0x500000), spans them from the loader's first step on, so
// nothing Wine or the emulator maps before the program's first code can take
// that page.
__attribute__((section(".gta"))) char gGameRange[0xD00000 - 0x400000];

namespace qv::test {
namespace {

using render::D3DHook;

IDirect3DTexture9* gDefaultPoolTexture = nullptr;
int gReleases = 0;

void NoDevice(uintptr_t) {}
void ReleaseTexture() {
  ++gReleases;
  if (gDefaultPoolTexture != nullptr) gDefaultPoolTexture->Release();
  gDefaultPoolTexture = nullptr;
}
void NoRelease() {}
bool Yes() { return true; }
bool No() { return false; }

const render::PresentRows kRows{
    {0, "prepare", &NoDevice},
    {{1, "c1", &NoDevice}, {2, "c2", &NoDevice}, {3, "c3", &NoDevice}, {4, "c4", &NoDevice}, {5, "c5", &NoDevice},
     {6, "indicator", &render::DrawRecIndicatorRow}},
    {{1, "texture", &ReleaseTexture}, {2, "r2", &NoRelease}, {3, "r3", &NoRelease}, {4, "r4", &NoRelease},
     {5, "r5", &render::ReleaseRecIndicatorRow}, {6, "r6", &NoRelease}, {7, "r7", &NoRelease}},
    {&NoDevice, &Yes, &NoRelease, &NoRelease},
    &No};

HWND gWindow = nullptr;
IDirect3D9* gD3d = nullptr;
IDirect3DDevice9* gDevice = nullptr;

HWND MakeWindow(int w, int h) {
  return CreateWindowExA(0, "STATIC", "qv render test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// The back buffer's pixels, each as 0xRRGGBB.
struct BackBufferPixels {
  std::vector<uint32_t> rgb;
  UINT width = 0, height = 0;
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x] & 0xFFFFFFu; }
};

bool ReadBackBuffer(IDirect3DDevice9* device, BackBufferPixels* out) {
  IDirect3DSurface9* back = nullptr;
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return false;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  bool ok = (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8) &&
            device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                nullptr) == D3D_OK;
  if (ok) ok = device->GetRenderTargetData(back, copy) == D3D_OK;
  D3DLOCKED_RECT lr{};
  if (ok) ok = copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK;
  if (ok) {
    out->width = desc.Width;
    out->height = desc.Height;
    out->rgb.resize(static_cast<size_t>(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      std::memcpy(&out->rgb[static_cast<size_t>(y) * desc.Width], static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch,
                  desc.Width * 4u);
    }
    copy->UnlockRect();
  }
  if (copy != nullptr) copy->Release();
  back->Release();
  return ok;
}

// src over dst with the source alpha, per channel.
uint32_t Over(uint32_t argb, uint32_t dst) {
  const float a = static_cast<float>(argb >> 24) / 255.f;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const float s = static_cast<float>((argb >> shift) & 0xFF), d = static_cast<float>((dst >> shift) & 0xFF);
    out |= static_cast<uint32_t>(std::lround(s * a + d * (1.f - a))) << shift;
  }
  return out;
}

void ExpectNear(uint32_t got, uint32_t want, int tolerance, const char* where) {
  for (int shift = 0; shift <= 16; shift += 8) {
    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), tolerance)
        << where << ": got 0x" << std::hex << got << " want 0x" << want;
  }
}

// An export as a function pointer of the given type.
template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using Create9Fn = IDirect3D9*(WINAPI*)(UINT);

// A HAL device on `window` through the (hooked) Direct3DCreate9 and CreateDevice.
IDirect3DDevice9* MakeDevice(IDirect3D9** d3d, HWND window, UINT interval) {
  auto create9 = Export<Create9Fn>(GetModuleHandleA("d3d9.dll"), "Direct3DCreate9");
  if (create9 == nullptr) return nullptr;
  *d3d = create9(D3D_SDK_VERSION);
  if (*d3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.PresentationInterval = interval;
  IDirect3DDevice9* device = nullptr;
  (*d3d)->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}

// The device, its window and the hooks are let go of when the program's cases
// are over: a device still open at exit leaves Wine's command-stream thread to
// be killed by the process's end, which the emulated tier's Wine does not
// survive at this program's image base (docs/ARCHITECTURE.md, the emulated way).
class DeviceRelease : public ::testing::Environment {
 public:
  void TearDown() override {
    D3DHook::Instance().RemoveHooks();
    if (gDevice != nullptr) gDevice->Release();
    if (gD3d != nullptr) gD3d->Release();
    if (gWindow != nullptr) DestroyWindow(gWindow);
    gDevice = nullptr;
    gD3d = nullptr;
    gWindow = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const kDeviceRelease = ::testing::AddGlobalTestEnvironment(new DeviceRelease);

// Every case starts from the game's device as the game makes it: d3d9 loaded,
// Direct3DCreate9 hooked, a window and a HAL device made through the hooked
// CreateDevice, the Present and Reset hooks in and the rows published. What a
// case before took down is made again, so each case runs alone or in any order.
class RenderWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's own memory: an overlay case before may have left its simulated game bound.
    platform::BindMem(nullptr);
    ASSERT_NE(LoadLibraryA("d3d9.dll"), nullptr);
    D3DHook& hook = D3DHook::Instance();
    ASSERT_TRUE(hook.HookDirect3DCreate9());
    if (gWindow == nullptr) gWindow = MakeWindow(640, 480);
    if (gDevice == nullptr) gDevice = MakeDevice(&gD3d, gWindow, D3DPRESENT_INTERVAL_DEFAULT);
    ASSERT_NE(gDevice, nullptr);
    ASSERT_TRUE(hook.Install(kRows));
  }
};

TEST_F(RenderWin32, Direct3DCreate9IsArmedOnTheLoadedD3d9) {
  EXPECT_TRUE(D3DHook::Instance().Direct3DCreate9Armed());
  const auto* entry = reinterpret_cast<const uint8_t*>(GetProcAddress(GetModuleHandleA("d3d9.dll"), "Direct3DCreate9"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry[0], 0xE9) << "the export jumps to our detour";
}

TEST_F(RenderWin32, CreateDeviceIsHookedAndVsyncOffIsReadBackAsImmediate) {
  core::Config::Instance().Set("vsync", "off");
  IDirect3D9* d3d = nullptr;
  const HWND window = MakeWindow(320, 240);
  IDirect3DDevice9* device = MakeDevice(&d3d, window, D3DPRESENT_INTERVAL_ONE);
  core::Config::Instance().Set("vsync", "auto");
  ASSERT_NE(device, nullptr);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
  D3DPRESENT_PARAMETERS now{};
  chain->GetPresentParameters(&now);
  chain->Release();
  EXPECT_EQ(now.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));
  EXPECT_TRUE(D3DHook::Instance().Installed());
  device->Release();
  d3d->Release();
  DestroyWindow(window);
}

TEST_F(RenderWin32, PresentRunsOurDetourAndBindsTheDevice) {
  ASSERT_NE(gDevice, nullptr);
  D3DHook::Instance().Install(kRows);
  const uint32_t before = core::GetPresentFeed().presentCount.load();
  for (int i = 0; i < 3; ++i) {
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(10, 20, 30), 1.f, 0);
    EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  EXPECT_EQ(core::GetPresentFeed().presentCount.load(), before + 3);
  EXPECT_EQ(D3DHook::Instance().CurrentDevice(), reinterpret_cast<uintptr_t>(gDevice));
}

TEST_F(RenderWin32, AReleaseRowHoldingADefaultPoolTextureLetsTheRealResetSucceed) {
  ASSERT_NE(gDevice, nullptr);
  ASSERT_EQ(gDevice->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                   &gDefaultPoolTexture, nullptr),
            D3D_OK);
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = gWindow;
  pp.BackBufferWidth = 800;
  pp.BackBufferHeight = 600;
  const int releases = gReleases;
  EXPECT_EQ(gDevice->Reset(&pp), D3D_OK);
  EXPECT_EQ(gReleases, releases + 1);
  EXPECT_EQ(D3DHook::Instance().BackBuffer().width.load(), 800u);
}

// The server's base grade over a real frame, then the release before a real
// Reset (with a DEFAULT-pool target of post-processing's held) and the rebuild.
TEST_F(RenderWin32, TheBaseGradeIsDrawnAndRebuiltAfterAReset) {
  ASSERT_NE(gDevice, nullptr);
  render::PostFX& fx = render::PostFX::Instance();
  const uintptr_t device = reinterpret_cast<uintptr_t>(gDevice);
  constexpr uint32_t kFrame = 0xC86428;  // 200, 100, 40
  auto grade = [&](float r, float g, float b, float brightness, float vignette) {
    fx.serverEnabled = true;
    fx.tint[0] = r;
    fx.tint[1] = g;
    fx.tint[2] = b;
    fx.brightness = brightness;
    fx.vignette = vignette;
    BackBufferPixels px;
    EXPECT_EQ(gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | kFrame, 1.f, 0), D3D_OK);
    EXPECT_EQ(gDevice->BeginScene(), D3D_OK);
    fx.Apply(device);
    gDevice->EndScene();
    EXPECT_TRUE(ReadBackBuffer(gDevice, &px));
    return px;
  };
  BackBufferPixels px = grade(1, 0.5f, 0.5f, 0, 0);
  ASSERT_FALSE(px.rgb.empty());
  const int cx = static_cast<int>(px.width / 2), cy = static_cast<int>(px.height / 2);
  ExpectNear(px.At(cx, cy), 0xC83214u, 2, "tint halves green and blue");
  px = grade(1, 1, 1, -0.25f, 0);
  ExpectNear(px.At(cx, cy), 0x964B1Eu, 2, "brightness -0.25 darkens by a quarter");
  px = grade(1, 1, 1, 0.25f, 0);
  ExpectNear(px.At(cx, cy), 0xFFA468u, 2, "brightness +0.25 adds 64");
  // One vignette, the server's 0.6 over the preset's 0.42: a corner keeps 40%.
  fx.presetEnabled = true;
  fx.presetIndex = 2;
  px = grade(1, 1, 1, 0, 0.6f);
  ExpectNear(px.At(cx, cy), kFrame, 2, "the vignette leaves the centre");
  ExpectNear(px.At(0, 0), 0x502810u, 4, "the vignette darkens a corner once");
  fx.presetEnabled = false;

  ASSERT_TRUE(fx.EnsureCaptureTexture(device, px.width, px.height, D3DFMT_X8R8G8B8));  // DEFAULT pool
  fx.lastDevice = device;
  fx.ReleaseDeviceObjects();
  EXPECT_EQ(fx.vignetteTexture, 0u);
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = gWindow;
  pp.BackBufferWidth = px.width;
  pp.BackBufferHeight = px.height;
  ASSERT_EQ(gDevice->Reset(&pp), D3D_OK);
  px = grade(1, 1, 1, 0, 0.6f);
  EXPECT_NE(fx.vignetteTexture, 0u);
  ExpectNear(px.At(0, 0), 0x502810u, 4, "the vignette after the Reset");
  fx.serverEnabled = false;
  fx.ReleaseDeviceObjects();
}

// A preset over a real frame: the capture before BeginScene, the chain inside
// it. A uniform grey below the bloom threshold leaves the colour table's
// answer alone at the centre; then the chain's targets go before a real Reset
// and the next frame builds them again.
TEST_F(RenderWin32, ThePresetChainGradesARealFrameAndSurvivesAReset) {
  ASSERT_NE(gDevice, nullptr);
  render::PostFX& fx = render::PostFX::Instance();
  const uintptr_t device = reinterpret_cast<uintptr_t>(gDevice);
  fx.serverEnabled = false;
  fx.presetEnabled = true;
  fx.intensity = 1.f;
  fx.lutDirty = true;
  constexpr uint32_t kGrey = 0x888888;  // 136 = 8/15 of 255: a grid point of the table
  auto frame = [&](int preset, int quality) {
    fx.presetIndex = preset;
    fx.quality = quality;
    fx.lutDirty = true;
    BackBufferPixels px;
    EXPECT_EQ(gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | kGrey, 1.f, 0), D3D_OK);
    fx.PrepareFrame(device);
    EXPECT_EQ(gDevice->BeginScene(), D3D_OK);
    fx.RenderAtPresent(device);
    gDevice->EndScene();
    EXPECT_TRUE(ReadBackBuffer(gDevice, &px));
    return px;
  };
  BackBufferPixels px = frame(1, 0);  // natural at Low
  ASSERT_FALSE(px.rgb.empty());
  EXPECT_FALSE(fx.presetsDisabled) << fx.presetsDisabledReason;
  EXPECT_TRUE(fx.frame.captured);
  EXPECT_TRUE(fx.frame.bloomCaptured);
  EXPECT_NE(fx.gradeVariants[render::kGradeBloom], 0u);
  std::vector<uint32_t> lut(render::kLutWidth * render::kLutHeight);
  render::BuildColourLutTexels(render::PostFX::kPresets[1].params, 1.f, fx.exposure, lut.data());
  const uint32_t want = lut[8 * render::kLutWidth + 16 * 8 + 8] & 0xFFFFFFu;
  ExpectNear(px.At(static_cast<int>(px.width / 2), static_cast<int>(px.height / 2)), want, 2, "natural over grey");
  // Everything at once draws without switching the presets off.
  px = frame(5, 3);
  EXPECT_FALSE(fx.presetsDisabled) << fx.presetsDisabledReason;
  EXPECT_NE(fx.gradeVariants[15], 0u);

  fx.lastDevice = device;
  fx.ReleaseDeviceObjects();
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = gWindow;
  pp.BackBufferWidth = px.width;
  pp.BackBufferHeight = px.height;
  ASSERT_EQ(gDevice->Reset(&pp), D3D_OK);
  px = frame(1, 0);
  EXPECT_TRUE(fx.frame.captured);
  EXPECT_NE(fx.captureTexture, 0u);
  fx.presetEnabled = false;
  fx.ReleaseDeviceObjects();
}

// Every post-processing program compiles for ps_3_0 with the system's
// compiler and makes a shader; whether its ps_2_0 form fits that profile's
// slots is printed (such a device refuses the programs that do not).
TEST_F(RenderWin32, EveryPostProcessingProgramCompilesForPs30) {
  ASSERT_NE(gDevice, nullptr);
  const uintptr_t compiler = render::FindShaderCompiler();
  ASSERT_NE(compiler, 0u) << "no d3dcompiler in the system folder";
  struct Build {
    std::string label;
    const render::ShaderProgram* program;
    render::ShaderMacro macros[render::kMaxMacros];
  };
  std::vector<Build> builds;
  for (uint32_t bits = 0; bits < render::kGradeVariants; ++bits) {
    Build b{"qv_grade/" + std::to_string(bits), &render::kGradeProgram, {}};
    render::GradeVariantMacros(bits, b.macros);
    builds.push_back(b);
  }
  builds.push_back({"qv_bright", &render::kBrightProgram, {{nullptr, nullptr}}});
  builds.push_back({"qv_blur", &render::kBlurProgram, {{nullptr, nullptr}}});
  for (int samples : {8, 16}) {
    Build b{"qv_rays/" + std::to_string(samples), &render::kRaysProgram, {}};
    render::RaysMacros(samples, b.macros);
    builds.push_back(b);
  }
  builds.push_back({"qv_ssao", &render::kSsaoProgram, {{nullptr, nullptr}}});
  builds.push_back({"qv_dof", &render::kDofProgram, {{nullptr, nullptr}}});
  ASSERT_EQ(builds.size(), 22u);
  for (const Build& b : builds) {
    std::vector<uint32_t> tokens;
    std::string error;
    ASSERT_TRUE(render::CompileShaderTokens(compiler, *b.program, b.macros, render::kPs30Target, &tokens, &error))
        << b.label << ": " << error;
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(gDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(tokens.data()), &shader), D3D_OK) << b.label;
    if (shader != nullptr) shader->Release();
    // ps_2_0 is used only where the program's counted slots fit it.
    std::vector<uint32_t> ps20;
    render::ShaderSlots slots;
    const bool compiled20 = render::CompileShaderTokens(compiler, *b.program, b.macros, render::kPs20Target, &ps20, &error);
    const bool counted = compiled20 && render::CountShaderSlots(ps20.data(), ps20.size(), &slots);
    std::printf("%-14s ps_2_0: %s, %3d arithmetic (%3d copies), %2d texture slots\n", b.label.c_str(),
                !counted ? "refused" : slots.FitsPs20() ? "fits" : "too long", slots.arithmetic, slots.moves,
                slots.texture);
  }
}

// RenderWare's depth words at their real address, inside this program's own image.
uint32_t RwWord(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(uintptr_t{address}); }
void SetRwWord(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(uintptr_t{address}) = value;
}

// The scene depth handed to RenderWare on the real device: INTZ offered by
// the driver, RenderWare's globals at their real address (in this program's
// image, as in the game's), the swap, and RenderWare's surface back from the
// release row before a real Reset.
TEST_F(RenderWin32, AnIntzDepthTextureIsSwappedIntoRenderWareAndBackBeforeAReset) {
  ASSERT_NE(gDevice, nullptr);
  const uintptr_t device = reinterpret_cast<uintptr_t>(gDevice);
  const uintptr_t range = reinterpret_cast<uintptr_t>(gGameRange);
  ASSERT_TRUE(range <= 0xC97000 && 0xC99000 <= range + sizeof gGameRange)
      << "this program's image does not hold RenderWare's globals: its game range lies at 0x" << std::hex << range
      << " (code grown past 0xC97000, or the image not loaded at its base)";
  constexpr uint32_t kSurfaceSlot = 0xC97C2C, kCompanion = 0xC9808C;
  D3DSURFACE_DESC bb{};
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(gDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  back->GetDesc(&bb);
  back->Release();
  IDirect3DSurface9* rwDepth = nullptr;
  ASSERT_EQ(gDevice->CreateDepthStencilSurface(bb.Width, bb.Height, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                               &rwDepth, nullptr),
            D3D_OK);
  const uint32_t rw = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rwDepth));
  SetRwWord(kSurfaceSlot, rw);
  SetRwWord(kCompanion, 5);

  EXPECT_TRUE(render::SystemPostFxHookDevice().SupportsIntz(device, bb.Format));
  render::PostFX& fx = render::PostFX::Instance();
  fx.options.depthEnabled = true;
  fx.depthReason.clear();
  fx.TakeOverDepth(device);
  ASSERT_TRUE(fx.depthActive) << fx.depthReason;
  EXPECT_EQ(RwWord(kSurfaceSlot), static_cast<uint32_t>(fx.intzSurface));
  EXPECT_EQ(RwWord(kCompanion), 0u);
  auto* intz = reinterpret_cast<IDirect3DSurface9*>(fx.intzSurface);
  D3DSURFACE_DESC d{};
  ASSERT_EQ(intz->GetDesc(&d), D3D_OK);
  EXPECT_EQ(static_cast<uint32_t>(d.Format), render::kFmtIntz);
  EXPECT_EQ(d.Width, bb.Width);
  IDirect3DSurface9* previous = nullptr;
  gDevice->GetDepthStencilSurface(&previous);
  EXPECT_EQ(gDevice->SetDepthStencilSurface(intz), D3D_OK) << "usable as the scene's depth";
  gDevice->SetDepthStencilSurface(previous);
  if (previous != nullptr) previous->Release();

  fx.lastDevice = device;
  fx.ReleaseDeviceObjects();
  EXPECT_FALSE(fx.depthActive);
  EXPECT_EQ(RwWord(kSurfaceSlot), rw);
  EXPECT_EQ(RwWord(kCompanion), 0u);
  rwDepth->Release();
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = gWindow;
  pp.BackBufferWidth = bb.Width;
  pp.BackBufferHeight = bb.Height;
  EXPECT_EQ(gDevice->Reset(&pp), D3D_OK) << "nothing of ours is left in the DEFAULT pool";
  fx.options.depthEnabled = false;
  SetRwWord(kSurfaceSlot, 0);
}

// The readable walk and the region query on this program's own image: the
// header is read-only, code readable and not writable, data writable (Wine
// may report it in a copy-on-write form, which counts as writable).
int gWritableWord = 1;
TEST_F(RenderWin32, TheReadableWalkOnThisProgramsOwnImagePages) {
  const uint32_t image = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
  const uint32_t code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&MakeWindow));
  const uint32_t data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&gWritableWord));
  platform::MemRegion r;
  ASSERT_TRUE(platform::Mem().QueryRegion(data, &r));
  EXPECT_EQ(r.state, platform::kMemCommit);
  EXPECT_NE(r.protect & platform::kWriteMaskAny, 0u) << std::hex << r.protect;
  EXPECT_TRUE(platform::RangePasses(image, 64, platform::kReadMaskAny));
  EXPECT_FALSE(platform::RangePasses(image, 64, platform::kWriteMaskAny));
  EXPECT_TRUE(platform::RangePasses(code, 32, platform::kReadMaskAny));
  EXPECT_FALSE(platform::RangePasses(code, 32, platform::kWriteMaskAny));
  EXPECT_TRUE(platform::RangePasses(data, 4, platform::kWriteMaskAny));
  EXPECT_TRUE(platform::RangePasses(image, code - image + 32, platform::kReadMaskAny)) << "header to code, across regions";
}

TEST_F(RenderWin32, WindowRepairsWorkOnARealWindow) {
  platform::WindowSystem& win = platform::Os().Windows();
  const platform::WindowHandle w = win.Create("STATIC", "Grand theft auto San Andreas", 0x10CF0000u, 50, 50, 400, 300);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(win.Find(nullptr, "Grand theft auto San Andreas"), w);
  EXPECT_TRUE(win.SetStyle(w, platform::kGwlStyle, 0x90000000u));
  EXPECT_TRUE(win.SetPosition(w, 0, 0, 320, 200, platform::kSwpFrameChanged | platform::kSwpShowWindow));
  platform::WindowRect r;
  ASSERT_TRUE(win.ClientRect(w, &r));
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 200);
  EXPECT_EQ(win.Style(w, platform::kGwlStyle) & 0x80C40000u, 0x80000000u);
  EXPECT_TRUE(win.Destroy(w));
  EXPECT_FALSE(win.Exists(w));
}

TEST_F(RenderWin32, IndicatorPixelsMatchTheCpuReference) {
  ASSERT_NE(gDevice, nullptr);
  D3DHook& hook = D3DHook::Instance();
  const uintptr_t device = reinterpret_cast<uintptr_t>(gDevice);
  constexpr D3DCOLOR kGrey = D3DCOLOR_XRGB(128, 128, 128);
  hook.ResetIndicator();
  // Fade in on the real clock; the last pass draws at full alpha.
  for (int i = 0; i < 1000 && hook.Indicator().alpha < 1.f; ++i) {
    ASSERT_EQ(gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kGrey, 1.f, 0), D3D_OK);
    ASSERT_EQ(gDevice->BeginScene(), D3D_OK);
    hook.DrawRecIndicator(device, true);
    gDevice->EndScene();
    Sleep(10);
  }
  ASSERT_EQ(hook.Indicator().alpha, 1.f);
  const render::RecIndicatorState s = hook.Indicator();
  const float pulse = ((0.5f - 0.5f * std::cos(2.f * 3.14159265f * s.phase)) * 0.55f + 0.45f) * s.alpha;
  D3DVIEWPORT9 vp{};
  ASSERT_EQ(gDevice->GetViewport(&vp), D3D_OK);
  render::IndicatorDisc discs[render::kIndicatorDiscs];
  ASSERT_TRUE(render::IndicatorDiscs(pulse, vp.Width, vp.Height, discs));
  BackBufferPixels px;
  ASSERT_TRUE(ReadBackBuffer(gDevice, &px));

  const render::IndicatorDisc& shadow = discs[0];
  const render::IndicatorDisc& dot = discs[1];
  const int cx = static_cast<int>(dot.x), cy = static_cast<int>(dot.y);
  const int inDot = static_cast<int>(0.7f * dot.radius);          // clear of the highlight
  const int inShadow = static_cast<int>(0.5f * (dot.radius + shadow.radius));
  const int outside = static_cast<int>(shadow.radius) + 2;
  ASSERT_LT(cx + outside, static_cast<int>(px.width));
  const uint32_t grey = 0x808080u;
  ExpectNear(px.At(cx + inDot, cy), Over(dot.colour, Over(shadow.colour, grey)), 3, "dot");
  ExpectNear(px.At(cx + inShadow, cy), Over(shadow.colour, grey), 3, "shadow ring");
  ExpectNear(px.At(cx + outside, cy), grey, 0, "outside");
  ExpectNear(px.At(10, static_cast<int>(px.height) - 10), grey, 0, "far corner");
  hook.ResetIndicator();
}

using ForeignHookFn = BOOL (*)(void*);
using ForeignSwallowFn = void (*)(BOOL);
using ForeignCallsFn = LONG (*)();

// Another overlay hooks Present over us and its trampoline chains into our
// old jump; while it swallows the frames, the watchdog sees a game that runs
// but never reaches our detour, and takes the entry back.
TEST_F(RenderWin32, TakingPresentBackFromAChainingOverlayRunsOurDetourAndPresentOncePerFrame) {
  ASSERT_NE(gDevice, nullptr);
  D3DHook& hook = D3DHook::Instance();
  ASSERT_TRUE(hook.Installed());
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::string dll(path, n);
  dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "qv_foreign_overlay.dll";
  HMODULE foreign = LoadLibraryA(dll.c_str());
  ASSERT_NE(foreign, nullptr) << dll;
  auto hookPresent = Export<ForeignHookFn>(foreign, "ForeignHookPresent");
  auto swallow = Export<ForeignSwallowFn>(foreign, "ForeignSwallow");
  auto foreignCalls = Export<ForeignCallsFn>(foreign, "ForeignCalls");
  ASSERT_TRUE(hookPresent != nullptr && swallow != nullptr && foreignCalls != nullptr);

  auto* entry = reinterpret_cast<uint8_t*>(hook.PresentTarget());
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(hookPresent(entry));
  uint8_t foreignJump[5];
  std::memcpy(foreignJump, entry, 5);

  // Chained: every frame passes the other overlay, then us.
  core::PresentFeed& feed = core::GetPresentFeed();
  uint32_t count = feed.presentCount.load();
  EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(feed.presentCount.load(), count + 1);

  swallow(TRUE);
  bool takenBack = false;
  for (int frame = 0; frame < 2000 && !takenBack; ++frame) {  // the stall needs >= 1.5 s and 120 frames
    gDevice->Present(nullptr, nullptr, nullptr, nullptr);
    hook.PokeIfNotPresenting();
    takenBack = std::memcmp(entry, foreignJump, 5) != 0;
    if (!takenBack) Sleep(5);
  }
  swallow(FALSE);
  ASSERT_TRUE(takenBack);
  ASSERT_EQ(entry[0], 0xE9);

  const LONG foreignBefore = foreignCalls();
  count = feed.presentCount.load();
  const uint64_t realBefore = feed.inPresentSamples.load();
  for (int i = 0; i < 5; ++i) {
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(1, 2, 3), 1.f, 0);
    EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  EXPECT_EQ(feed.presentCount.load(), count + 5);        // our detour once a frame
  EXPECT_EQ(feed.inPresentSamples.load(), realBefore + 5);  // the real Present once a frame
  EXPECT_EQ(foreignCalls(), foreignBefore);               // the other overlay is off the path
}

TEST_F(RenderWin32, ShutdownTakesTheHooksOut) {
  D3DHook::Instance().RemoveHooks();
  EXPECT_FALSE(D3DHook::Instance().Installed());
  const uint32_t before = core::GetPresentFeed().presentCount.load();
  EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(core::GetPresentFeed().presentCount.load(), before);
}

// No game device seen yet: Install takes the table from a throwaway NULLREF
// device of the loaded d3d9.dll, which is the same code the game's device runs.
TEST_F(RenderWin32, WithoutAGameDeviceInstallHooksThroughANullRefDevice) {
  ASSERT_NE(gDevice, nullptr);
  D3DHook& hook = D3DHook::Instance();
  hook.RemoveHooks();
  ASSERT_FALSE(hook.Installed());
  ASSERT_TRUE(hook.Install(kRows));
  EXPECT_TRUE(hook.Installed());
  void** table = *reinterpret_cast<void***>(gDevice);
  EXPECT_EQ(hook.PresentTarget(), reinterpret_cast<uintptr_t>(table[17]));
  EXPECT_EQ(hook.ResetTarget(), reinterpret_cast<uintptr_t>(table[16]));
  const uint32_t before = core::GetPresentFeed().presentCount.load();
  EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(core::GetPresentFeed().presentCount.load(), before + 1);
  hook.RemoveHooks();
  EXPECT_FALSE(hook.Installed());
}

// The splash art: this program's own RCDATA 101 (the artwork the plug-in
// embeds) decoded into a MANAGED texture and drawn full-screen.
TEST_F(RenderWin32, SplashArtIsDecodedDrawnFadedAndKeptAcrossAReset) {
  ASSERT_NE(gDevice, nullptr);
  const uintptr_t device = reinterpret_cast<uintptr_t>(gDevice);
  render::SplashArtSource& art = render::ProductionSplashArtSource();
  const std::span<const uint8_t> png = art.Resource();
  ASSERT_FALSE(png.empty());
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(art.Decode(device, png, &w, &h));
  EXPECT_EQ(w, 1402u);
  EXPECT_EQ(h, 1122u);

  const render::SplashSettings plain = render::ClampSplashSettings(true, false, 0, 0, 0, 1);
  auto draw = [&](const render::SplashSettings& s, float fade) {
    BackBufferPixels px;
    EXPECT_EQ(gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.f, 0), D3D_OK);
    EXPECT_EQ(gDevice->BeginScene(), D3D_OK);
    art.DrawQuad(device, s, fade, 0);
    gDevice->EndScene();
    EXPECT_TRUE(ReadBackBuffer(gDevice, &px));
    return px;
  };
  // A state of the game's set before the draw is the same after it.
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  gDevice->SetFVF(D3DFVF_XYZ);
  const BackBufferPixels full = draw(plain, 1.0f);
  ASSERT_FALSE(full.rgb.empty());
  DWORD v = 0;
  gDevice->GetRenderState(D3DRS_ZENABLE, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DZB_TRUE));
  gDevice->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CW));
  gDevice->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, static_cast<DWORD>(TRUE));
  gDevice->GetFVF(&v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DFVF_XYZ));
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

  // The art covers the screen (no clear colour left) and fades from black.
  const BackBufferPixels half = draw(plain, 0.5f);
  const int ws = static_cast<int>(full.width), hs = static_cast<int>(full.height);
  const std::pair<int, int> points[] = {{0, 0}, {ws - 1, hs - 1}, {ws / 100, hs * 600 / 1122}, {ws / 2, hs / 2}};
  for (const auto& [x, y] : points) {
    EXPECT_NE(full.At(x, y), 0x00FF00u);
    const uint32_t f = full.At(x, y);
    const uint32_t want = ((f >> 16 & 0xFF) * 128 / 255) << 16 | ((f >> 8 & 0xFF) * 128 / 255) << 8 | (f & 0xFF) * 128 / 255;
    ExpectNear(half.At(x, y), want, 3, "half faded");
  }
  // The vignette blackens the corner texel's pixel.
  const render::SplashSettings vignette = render::ClampSplashSettings(true, true, 1.0f, 0, 0, 1);
  const BackBufferPixels dark = draw(vignette, 1.0f);
  EXPECT_GE(full.At(0, 0) >> 16 & 0xFF, 8u);
  EXPECT_LE(dark.At(0, 0) >> 16 & 0xFF, 2u);
  ExpectNear(dark.At(ws / 2, hs / 2), full.At(ws / 2, hs / 2), 3, "the centre stays clear");

  // MANAGED: the texture needs no release before a Reset and draws after it.
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = gWindow;
  pp.BackBufferWidth = full.width;
  pp.BackBufferHeight = full.height;
  ASSERT_EQ(gDevice->Reset(&pp), D3D_OK);
  const BackBufferPixels after = draw(plain, 1.0f);
  ExpectNear(after.At(ws / 100, hs * 600 / 1122), full.At(ws / 100, hs * 600 / 1122), 2, "after the Reset");
  art.Release();
}

}  // namespace
}  // namespace qv::test
