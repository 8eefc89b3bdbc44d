// The read-out pages' per-frame reads and actions: the download cap reaches
// the server once per drag, the cache folder is walked at most once a second
// and after the catalogue count, the peer list's bounds, the UPDATE card's
// buttons, and values drawn as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/settings/config.h"
#include "network/lagcomp/lag_comp.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/connection_page.h"
#include "overlay/window/readout_draw.h"
#include "overlay/window/readout_pages.h"
#include "support/imgui_harness.h"

namespace qv::overlay {
namespace {

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << "";
    ASSERT_TRUE(config_.Load(ini_));
    Overlay::Instance().SetDeps(OverlayDeps{nullptr, nullptr, &config_, nullptr});
    OverlayEnglish = true;
    UiScale = 1.0f;
    g_rates.clear();
  }
  void TearDown() override {
    Overlay::Instance().SetDeps(OverlayDeps{});
    std::remove(ini_.c_str());
  }
  void Frame(const std::function<void()>& body) {
    h_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }

  static inline std::vector<int> g_rates;
  static bool RecordRate(int kbps) {
    g_rates.push_back(kbps);
    return true;
  }

  test::ImGuiHarness h_;
  core::Config config_;
  std::string ini_ = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qv-readout-" + std::to_string(::getpid()) + ".ini";
};

TEST_F(PageTest, DownloadCapSendsOneRateWithTheFinalValueWhenLetGo) {
  PendingSlider pending;
  ImVec2 min, max;
  auto body = [&] {
    DrawDownloadCapSlider(&pending, &RecordRate);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  Frame(body);
  EXPECT_EQ(pending.value, 0);  // the setting's default: unlimited
  const float y = (min.y + max.y) / 2;
  h_.MouseMove(min.x + 2, y);
  Frame(body);
  h_.MouseButton(0, true);
  for (const float x : {min.x + 60, min.x + 120, max.x - 40}) {
    h_.MouseMove(x, y);
    Frame(body);
    EXPECT_TRUE(g_rates.empty()) << x;  // nothing while dragging
    EXPECT_EQ(config_.GetString("asset_download_limit_kbps", "unset"), "unset");
  }
  const int dragged = pending.value;
  EXPECT_GT(dragged, 0);
  h_.MouseButton(0, false);
  Frame(body);
  EXPECT_EQ(g_rates, std::vector<int>{dragged});
  EXPECT_EQ(config_.GetString("asset_download_limit_kbps", "unset"), std::to_string(dragged));
  Frame(body);
  Frame(body);
  EXPECT_EQ(g_rates.size(), 1u);  // once per drag
}

// Sources that note the order of the reads and count the folder walks.
struct Reads {
  static inline std::vector<std::string> order;
  static inline uint64_t cacheBytes = 0;
  static void Catalogue(size_t* known, size_t* cached) {
    order.push_back("catalogue");
    *known = 5;
    *cached = 3;
  }
  static uint64_t Cache() {
    order.push_back("cache");
    return cacheBytes;
  }
  static std::vector<assets::TransferProgress> Transfers() {
    order.push_back("transfers");
    return {assets::TransferProgress{1, 4, 77, 9, 0}};
  }
  static assets::HttpFetchProgress Http() {
    order.push_back("http");
    assets::HttpFetchProgress p;
    p.queuedCount = 2;
    return p;
  }
};

TEST(AssetsGather, CacheFolderIsWalkedAtMostOnceASecondAndAfterTheCatalogueCount) {
  const AssetsSources sources{&Reads::Catalogue, &Reads::Cache, &Reads::Transfers, &Reads::Http};
  CacheTotalReading total;
  Reads::order.clear();
  Reads::cacheBytes = 2 * 1048576ull;
  AssetsSnapshot s = GatherAssets(sources, total, 10000);
  EXPECT_EQ(Reads::order, (std::vector<std::string>{"catalogue", "cache", "transfers", "http"}));
  EXPECT_EQ(s.known, 5u);
  EXPECT_EQ(s.cached, 3u);
  EXPECT_EQ(s.cacheBytes, 2 * 1048576ull);
  ASSERT_EQ(s.transfers.size(), 1u);
  EXPECT_EQ(s.transfers[0].transferId, 77u);
  EXPECT_EQ(s.http.queuedCount, 2u);

  // Sixty frames inside the second: the folder is not walked again.
  Reads::cacheBytes = 5 * 1048576ull;
  for (uint32_t now = 10016; now < 11000; now += 16) {
    Reads::order.clear();
    s = GatherAssets(sources, total, now);
    EXPECT_EQ(Reads::order, (std::vector<std::string>{"catalogue", "transfers", "http"})) << now;
    EXPECT_EQ(s.cacheBytes, 2 * 1048576ull);
  }
  Reads::order.clear();
  s = GatherAssets(sources, total, 11000);
  EXPECT_EQ(Reads::order, (std::vector<std::string>{"catalogue", "cache", "transfers", "http"}));
  EXPECT_EQ(s.cacheBytes, 5 * 1048576ull);
}

// A private peer manager on a clock of the test's own.
uint32_t g_peerNow = 0;
const network::PeerSyncDeps& PeerDeps() {
  static const network::PeerSyncDeps deps{
      [] { return g_peerNow; },
      [] { return 0; },
      [] { return 200; },
      []() -> uint32_t { return 0; },
      [] { return true; },
      [](uint32_t* w, uint32_t* h) { *w = *h = 0; },
      [](RakNet::BitStream*, uint8_t) { return false; },
      []() -> network::LagCompClient& { return network::LagCompClient::Instance(); },
  };
  return deps;
}

TEST(PlayersGather, ListsPeersHeardWithinThreeSecondsUpToSixtyFour) {
  network::PeerSyncManager peers(PeerDeps());
  peers.Init();
  g_peerNow = 50000;
  network::PeerRecord* table = peers.GetPeerTable();
  auto hear = [&](uint16_t id, uint32_t ageMs) {
    table[id].used = true;
    table[id].receiveTick = g_peerNow - ageMs;
  };
  hear(4, 3000);  // listed
  hear(5, 3001);  // not listed
  for (uint16_t i = 0; i < 64; ++i) hear(static_cast<uint16_t>(100 + i), 10);  // 100..163: 64 more live peers

  PlayersPage page;
  GatherPlayers(peers, &page);
  ASSERT_EQ(page.overview.live, 64);
  EXPECT_EQ(page.ids[0], 4u);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(page.ids[i], 100u + (i - 1)) << i;  // the 65th (163) is not listed
  EXPECT_EQ(UpdatedCell(g_peerNow - page.records[0].receiveTick).text, "3.0 s");

  table[4].used = false;
  GatherPlayers(peers, &page);
  EXPECT_EQ(page.overview.live, 64);
  EXPECT_EQ(page.ids[63], 163u);
}

bool g_requested = false;
bool RecordRequest() {
  g_requested = true;
  return false;  // a refusal changes nothing visible
}

TEST(UpdateCardActions, DismissHidesTheBannerAndItsButtonButKeepsTheDownload) {
  core::UpdateStatus st;
  st.updateAvailable = true;
  st.fileUrl = "http://x/qv.asi";
  bool dismissed = false;
  UpdateCard card = UpdateCardOf(st, dismissed, true);
  ASSERT_TRUE(card.dismissButton);
  g_requested = false;
  ApplyUpdateCard(card, false, true, &dismissed, &RecordRequest);
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(g_requested);
  card = UpdateCardOf(st, dismissed, true);
  EXPECT_FALSE(card.dismissButton);
  EXPECT_EQ(card.button, UpdateButton::kDownload);
  ApplyUpdateCard(card, true, false, &dismissed, &RecordRequest);
  EXPECT_TRUE(g_requested);

  // No button on the card: a press that was not drawn does nothing.
  st.state = core::kUpdateDownloading;
  card = UpdateCardOf(st, false, true);
  g_requested = false;
  bool stillShown = false;
  ApplyUpdateCard(card, true, false, &stillShown, &RecordRequest);
  EXPECT_FALSE(g_requested);
}

TEST_F(PageTest, ValuesAreDrawnAsTextNotAsFormats) {
  for (const char* text : {"%n%s", "%s%s%s%s", "100% done"}) {
    for (const bool wrap : {false, true}) {
      float drawn = 0, expected = -1;
      Frame([&] {
        DrawLines({ReadoutLine{nullptr, text, Tone::kText, wrap}});
        drawn = ImGui::GetItemRectSize().x;
        expected = ImGui::CalcTextSize(text).x;
      });
      EXPECT_FLOAT_EQ(drawn, expected) << text;
    }
  }
}

// The pages over the system's own components, none of them started: every
// read is a getter that cannot fail, and the strip clamps a stored index.
TEST_F(PageTest, ConnectionPageSetsItsSubTabForTheIndexCheck) {
  Overlay& o = Overlay::Instance();
  for (const int stored : {0, 1, 2, 7, -3}) {
    o.connectionSubTab = stored;
    PageTab = -1;
    PageSubTab = -1;
    Frame([&] { o.DrawConnectionPage(); });
    const int shown = stored >= 0 && stored < kConnectionSubTabCount ? stored : 0;
    EXPECT_EQ(o.connectionSubTab, shown) << stored;
    EXPECT_EQ(PageTab, 3) << stored;
    EXPECT_EQ(PageSubTab, shown) << stored;
  }
  o.connectionSubTab = 0;
}

TEST_F(PageTest, ReadOutPagesDrawWithNothingRunning) {
  int cards = 0;
  for (void (*page)() : {&DrawAssetsPage, &DrawActorsPage, &DrawPlayersPage}) {
    Frame([&] {
      page();
      cards += ImGui::GetCursorPosY() > ImGui::GetStyle().WindowPadding.y ? 1 : 0;
    });
  }
  EXPECT_EQ(cards, 3);  // each page laid out at least its first card
  EXPECT_EQ(config_.GetString("asset_download_limit_kbps", "unset"), "unset");  // reading changes nothing
}

}  // namespace
}  // namespace qv::overlay
