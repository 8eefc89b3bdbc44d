// Every HUD piece the composition root binds, drawn together in the overlay's
// order in one headless frame with all of them showing.
#include <algorithm>
#include <cmath>
#include <string>

#include "game/game_layout.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/wordmark_draw.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/overlay_owners.h"
#include "plugin/wiring/overlay_wiring.h"
#include "support/drawn_text.h"
#include "widget_fixture.h"

namespace qv::overlay {
namespace {

using testing::g_sources;
using testing::WidgetTest;

TEST_F(WidgetTest, TheBoundHudPiecesDrawTogetherInOneFrame) {
  const OverlayOwners& owners = core::ProductionOverlayOwners();
  const int empty = WindowVertices([] {});
  world.Memory().PokeValue(localPed + gta::layout::kPedHealth, 60.0f);
  O().statusHud = true;
  O().statusHudPos = 2;
  O().peerNametags = true;
  g_sources.updateAvailable = true;
  g_sources.latest = "9.9.9";
  g_sources.http.queuedCount = 2;
  g_sources.http.currentPath = "skins/%n.txd";
  g_sources.peers = [](network::PeerRecord* r, uint16_t* ids) {
    r[0] = network::PeerRecord{};
    r[0].used = true;
    r[0].x = 105.0f, r[0].y = 200.0f, r[0].z = 10.0f;
    r[0].health = 70;
    ids[0] = 12;
    return 1;
  };
  NotificationManager::Instance().Init();
  NotificationManager::Instance().Push(2, "Title", "body %s", 4000);
  g_sources.remotePeds[12] = world.AddPed(1, 105.0f, 200.0f, 10.0f).address;
  const CombatFeedDeps productionFeed = CombatFeed::Instance().deps;
  CombatFeed::Instance().deps.now = [] { return platform::Os().TickCount(); };
  CombatFeed::Instance().deps.playHitSound = [] {};
  CombatFeed::Instance().Init(100);
  CombatFeed::Instance().OnHitEvent(kCombatKill, 12, 100);
  os.tick += 300;

  const auto hud = [&] {
    owners.drawDownloadHud();
    owners.drawServerHud();
    owners.drawToasts();
    owners.drawUpdateBanner();
    owners.drawDamageNumbers();
    owners.drawPeerNametags();
    owners.drawStatusHud();
    owners.drawCombatLog();
  };
  EXPECT_GT(WindowVertices(hud), empty);
  EXPECT_GE(StatusHudBottom, 0.0f);  // bottom left
  EXPECT_GE(asked.size(), 2u);       // the name tag and the kill's number were projected

  CombatFeed::Instance().Shutdown();
  CombatFeed::Instance().deps = productionFeed;
  NotificationManager::Instance().Shutdown();
}

// The wordmark's letters as drawn into a box: the vertices after its ground,
// four a glyph.
struct WordmarkInk {
  int glyphs = 0;
  float x0 = 1e9f, x1 = -1e9f;  // the glyph quads' outer edges
  float firstLeft = 0, lastLeft = 0;
  bool finite = true;
};
WordmarkInk DrawWordmarkInto(test::ImGuiHarness& harness, ImVec2 min, ImVec2 max) {
  WordmarkInk ink;
  harness.Frame([&] {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const int from = dl->VtxBuffer.Size + 4;  // after the ground's quad
    DrawWordmark(dl, ImGui::GetFont(), min, max, IM_COL32_WHITE);
    for (int v = from; v + 3 < dl->VtxBuffer.Size; v += 4) {
      const ImVec2 a = dl->VtxBuffer[v].pos, c = dl->VtxBuffer[v + 2].pos;
      ink.finite = ink.finite && std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(c.x) && std::isfinite(c.y);
      if (ink.glyphs == 0) ink.firstLeft = a.x;
      ink.lastLeft = a.x;
      ink.x0 = std::min(ink.x0, a.x);
      ink.x1 = std::max(ink.x1, c.x);
      ++ink.glyphs;
    }
    ink.finite = ink.finite && dl->VtxBuffer.Size >= from;
  });
  return ink;
}

// Its letters centred in the box, spread apart by at most a third of the
// capitals' height however wide the box, set close in a narrow one; and
// with a font whose "E" is empty, only the ground.
TEST_F(WidgetTest, TheWordmarksLettersAreCentredAndSpacedAtMostAThirdOfTheirHeight) {
  constexpr float kH = 34.0f;
  const WordmarkInk tight = DrawWordmarkInto(harness, ImVec2(100, 100), ImVec2(130, 100 + kH));
  const WordmarkInk wide = DrawWordmarkInto(harness, ImVec2(100, 200), ImVec2(1100, 200 + kH));
  ASSERT_EQ(tight.glyphs, 8);  // "RE VOZADU": the space draws none
  ASSERT_EQ(wide.glyphs, 8);
  EXPECT_TRUE(tight.finite && wide.finite);
  EXPECT_NEAR(0.5f * (wide.x0 + wide.x1), 600.0f, 2.0f);
  EXPECT_NEAR(0.5f * (tight.x0 + tight.x1), 115.0f, 2.0f);
  // Nine letters, eight gaps: each widened by a third of the capitals (13 of 17 rows).
  const float tracking = ((wide.lastLeft - wide.firstLeft) - (tight.lastLeft - tight.firstLeft)) / 8.0f;
  EXPECT_NEAR(tracking, 13.0f / 17.0f * kH / 3.0f, 0.3f);

  harness.Frame([] {
    ImFontGlyph* e = ImGui::GetFont()->GetFontBaked(100.0f)->FindGlyph('E');
    ASSERT_NE(e, nullptr);
    e->Y1 = e->Y0;
  });
  const WordmarkInk empty = DrawWordmarkInto(harness, ImVec2(100, 100), ImVec2(400, 100 + kH));
  EXPECT_EQ(empty.glyphs, 0);
  EXPECT_TRUE(empty.finite);
}

}  // namespace
}  // namespace qv::overlay
