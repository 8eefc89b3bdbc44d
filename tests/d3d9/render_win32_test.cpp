// Device cases on the real d3d9.dll (32-bit Windows, under Xvfb with a
// software rasteriser): the hooks as the game meets them. One program; later
// graphics owners add their cases here.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "core/settings/config.h"
#include "core/watchdog/watchdog_present_feed.h"
#include "platform/os_env.h"
#include "render/d3d9/d3d_hook.h"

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

TEST(RenderWin32, Direct3DCreate9IsArmedOnTheLoadedD3d9) {
  ASSERT_NE(LoadLibraryA("d3d9.dll"), nullptr);
  EXPECT_TRUE(D3DHook::Instance().HookDirect3DCreate9());
}

TEST(RenderWin32, CreateDeviceIsHookedAndVsyncOffIsReadBackAsImmediate) {
  core::Config::Instance().Set("vsync", "off");
  auto create9 = reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(
      GetProcAddress(GetModuleHandleA("d3d9.dll"), "Direct3DCreate9"));
  ASSERT_NE(create9, nullptr);
  gD3d = create9(D3D_SDK_VERSION);
  ASSERT_NE(gD3d, nullptr);
  gWindow = MakeWindow(640, 480);
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = gWindow;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  ASSERT_EQ(gD3d->CreateDevice(0, D3DDEVTYPE_HAL, gWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &gDevice), D3D_OK);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(gDevice->GetSwapChain(0, &chain), D3D_OK);
  D3DPRESENT_PARAMETERS now{};
  chain->GetPresentParameters(&now);
  chain->Release();
  EXPECT_EQ(now.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));
  EXPECT_TRUE(D3DHook::Instance().Installed());
}

TEST(RenderWin32, PresentRunsOurDetourAndBindsTheDevice) {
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

TEST(RenderWin32, AReleaseRowHoldingADefaultPoolTextureLetsTheRealResetSucceed) {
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

TEST(RenderWin32, WindowRepairsWorkOnARealWindow) {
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

TEST(RenderWin32, ShutdownTakesTheHooksOut) {
  D3DHook::Instance().RemoveHooks();
  EXPECT_FALSE(D3DHook::Instance().Installed());
  const uint32_t before = core::GetPresentFeed().presentCount.load();
  EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(core::GetPresentFeed().presentCount.load(), before);
  gDevice->Release();
  gD3d->Release();
  DestroyWindow(gWindow);
}

}  // namespace
}  // namespace qv::test
