// The open window hides the HUD behind it: nothing the HUD draws (its own
// lists and its panel windows) is drawn after the window where the window
// stands, and the window's body is opaque, so a panel under it never shows
// through.
#include <algorithm>
#include <cfloat>
#include <string>

#include "hud_element_maker.h"
#include "imgui.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/widget_download.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/hud/widget_update_banner.h"
#include "overlay_fixture.h"

namespace qv::overlay {
namespace {

using testing::OverlayTest;

struct Box {
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  bool Meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

Box Bounds(const ImDrawList* list) {
  Box b;
  for (const ImDrawVert& v : list->VtxBuffer) {
    b.x0 = std::min(b.x0, v.pos.x);
    b.y0 = std::min(b.y0, v.pos.y);
    b.x1 = std::max(b.x1, v.pos.x);
    b.y1 = std::max(b.y1, v.pos.y);
  }
  return b;
}

std::vector<assets::TransferProgress> g_transfers;
const HudWidgetSources kSources{
    [] { return g_transfers; },
    [] { return assets::HttpFetchProgress{}; },
    [] { return true; },
    [] { return std::string("2.4.1"); },
    [](network::PeerRecord*, uint16_t*) { return 0; },
    [] { return uint16_t{0xFFFF}; },
    [](uint16_t) { return 0u; },
};

class WindowOverHud : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    owners = testing::kRecordingOwners;
    owners.drawDownloadHud = &DrawDownloadHud;
    owners.drawServerHud = &DrawServerHud;
    owners.drawToasts = &DrawToasts;
    owners.drawUpdateBanner = &DrawUpdateBanner;
    BindOverlayOwners(&owners);
    previousSources = BindHudWidgetSources(&kSources);
    g_transfers.clear();
    HudManager::Instance().Init();
    // A server text in the middle of the screen, where the window opens.
    HudManager::Instance().elements[0] =
        testing::ShownElement(kHudText, kHudCentre, 0.5f, 0.5f, 0, 0, 0, "Server text under the window");
    NotificationManager::Instance().Init();
    NotificationManager::Instance().Push(3, "Server error", "The model list was refused.", 60000);
    os.tick += 1000;
  }
  void TearDown() override {
    NotificationManager::Instance().Shutdown();
    HudManager::Instance().Shutdown();
    BindHudWidgetSources(previousSources);
    O().downloadShown = O().downloadLinger = 0.0f;
    OverlayTest::TearDown();
  }
  // Every list after the window's that reaches into it; and whether the
  // window's body is opaque where it starts.
  void CheckWindowOnTop(const char* order) {
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    int main = -1;
    for (int i = 0; i < data->CmdListsCount; ++i)
      if (std::string(data->CmdLists[i]->_OwnerName) == kMainWindowTitle) main = i;
    ASSERT_GE(main, 0) << order;
    const ImDrawList* window = data->CmdLists[main];
    const Box area = Bounds(window);
    // The first shape of a window's list is its body.
    ASSERT_GT(window->VtxBuffer.Size, 0);
    EXPECT_EQ(window->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 0xFFu) << order << ": the body lets the HUD through";
    int under = 0;
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      const std::string name = list->_OwnerName;
      if (i == main || name.rfind(kMainWindowTitle, 0) == 0 || list->VtxBuffer.Size == 0) continue;
      if (!Bounds(list).Meets(area)) continue;
      EXPECT_LT(i, main) << order << ": " << name << " is drawn over the window";
      ++under;
    }
    // The server text, the download panel, the toast and the banner's lists.
    EXPECT_GE(under, 2) << order;
  }
  OverlayOwners owners{};
  const HudWidgetSources* previousSources = nullptr;
};

TEST_F(WindowOverHud, PanelsOpenedBeforeOrAfterTheWindowStayUnderIt) {
  InitOverlay();
  // The download panel first, then the window.
  g_transfers = {assets::TransferProgress{}};
  g_transfers[0].chunkCount = 10;
  g_transfers[0].receivedChunks = 5;
  Frame();
  Frame();
  O().input.visible = true;
  for (int i = 0; i < 3; ++i) Frame();
  CheckWindowOnTop("panel first");

  // The window open, then a download begins and its panel appears.
  O().input.visible = false;
  g_transfers.clear();
  O().downloadShown = O().downloadLinger = 0.0f;
  for (int i = 0; i < 3; ++i) Frame();
  O().ResetForTest();
  InitOverlay();
  O().input.visible = true;
  Frame();
  Frame();
  g_transfers = {assets::TransferProgress{}};
  g_transfers[0].chunkCount = 10;
  for (int i = 0; i < 3; ++i) Frame();
  CheckWindowOnTop("window first");
}

}  // namespace
}  // namespace qv::overlay
