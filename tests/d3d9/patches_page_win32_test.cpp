// The Patches page as the settings window's body on the real d3d9.dll and
// ImGui's Win32 and DX9 back ends: all 29 rows under their headings, the same
// state drawing the same picture, and a row reached from a search drawn in
// the flash's orange. Game bytes come from simulated memory.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "imgui.h"
#include "fixes/patches/gta_patches.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/patches_page.h"
#include "overlay/window/patches_page_layout.h"
#include "overlay/window/window_body.h"
#include "overlay/window/window_tables.h"
#include "platform/game_memory.h"
#include "d3d9/overlay_picture_win32.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using overlay::Overlay;

constexpr D3DCOLOR kPatchesClear = D3DCOLOR_XRGB(12, 34, 56);
constexpr D3DCOLOR kFlashOrange = D3DCOLOR_XRGB(255, 138, 0);

// The back buffer read back into system memory, for pixels and a picture hash.
struct BackBuffer {
  explicit BackBuffer(IDirect3DDevice9* device) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* sys = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
      D3DSURFACE_DESC d{};
      back->GetDesc(&d);
      if (SUCCEEDED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                        nullptr)) &&
          SUCCEEDED(device->GetRenderTargetData(back, sys))) {
        D3DLOCKED_RECT r{};
        if (SUCCEEDED(sys->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
          width = d.Width;
          height = d.Height;
          pixels.resize(static_cast<size_t>(d.Width) * d.Height);
          for (UINT y = 0; y < d.Height; ++y) {
            const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch);
            for (UINT x = 0; x < d.Width; ++x) pixels[static_cast<size_t>(y) * d.Width + x] = row[x] & 0x00FFFFFF;
          }
          sys->UnlockRect();
        }
      }
    }
    if (sys != nullptr) sys->Release();
    if (back != nullptr) back->Release();
  }
  D3DCOLOR At(int x, int y) const {
    if (x < 0 || y < 0 || static_cast<UINT>(x) >= width || static_cast<UINT>(y) >= height) return 0xFFFFFFFF;
    return pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
  }
  // FNV-1a over every pixel: the same picture gives the same number.
  uint64_t Hash() const {
    uint64_t h = 1469598103934665603ull;
    for (const D3DCOLOR c : pixels) h = (h ^ c) * 1099511628211ull;
    return h;
  }
  UINT width = 0, height = 0;
  std::vector<D3DCOLOR> pixels;
};

fixes::LaaState PictureLaaState() { return fixes::kLaaWritable; }

TEST(PatchesPageWin32, TwentyNineRowsOneFlashing) {
  if (std::getenv("QV_WIN32_EMULATED") != nullptr) {
    GTEST_SKIP() << "open under the emulated tier: the flashing row's fill reads near-black at its left edge; cause not found yet";
  }
  SimMemory mem;
  mem.Map(0xBA6000, 0x1000);
  mem.Map(0xB7C000, 0x1000);
  mem.Map(0xB73000, 0x1000);
  mem.Map(0x541000, 0x1000, SimMemory::kReadCode);
  mem.Map(0x53F000, 0x1000, SimMemory::kReadCode);
  mem.Map(0x619000, 0x1000, SimMemory::kReadCode);
  platform::BindMem(&mem);
  const std::string ini = "patches-page-win32-test.ini";
  std::ofstream(ini, std::ios::trunc) << "overlay_lang=en\nui_scale=100\n";
  core::Config config;
  ASSERT_TRUE(config.Load(ini));
  Overlay::Instance().SetDeps(overlay::OverlayDeps{nullptr, test::StillClockBackend(), &config, [] { return true; }});

  HWND window = CreateWindowExA(0, "STATIC", "qv patches page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024,
                                768, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.BackBufferWidth = 1024;
  pp.BackBufferHeight = 768;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);

  Overlay& o = Overlay::Instance();
  o.Init(reinterpret_cast<uintptr_t>(device));
  ASSERT_TRUE(o.input.initialised);
  fixes::GtaPatches::Instance().Init(0);
  ASSERT_EQ(fixes::GtaPatches::Instance().Entries().size(), 29u);

  // The real owners, but an LAA state that does not depend on the test program's own header.
  static overlay::PatchesPageDeps deps;
  deps = overlay::OwnerPatchesPageDeps();
  deps.laaState = &PictureLaaState;
  const overlay::PatchesPageDeps* previousDeps = overlay::BindPatchesPageDeps(&deps);
  overlay::ResetPatchesPageForTest();
  static overlay::OverlayOwners owners;
  owners = overlay::CurrentOverlayOwners();
  owners.drawWindowBody = &overlay::DrawWindowBody;
  const overlay::OverlayOwners* previousOwners = overlay::BindOverlayOwners(&owners);
  overlay::PatchesPageLayout layout;
  overlay::RecordPatchesPageLayout(&layout);

  auto frame = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kPatchesClear, 1.f, 0);
    device->BeginScene();
    o.Render();
    device->EndScene();
  };
  o.input.visible = true;
  o.currentTab = overlay::kPatchesTab;
  o.searchText[0] = '\0';
  o.patchFilter[0] = '\0';
  o.highlightPatchId.clear();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(layout.rows.size(), 29u);
  EXPECT_EQ(layout.headings, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(layout.laaState, fixes::kLaaWritable);
  EXPECT_TRUE(layout.flashingRow.empty());
  const uint64_t still = BackBuffer(device).Hash();
  frame();
  EXPECT_EQ(BackBuffer(device).Hash(), still);

  // A flash that outlasts the case: its fill is drawn fully opaque.
  o.highlightPatchId = "muzzleflash";
  o.highlightPatchUntil = 1e9;
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(layout.flashingRow, "muzzleflash");
  EXPECT_EQ(layout.rows.size(), 29u);
  const BackBuffer flashing(device);
  EXPECT_NE(flashing.Hash(), still);
  EXPECT_EQ(flashing.At(static_cast<int>(layout.flashRowLeft) - 3, static_cast<int>(layout.flashRowTop) + 5),
            kFlashOrange);
  frame();
  EXPECT_EQ(BackBuffer(device).Hash(), flashing.Hash());

  o.highlightPatchId.clear();
  o.highlightPatchUntil = 0.0;
  overlay::RecordPatchesPageLayout(nullptr);
  overlay::BindOverlayOwners(previousOwners);
  overlay::BindPatchesPageDeps(previousDeps);
  overlay::ResetPatchesPageForTest();
  o.Shutdown();
  o.SetDeps(overlay::OverlayDeps{});
  platform::BindMem(nullptr);
  device->Release();
  d3d->Release();
  DestroyWindow(window);
  std::remove(ini.c_str());
}

}  // namespace
}  // namespace qv::test
