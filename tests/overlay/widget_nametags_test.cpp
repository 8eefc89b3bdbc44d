// Name tags: fading and size with distance, texts, the health colour, the
// card, and a frame over live peers with a recording projection.
#include <cstring>
#include <functional>

#include "mesh_compare.h"
#include "overlay/display_font.h"
#include "overlay/hud/hud_panels.h"
#include "overlay/hud/widget_nametags.h"
#include "widget_fixture.h"

namespace qv::overlay {
namespace {

using testing::g_sources;
using testing::WidgetTest;

TEST(Nametags, FadeBeyond55MetresAndStopAt80) {
  const struct {
    float d;
    bool drawn;
    float opacity;
  } cases[] = {
      {0.0f, true, 1.0f}, {55.0f, true, 1.0f}, {60.0f, true, 0.8f}, {79.0f, true, 0.04f},
      {79.6f, false, 0.016f},  // faded to nothing before the range ends
      {81.0f, false, -0.04f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NametagDrawn(c.d), c.drawn) << c.d;
    EXPECT_NEAR(NametagOpacity(c.d), c.opacity, 1e-5f) << c.d;
  }
  EXPECT_FALSE(NametagDrawn(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FLOAT_EQ(NametagScale(0.0f), 1.2f);
  EXPECT_FLOAT_EQ(NametagScale(40.0f), 1.0f);
  EXPECT_FLOAT_EQ(NametagScale(80.0f), 0.8f);
}

TEST(Nametags, TextsNameRoleAndRelayDelay) {
  network::PeerRecord p;
  EXPECT_STREQ(NametagName(p, 7, true).text, "Player ID: 7");
  EXPECT_STREQ(NametagName(p, 7, false).text, "Hr\xC3\xA1\xC4\x8D ID: 7");
  std::memset(p.name, 'z', sizeof p.name);  // no terminator: cut at the field's end
  EXPECT_EQ(std::string(NametagName(p, 7, true).text), std::string(sizeof p.name, 'z'));
  std::strcpy(p.name, "%s%n");
  EXPECT_STREQ(NametagName(p, 7, true).text, "%s%n");

  const struct {
    float d;
    uint8_t flags;
    uint16_t relay;
    bool english;
    const char* line;
  } cases[] = {
      {12.4f, 0, 0xFFFF, true, "12 m"},
      {12.6f, network::kPeerFlagInVehicle, 40, true, "13 m - car - 40ms"},
      {3.0f, network::kPeerFlagInVehicle | network::kPeerFlagDriver, 0, true, "3 m - driver - 0ms"},
      {3.0f, network::kPeerFlagDriver, 0xFFFF, false, "3 m - \xC5\x99idi\xC4\x8D"},
      {3.0f, network::kPeerFlagInVehicle, 0xFFFF, false, "3 m - auto"},
      {80.0f, 0, 65534, true, "80 m - 65534ms"},
      {0.5f, 0, 0xFFFF, true, "0 m"},  // halves round to even, as "%.0f" does
      {1.5f, 0, 0xFFFF, true, "2 m"},
  };
  for (const auto& c : cases) EXPECT_STREQ(NametagSubLine(c.d, c.flags, c.relay, c.english).text, c.line);
}

TEST(Nametags, HealthColourRunsFromGreenToRed) {
  EXPECT_EQ(NametagHealthColour(1.0f, 255), IM_COL32(20, 210, 45, 255));
  EXPECT_EQ(NametagHealthColour(0.75f, 255), IM_COL32(137, 210, 45, 255));
  EXPECT_EQ(NametagHealthColour(0.5f, 128), IM_COL32(235, 210, 45, 128));
  EXPECT_EQ(NametagHealthColour(0.0f, 255), IM_COL32(235, 20, 45, 255));
  EXPECT_EQ(NametagHealthColour(-3.0f, 255), IM_COL32(235, 20, 45, 255));
}

TEST(Nametags, CardSitsAboveTheAnchorAndGrowsForArmour) {
  const NametagCard c = LayoutNametag(500, 400, 1.0f, 50, 15, 40, 11, false);
  EXPECT_FLOAT_EQ(c.right - c.left, 120.0f + 18.0f);  // the minimum width
  EXPECT_FLOAT_EQ((c.left + c.right) / 2, 500.0f);
  EXPECT_FLOAT_EQ(c.bottom, 400.0f - 24.0f);
  EXPECT_FLOAT_EQ(c.bottom - c.top, 15 + 4 + 11 + 4 + NametagBarHeight(1.0f) + 12);
  const NametagCard wide = LayoutNametag(500, 400, 0.8f, 200, 15, 40, 11, true);
  EXPECT_FLOAT_EQ(wide.right - wide.left, 200.0f + 18.0f * 0.8f);
  EXPECT_FLOAT_EQ(wide.bottom - wide.top, 15 + 11 + 0.8f * (4 + 4 + 12 + 6) + NametagBarHeight(0.8f));
}

// The health number once stood taller than its 6 px bar: the bar holds its
// number's whole line at every tag scale, in the embedded UI font.
TEST(Nametags, TheHealthNumberFitsInsideItsBar) {
  test::ImGuiHarness harness;
  harness.Frame([] {
    const std::span<const unsigned char> bytes = UiFontBytes();
    ImFontConfig cfg;
    cfg.FontData = const_cast<unsigned char*>(bytes.data());
    cfg.FontDataSize = static_cast<int>(bytes.size());
    cfg.FontDataOwnedByAtlas = false;
    cfg.SizePixels = 17.0f;
    for (ImFont* font : {ImGui::GetFont(), ImGui::GetIO().Fonts->AddFont(&cfg)}) {
      ASSERT_NE(font, nullptr);
      for (const float t : {0.6f, 0.8f, 1.0f, 1.4f})
        EXPECT_LE(font->CalcTextSizeA(NametagTextPx(kNametagHpTextSize, t), FLT_MAX, 0.0f, "100").y, NametagBarHeight(t)) << t;
    }
  });
}

// Live peers as the peer sync keeps them, on the fake clock.
class NametagFrameTest : public WidgetTest {
 protected:
  static uint32_t Tick() { return platform::Os().TickCount(); }
  static int Rate() { return 0; }
  static int Downloading() { return 200; }
  static uint32_t NoTransfers() { return 0; }
  static bool Sent() { return true; }
  static void NoSize(uint32_t* w, uint32_t* h) { *w = *h = 0; }
  static bool NoSend(RakNet::BitStream*, uint8_t) { return false; }

  void SetUp() override {
    WidgetTest::SetUp();
    peers.Init();
    g_live = &peers;
    g_sources.peers = [](network::PeerRecord* r, uint16_t* ids) { return g_live->CopyLivePeers(r, ids); };
    O().peerNametags = true;
  }
  void AddPeer(uint16_t id, float dx, uint8_t flags = 0) {
    network::PeerRecord& p = peers.GetPeerTable()[id];
    p.used = true;
    p.receiveTick = os.tick;
    p.x = 100.0f + dx;
    p.y = 200.0f;
    p.z = 10.0f;
    p.flags = flags;
    p.health = 250;
    p.value = 40;
  }
  int DrawnTags() {
    int drawn = 0;
    harness.Frame([&] { drawn = DrawPeerNametagsFrame(); });
    return drawn;
  }

  network::PeerSyncDeps deps{&Tick, &Rate, &Downloading, &NoTransfers, &Sent, &NoSize, &NoSend, nullptr};
  network::PeerSyncManager peers{deps};
  static inline network::PeerSyncManager* g_live = nullptr;
};

TEST_F(NametagFrameTest, AnchorsAreRaisedByRoleAndFarOrHiddenPeersSkipped) {
  AddPeer(3, 10.0f);
  AddPeer(4, 20.0f, network::kPeerFlagInVehicle);
  AddPeer(5, 81.0f);  // out of range: never projected
  EXPECT_EQ(DrawnTags(), 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FLOAT_EQ(asked[0].x, 110.0f);
  EXPECT_FLOAT_EQ(asked[0].z, 10.0f + 1.15f);
  EXPECT_FLOAT_EQ(asked[1].z, 10.0f + 1.0f);

  onScreen = false;
  EXPECT_EQ(DrawnTags(), 0);
  onScreen = true;
  screenAt = {-400.0f, 300.0f, 5.0f};  // in front of the camera, left of the screen
  EXPECT_EQ(DrawnTags(), 0);
  screenAt = {400.0f, 300.0f, 5.0f};
  g_sources.localId = 3;
  AddPeer(3, 1.0f);  // the local player's own report under its own ped
  EXPECT_EQ(DrawnTags(), 1);
}

TEST_F(NametagFrameTest, OnlySixtyFourPeersAreTaken) {
  for (uint16_t id = 0; id < 65; ++id) AddPeer(id, 5.0f);
  EXPECT_EQ(DrawnTags(), 64);
  EXPECT_EQ(asked.size(), 64u);
}

// A tag that stands still replays what it kept; any change to what it shows
// draws exactly what a tag built afresh does.
TEST_F(NametagFrameTest, KeptTagsFollowEveryChange) {
  AddPeer(3, 10.0f);
  AddPeer(4, 30.0f, network::kPeerFlagDriver);
  network::PeerRecord& near = peers.GetPeerTable()[3];
  network::PeerRecord& far = peers.GetPeerTable()[4];
  bool card = false;  // a toast card across the tags' place: they stand above it
  const auto frame = [&] {
    test::Mesh m;
    harness.Frame([&] {
      if (card) NoteHudCard(0.0f, 200.0f, 2000.0f, 260.0f);
      EXPECT_EQ(DrawPeerNametagsFrame(), 2);
      m = test::Snapshot(O().HudDrawList());
    });
    return m;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"still", [] {}},
      {"health", [&] { near.health = 40; }},
      {"armour gone", [&] { near.value = 0; }},
      {"moved away", [&] { far.x += 12.0f; }},
      {"renamed", [&] { std::strcpy(far.name, "Somebody_Else"); }},
      {"relay delay", [&] { far.relayMs = 120; }},
      {"a card came", [&] { card = true; }},
      {"the card went", [&] { card = false; }},
      {"screen place", [&] { screenAt = {520.0f, 410.0f, 5.0f}; }},
      {"language", [&] { O().english = !O().english; }},
  };
  frame();
  for (const Step& s : steps) {
    s.change();
    const test::Mesh first = frame();
    const test::Mesh kept = frame();  // replayed
    ForgetNametagShapes();
    const test::Mesh fresh = frame();
    EXPECT_TRUE(test::SameMesh(first, fresh)) << s.what;
    EXPECT_TRUE(test::SameMesh(kept, fresh)) << s.what;
  }
}

// A tag's box (20 tall) near a panel from 100,100 to 200,200: within 4 px
// of any side it moves above or below, the shorter way, to 4 px off; farther
// off it stays; with no room either way it is dropped.
TEST(NametagPanels, ATagWithinFourPixelsOfAPanelMovesAndOneFartherOffStays) {
  test::ImGuiHarness harness;
  const struct {
    const char* what;
    float x0, x1, top, height, screenH;
    bool placed;
    float at;
  } rows[] = {
      {"3 px left", 60, 97, 150, 20, 400, true, 204},    {"5 px left", 60, 95, 150, 20, 400, true, 150},
      {"3 px right", 203, 240, 150, 20, 400, true, 204}, {"5 px right", 205, 240, 150, 20, 400, true, 150},
      {"3 px above", 120, 180, 77, 20, 400, true, 76},   {"5 px above", 120, 180, 75, 20, 400, true, 75},
      {"3 px below", 120, 180, 203, 20, 400, true, 204}, {"5 px below", 120, 180, 205, 20, 400, true, 205},
      {"over its upper half", 120, 180, 110, 20, 400, true, 76},
      {"below, flush with the screen's foot", 120, 180, 190, 20, 224, true, 204},
      {"no room above or below", 120, 180, 120, 100, 210, false, 120},
  };
  harness.Frame([&] {
    NoteHudPanel(100, 100, 200, 200);
    for (const auto& r : rows) {
      float top = r.top;
      EXPECT_EQ(ClearOfHudPanels(r.x0, r.x1, r.height, r.screenH, &top), r.placed) << r.what;
      EXPECT_FLOAT_EQ(top, r.at) << r.what;
    }
  });
}

TEST_F(NametagFrameTest, NothingWithoutTheSettingALocalPedOrLivePeers) {
  const int empty = Vertices([] {});
  EXPECT_EQ(DrawnTags(), 0);  // nobody heard from
  AddPeer(9, 5.0f);
  EXPECT_GT(Vertices(&DrawPeerNametags), empty);
  os.tick += network::kPeerLiveMs + 1;  // fell silent
  EXPECT_EQ(DrawnTags(), 0);
  AddPeer(9, 5.0f);
  findPed.Returns(0u);
  EXPECT_EQ(DrawnTags(), 0);
  findPed.Returns(localPed);
  O().peerNametags = false;
  EXPECT_EQ(DrawnTags(), 0);
  EXPECT_EQ(asked.size(), 1u);  // only the one drawn frame projected
}

}  // namespace
}  // namespace qv::overlay
