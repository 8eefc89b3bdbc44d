// The Patches page as the settings window's body on the real d3d9.dll and
// ImGui's Win32 and DX9 back ends: all 29 rows under their headings, the same
// state drawing the same picture, and a row reached from a search drawn in
// the flash's orange. Game bytes come from simulated memory.
#include <d3d9.h>
#include <gtest/gtest.h>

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
// As pixels are read back: without alpha (D3DCOLOR_XRGB's 0xFF alpha never matched one).
constexpr D3DCOLOR kFlashOrange = D3DCOLOR_XRGB(255, 138, 0) & 0x00FFFFFF;

fixes::LaaState PictureLaaState() { return fixes::kLaaWritable; }

TEST(PatchesPageWin32, TwentyNineRowsOneFlashing) {
  SimMemory mem;
  MapOverlayGamePages(mem);
  ScopedMemBinding memBinding(mem);
  const std::string ini = "patches-page-win32-test.ini";
  std::ofstream(ini, std::ios::trunc) << "overlay_lang=en\nui_scale=100\n";
  core::Config config;
  ASSERT_TRUE(config.Load(ini));
  Overlay& o = Overlay::Instance();
  o.SetDeps(overlay::OverlayDeps{nullptr, test::StillClockBackend(), &config, [] { return true; }});
  o.ResetForTest();  // whatever a case before left started

  PictureDevice picture;  // let go of after the cleanup below
  overlay::PatchesPageLayout layout;
  // Taken from the bindings' own answers below; only undone once made.
  const overlay::PatchesPageDeps* previousDeps = nullptr;
  const overlay::OverlayOwners* previousOwners = nullptr;
  bool bound = false;
  const AtScopeEnd cleanup([&] {
    o.highlightPatchId.clear();
    o.highlightPatchUntil = 0.0;
    overlay::RecordPatchesPageLayout(nullptr);
    if (bound) {
      overlay::BindOverlayOwners(previousOwners);
      overlay::BindPatchesPageDeps(previousDeps);
    }
    overlay::ResetPatchesPageForTest();
    o.ResetForTest();
    o.SetDeps(overlay::OverlayDeps{});
    std::remove(ini.c_str());
  });

  ASSERT_TRUE(picture.Make("qv patches page test"));
  IDirect3DDevice9* const device = picture.device();
  o.Init(reinterpret_cast<uintptr_t>(device));
  ASSERT_TRUE(o.input.initialised);
  fixes::GtaPatches::Instance().Init(0);
  ASSERT_EQ(fixes::GtaPatches::Instance().Entries().size(), 29u);

  // The real owners, but an LAA state that does not depend on the test program's own header.
  static overlay::PatchesPageDeps deps;
  deps = overlay::OwnerPatchesPageDeps();
  deps.laaState = &PictureLaaState;
  static overlay::OverlayOwners owners;
  owners = overlay::CurrentOverlayOwners();
  owners.drawWindowBody = &overlay::DrawWindowBody;
  previousDeps = overlay::BindPatchesPageDeps(&deps);
  previousOwners = overlay::BindOverlayOwners(&owners);
  bound = true;
  overlay::ResetPatchesPageForTest();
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
  // Four frames: the body's scrollbar grab takes its length from the
  // content's height a frame after the content settles.
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(layout.rows.size(), 29u);
  EXPECT_EQ(layout.headings, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(layout.laaState, fixes::kLaaWritable);
  EXPECT_TRUE(layout.flashingRow.empty());
  const uint64_t still = BackBufferCopy(device).Hash();
  frame();
  EXPECT_EQ(BackBufferCopy(device).Hash(), still);

  // A flash that outlasts the case: its fill is drawn fully opaque.
  o.highlightPatchId = "muzzleflash";
  o.highlightPatchUntil = 1e9;
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(layout.flashingRow, "muzzleflash");
  EXPECT_EQ(layout.rows.size(), 29u);
  const BackBufferCopy flashing(device);
  EXPECT_NE(flashing.Hash(), still);
  // Its box reaches left of the row, into the body's edge: the whole box is
  // drawn, its leftmost column too.
  EXPECT_EQ(flashing.At(static_cast<int>(layout.flashRowLeft) - 3, static_cast<int>(layout.flashRowTop) + 5),
            kFlashOrange);
  EXPECT_EQ(flashing.At(static_cast<int>(layout.flashRowLeft) - 5, static_cast<int>(layout.flashRowTop) + 8),
            kFlashOrange);
  frame();
  EXPECT_EQ(BackBufferCopy(device).Hash(), flashing.Hash());

}

}  // namespace
}  // namespace qv::test
