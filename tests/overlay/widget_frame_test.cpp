// Every HUD piece the composition root binds, drawn together in the overlay's
// order in one headless frame with all of them showing.
#include "game/game_layout.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/overlay_owners.h"
#include "plugin/wiring/overlay_wiring.h"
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

}  // namespace
}  // namespace qv::overlay
