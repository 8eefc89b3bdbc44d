// Reference pictures of the Settings page on the real d3d9.dll, ImGui's Win32
// and DX9 back ends (32-bit Windows under Xvfb): the General sub-tab as the
// window body draws its own picture, the same state draws it again, and the
// Visual sub-tab draws another. Game bytes come from simulated memory (no
// streaming budget there, so that block stays out of the picture).
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/memwatch/mem_watch.h"
#include "core/settings/config.h"
#include "imgui.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/card_widgets.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "support/sim_memory.h"
#include "overlay_picture_win32.h"

// One program holds every device case, built as one unit: a namespace of its own.
namespace qv::settings_picture_test {
namespace {

using overlay::Overlay;

constexpr D3DCOLOR kClearColour = D3DCOLOR_XRGB(12, 34, 56);

void DrawOneFrame(IDirect3DDevice9* device) { test::DrawOverlayFrame(device, kClearColour); }

// The page scrolled to its end, where the keybinds card lies: the window is
// shorter than the General sub-tab, and a card below its bottom edge is not
// in the picture.
void DrawSettingsBody() {
  Overlay::Instance().DrawSettingsPage();
  ImGui::SetScrollY(ImGui::GetScrollMaxY());
}

TEST(SettingsPageWin32, GeneralSubTabPicture) {
  test::SimMemory mem;
  test::MapOverlayGamePages(mem);
  test::ScopedMemBinding memBinding(mem);
  const std::string ini = "settings-page-win32-test.ini";
  std::ofstream(ini, std::ios::trunc) << "overlay_lang=en\nui_scale=100\n";
  core::Config config;
  ASSERT_TRUE(config.Load(ini));
  Overlay& o = Overlay::Instance();
  o.SetDeps(overlay::OverlayDeps{nullptr, test::StillClockBackend(), &config, [] { return true; }});
  o.ResetForTest();

  test::PictureDevice picture;  // let go of after the cleanup below
  const overlay::OverlayOwners* previousOwners = nullptr;
  bool bound = false;
  const test::AtScopeEnd cleanup([&] {
    if (bound) overlay::BindOverlayOwners(previousOwners);
    o.ResetForTest();
    o.SetDeps(overlay::OverlayDeps{});
    std::remove(ini.c_str());
  });

  ASSERT_TRUE(picture.Make("qv settings picture"));
  IDirect3DDevice9* const device = picture.device();
  o.Init(reinterpret_cast<uintptr_t>(device));
  ASSERT_TRUE(o.input.initialised);

  static overlay::OverlayOwners owners;
  owners = overlay::CurrentOverlayOwners();
  owners.drawWindowBody = &DrawSettingsBody;
  previousOwners = overlay::BindOverlayOwners(&owners);
  bound = true;
  o.input.visible = false;
  DrawOneFrame(device);
  const uint64_t empty = test::BackBufferPicture(device);

  o.input.visible = true;
  o.currentTab = 5;
  o.english = true;
  o.borderlessFullscreen = true;
  o.deviceLostRecovery = true;
  o.customModels = false;
  o.settingsSubTab = 0;
  // A fresh memory read-out holds for two seconds of the OS clock, which
  // stands still here: a loaded machine's slow frames redraw the same figure.
  test::StillClockOs still(platform::Os());
  platform::ScopedOsBinding stillBinding(still);
  core::MemWatch::Invalidate();
  // The scroll to the page's end lands a frame after the content it is
  // measured on: a few more frames than the page needs to appear.
  for (int i = 0; i < 6; ++i) DrawOneFrame(device);
  const uint64_t general = test::BackBufferPicture(device);
  EXPECT_EQ(overlay::PageTab, 5);
  EXPECT_EQ(overlay::PageSubTab, 0);
  EXPECT_NE(general, empty);
  DrawOneFrame(device);
  EXPECT_EQ(test::BackBufferPicture(device), general);

  // The key cap shows the key: another key, another picture.
  o.input.toggleKey = overlay::Hotkey{1, 0, 0, 0x70};
  DrawOneFrame(device);
  DrawOneFrame(device);
  EXPECT_NE(test::BackBufferPicture(device), general);
  o.input.toggleKey = overlay::kDefaultToggleKey;

  o.settingsSubTab = 1;
  for (int i = 0; i < 3; ++i) DrawOneFrame(device);
  EXPECT_EQ(overlay::PageSubTab, 1);
  EXPECT_NE(test::BackBufferPicture(device), general);
}

}  // namespace
}  // namespace qv::settings_picture_test
