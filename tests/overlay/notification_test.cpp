// Toasts: the server's notify command, local pushes, slots, expiry, the card
// column and the toast row as bound by the composition root.
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "mesh_compare.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/toast_layout.h"
#include "overlay/overlay_owners.h"
#include "platform/os_env.h"
#include "plugin/wiring/overlay_wiring.h"
#include "render/toast_ops.h"
#include "support/fake_os.h"
#include "support/imgui_harness.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::overlay {
namespace {

// Toasts enter the manager through a server message or a local push, wait in a fixed set of slots,
// and are laid out as a column of cards that is drawn each frame. The fixture runs the manager on
// a fake clock, so ages are set by moving os.tick, and it starts and shuts down the singleton
// around each test. The ToastLayout tests skip the manager and pass hand-made slots to the layout
// functions. The last two tests draw real frames on the ImGui harness.
class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override { N().Init(); }
  void TearDown() override { N().Shutdown(); }
  static NotificationManager& N() { return NotificationManager::Instance(); }

  // Writes the fields in the order OnServerToast reads them: type, duration, title, body.
  static void SendNotify(uint8_t type, uint32_t duration, const std::string& title, const std::string& body) {
    RakNet::BitStream s;
    s.Write(type);
    s.Write(duration);
    network::WriteString8(&s, title);
    network::WriteString8(&s, body);
    N().OnServerToast(&s);
  }
  // Picks by sequence number, as slots are reused and their order says nothing about age. Null
  // when no toast is active.
  const Toast* Newest() const {
    const Toast* best = nullptr;
    for (const Toast& t : N().slots)
      if (t.active && (best == nullptr || t.sequence > best->sequence)) best = &t;
    return best;
  }
  int ActiveCount() const {
    int n = 0;
    for (const Toast& t : N().slots) n += t.active ? 1 : 0;
    return n;
  }

  test::FakeOs os;
  // Declared after the fake it refers to. Both exist before SetUp and outlast TearDown, so the
  // manager runs on the fake clock throughout.
  platform::ScopedOsBinding binding{os};
};

TEST_F(ToastTest, ServerDurationsAreClampedAndLocalOnesOnlyCapped) {
  struct Case {
    bool server;
    uint32_t given;
    // Server durations are held to 1000..20000, so 500 becomes 1000. A local 500 stays, and 60000
    // becomes 20000 for both.
    uint32_t stored;
  } cases[] = {{true, 500, 1000}, {true, 60000, 20000}, {true, 5000, 5000}, {false, 500, 500}, {false, 60000, 20000}};
  // The toasts of earlier cases stay active, but five fit the six slots, and Newest finds the one
  // just added.
  for (const Case& c : cases) {
    if (c.server)
      SendNotify(1, c.given, "t", "b");
    else
      N().Push(1, "t", "b", c.given);
    ASSERT_NE(Newest(), nullptr);
    EXPECT_EQ(Newest()->durationMs, c.stored) << c.server << " " << c.given;
  }
}

TEST_F(ToastTest, TypesPastTheColourTableBecomeInfo) {
  SendNotify(7, 4000, "t", "");
  EXPECT_EQ(Newest()->type, 0);
  N().Push(9, "", "b", 4000);
  EXPECT_EQ(Newest()->type, 0);
  N().Push(3, "", "b", 4000);
  EXPECT_EQ(Newest()->type, 3);
  // The colour lookup falls back to entry 0 on its own too, not just the stored type.
  EXPECT_EQ(ToastAccent(7).b, ToastAccent(0).b);
  EXPECT_EQ(ToastAccent(3).r, 255);
}

TEST_F(ToastTest, EmptyShortOrOversizedMessagesAreDropped) {
  SendNotify(0, 4000, "", "");
  N().Push(0, "", "", 4000);
  SendNotify(0, 4000, std::string(60, 'x'), "body");  // the string read refuses past 48
  {
    RakNet::BitStream s;  // type and half a duration
    // Three bytes where type and duration take five, so reading the duration fails.
    s.Write(uint8_t{1});
    s.Write(uint16_t{1000});
    N().OnServerToast(&s);
  }
  N().OnServerToast(nullptr);
  // A dropped message does not use up a sequence number either.
  EXPECT_EQ(N().sequence, 0u);
  EXPECT_EQ(ActiveCount(), 0);

  N().Shutdown();
  // After Shutdown both ways in are closed until the next Init.
  N().Push(0, "t", "b", 4000);
  SendNotify(0, 4000, "t", "b");
  EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(ToastTest, LocalTextsAreCutOnCharacterBoundaries) {
  // The letter takes bytes 48 and 49 and the limit is 48, so cutting by bytes would leave half of
  // it. The whole letter goes and 47 bytes remain.
  const std::string title = std::string(47, 'a') + "\xC4\x8D" + "tail";  // 'č' straddles byte 48
  // The same for the body with its limit of 160: 159 + 2 is one too many.
  const std::string body = std::string(159, 'b') + "\xC4\x8D";
  N().Push(0, title, body, 4000);
  EXPECT_EQ(Newest()->title, std::string(47, 'a'));
  EXPECT_EQ(Newest()->body, std::string(159, 'b'));
  // Here 46 + 2 is exactly 48, so the letter stays and only the "x" is cut.
  N().Push(0, std::string(46, 'a') + "\xC4\x8D" + "x", "", 4000);
  EXPECT_EQ(Newest()->title, std::string(46, 'a') + "\xC4\x8D");
}

TEST_F(ToastTest, TheSeventhToastReplacesTheOldest) {
  for (int i = 1; i <= 6; ++i) {
    os.tick += 10;
    N().Push(0, "toast " + std::to_string(i), "", 4000);
  }
  EXPECT_EQ(N().slots[0].title, "toast 1");
  // All six slots are taken, so this goes into slot 0, which holds the lowest sequence. The clock
  // has not moved since toast 6.
  N().Push(0, "toast 7", "", 4000);
  EXPECT_EQ(N().slots[0].title, "toast 7");
  EXPECT_EQ(N().slots[0].sequence, 7u);
  N().Push(0, "toast 8", "", 4000);
  EXPECT_EQ(N().slots[1].title, "toast 8");  // then the next oldest
  EXPECT_EQ(ActiveCount(), 6);
}

TEST_F(ToastTest, ExpiryFollowsTheFadeOutAcrossATickWrap) {
  // 256 ms before the 32-bit tick wraps.
  os.tick = 0xFFFFFF00u;
  N().Push(0, "t", "", 1000);
  // The sum wraps to 1024, yet the age as an unsigned difference is 1280: the duration plus the
  // 280 ms fade-out. A toast of exactly that age is still kept.
  os.tick = 0xFFFFFF00u + 1000 + 280;  // wrapped past zero
  N().Tick();
  EXPECT_TRUE(N().slots[0].active);
  os.tick += 1;
  N().Tick();
  EXPECT_FALSE(N().slots[0].active);
  EXPECT_TRUE(N().slots[0].title.empty());
}

TEST_F(ToastTest, APushThroughTheBoundToastRowLandsAsALocalToast) {
  // The previous bindings are global, so they are kept here and put back at the end for the tests
  // that follow.
  const render::ToastOps* before = render::BindToastOps(nullptr);
  const OverlayOwners* ownersBefore = BindOverlayOwners(nullptr);
  // With no row bound the push goes nowhere.
  render::PushToast(render::ToastType::Success, "unbound", "", 4000);
  EXPECT_EQ(ActiveCount(), 0);
  core::BindOverlayRows();
  EXPECT_EQ(CurrentOverlayOwners().drawToasts, &DrawToasts);  // and the frame draws them
  render::PushToast(render::ToastType::Warning, "Preview", "failed", 500);
  ASSERT_NE(Newest(), nullptr);
  EXPECT_EQ(Newest()->type, 2);
  EXPECT_EQ(Newest()->title, "Preview");
  EXPECT_EQ(Newest()->body, "failed");
  // The same 500 from the server would be stored as 1000.
  EXPECT_EQ(Newest()->durationMs, 500u);  // local: not raised
  // A null title has to arrive as an empty string.
  render::PushToast(render::ToastType::Info, nullptr, "body only", 4000);
  EXPECT_EQ(Newest()->title, "");
  render::BindToastOps(before);
  BindOverlayOwners(ownersBefore);
}

// Each line is 14 px; the wrap width is not modelled.
float Lines(const std::string& text, float) {
  // Even an empty text measures 14 here, so the layout itself has to leave out a missing title or
  // body.
  float h = 14.0f;
  for (char c : text) h += c == '\n' ? 14.0f : 0.0f;
  return h;
}

Toast Active(uint32_t seq, std::string title, std::string body, uint32_t start = 0, uint32_t duration = 4000) {
  Toast t;
  t.active = true;
  t.sequence = seq;
  t.startTick = start;
  t.durationMs = duration;
  t.title = std::move(title);
  t.body = std::move(body);
  return t;
}

TEST(ToastLayout, OpacityFadesInHoldsAndFadesOut) {
  EXPECT_FLOAT_EQ(ToastOpacity(0, 4000), 0.0f);
  // Half of the 280 ms fade-in.
  EXPECT_FLOAT_EQ(ToastOpacity(140, 4000), 0.5f);
  EXPECT_FLOAT_EQ(ToastOpacity(280, 4000), 1.0f);
  EXPECT_FLOAT_EQ(ToastOpacity(4140, 4000), 0.5f);
  // Not above zero is all that is asked; the value may go below it once the fade is over.
  EXPECT_LE(ToastOpacity(4280, 4000), 0.0f);
  // A local toast shorter than the fade: fades in first, then out from its end.
  EXPECT_FLOAT_EQ(ToastOpacity(100, 50), 100.0f / 280.0f);
  // 250 ms past the duration of 50, with the fade-in finished at 280.
  EXPECT_FLOAT_EQ(ToastOpacity(300, 50), 1.0f - 250.0f / 280.0f);
  EXPECT_FLOAT_EQ(ToastEase(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(ToastEase(1.0f), 1.0f);
}

TEST(ToastLayout, NewestOnTopAndATallBodyPushesTheCardsBelow) {
  Toast slots[kToastSlots];
  slots[0] = Active(1, "old", "one line");
  slots[2] = Active(3, "new", "line 1\nline 2\nline 3");
  slots[4] = Active(2, "", "no title");
  // At 1000 the cards, all started at 0, have finished fading and sliding in, so only their places
  // are tested.
  const auto cards = LayoutToasts(slots, kToastSlots, 1000, 1024.0f, &Lines);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].toast, &slots[2]);
  EXPECT_EQ(cards[1].toast, &slots[4]);
  EXPECT_EQ(cards[2].toast, &slots[0]);
  EXPECT_FLOAT_EQ(cards[0].top, 64.0f);
  EXPECT_FLOAT_EQ(cards[0].left, 1024.0f - 16.0f - 320.0f);
  // Padding of 9 above and below, a title line of 14, three body lines of 14 and a gap of 4: 78 in
  // all.
  EXPECT_FLOAT_EQ(cards[0].height, 18.0f + 14.0f + 42.0f + 4.0f);
  EXPECT_FLOAT_EQ(cards[0].bodyTop, 64.0f + 9.0f + 14.0f + 4.0f);
  // 64 + 78 + 10 = 152; the third card then starts at 152 + 32 + 10 = 194.
  EXPECT_FLOAT_EQ(cards[1].top, 64.0f + cards[0].height + 10.0f);
  EXPECT_FLOAT_EQ(cards[1].height, 18.0f + 14.0f);  // no title, no gap
  EXPECT_FLOAT_EQ(cards[1].bodyTop, cards[1].top + 9.0f);
  EXPECT_FLOAT_EQ(cards[2].top, cards[1].top + cards[1].height + 10.0f);
}

TEST(ToastLayout, FadedCardsTakeNoSpaceAndNewOnesSlideInFromTheRight) {
  Toast slots[kToastSlots];
  slots[0] = Active(2, "gone", "", 0, 1000);  // 1280 ms old: faded out, not yet freed
  slots[1] = Active(1, "shown", "", 0, 4000);
  // 140 ms old when the layout runs, halfway through its fade-in.
  slots[2] = Active(3, "arriving", "", 1280 - 140, 4000);
  const auto cards = LayoutToasts(slots, kToastSlots, 1280, 1024.0f, &Lines);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].toast, &slots[2]);
  EXPECT_FLOAT_EQ(cards[0].opacity, 0.5f);
  // Half of the 40 pixel slide is left, so the card stands at 708 instead of 688.
  EXPECT_FLOAT_EQ(cards[0].left, 1024.0f - 336.0f + 0.5f * 40.0f);
  EXPECT_EQ(cards[1].toast, &slots[1]);
  // A title alone makes a card 32 high, so this one starts at 106; the faded toast adds nothing.
  EXPECT_FLOAT_EQ(cards[1].top, 64.0f + cards[0].height + 10.0f);
}

// The column spans 688..1008 on a 1024-wide screen; one card from 64 to
// 114. A box in its way (a server's element or one of the plug-in's panels)
// moves it below; one beside, above or touching its edge does not. A card
// that finds no room stays over a server's element, to be read, but waits
// undrawn rather than cover a panel.
TEST(ToastLayout, ACardStepsPastWhatStandsInItsColumnAndNeverOverAPanel) {
  Toast slots[kToastSlots];
  slots[0] = Active(1, "title", "one line");
  struct Row {
    const char* what;
    HudBox box;
    bool panel;
    float top;  // -1: not drawn
  };
  // A box ending at 100 moves the card to 110, leaving a gap of 10. Below a box ending at 760 the
  // card would reach 820, past the foot at 768: it then stays at 64 over an element and is not
  // drawn for a panel.
  const Row rows[] = {
      {"in its way", {{700, 60}, {800, 100}}, false, 110},
      {"a panel in its way", {{700, 60}, {800, 100}}, true, 110},
      {"left of the column", {{400, 60}, {688, 100}}, false, 64},
      {"right of it, touching", {{1008, 60}, {1020, 100}}, false, 64},
      {"above the card", {{700, 0}, {800, 40}}, false, 64},
      {"a panel above the card", {{700, 0}, {800, 40}}, true, 64},
      {"below the card", {{700, 120}, {800, 200}}, false, 64},
      {"down to the foot", {{700, 60}, {800, 760}}, false, 64},
      {"a panel down to the foot", {{700, 60}, {800, 760}}, true, -1},
  };
  for (const Row& r : rows) {
    ToastColumn column;
    column.bottom = 768.0f;
    (r.panel ? column.panels : column.keepOut) = &r.box;
    (r.panel ? column.panelCount : column.keepOutCount) = 1;
    const auto cards = LayoutToasts(slots, kToastSlots, 1000, 1024.0f, &Lines, column);
    if (r.top < 0.0f) {
      EXPECT_TRUE(cards.empty()) << r.what;
      continue;
    }
    ASSERT_EQ(cards.size(), 1u) << r.what;
    EXPECT_FLOAT_EQ(cards[0].top, r.top) << r.what;
    EXPECT_FLOAT_EQ(cards[0].height, 50.0f) << r.what;
  }
  // A server's element and a panel under it, both in its way: below both.
  const HudBox element{{700, 60}, {800, 100}}, panel{{700, 100}, {800, 150}};
  ToastColumn both;
  both.bottom = 768.0f;
  both.keepOut = &element;
  both.keepOutCount = 1;
  both.panels = &panel;
  both.panelCount = 1;
  const auto cards = LayoutToasts(slots, kToastSlots, 1000, 1024.0f, &Lines, both);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_FLOAT_EQ(cards[0].top, 160.0f);
}

TEST_F(ToastTest, DrawsHeadlessIntoTheHudList) {
  test::ImGuiHarness harness;
  auto vertices = [&] {
    ImDrawData* data = harness.Frame([] { NotificationManager::Instance().Draw(); });
    return data->TotalVtxCount;
  };
  // What a frame without toasts costs, the baseline for both later checks.
  const int empty = vertices();
  // The percent signs would read stray arguments if the body were used as a format string.
  N().Push(3, "Title", "%s%n body drawn as it stands", 4000);
  SendNotify(1, 4000, "", "line one\nline two");
  // Past the 280 ms fade-in; at age zero the cards are still fully transparent.
  os.tick += 300;
  EXPECT_GT(vertices(), empty);
  N().Shutdown();
  EXPECT_EQ(vertices(), empty);
}

// Cards that stand still are replayed, sliding and fading ones drawn afresh:
// every frame draws what a cold start draws at that moment, through the
// fade-in, the hold, a new text, a new toast pushing the column and the fade-out.
TEST_F(ToastTest, KeptCardsFollowTheirSlideFadeAndTexts) {
  test::ImGuiHarness harness;
  struct Step {
    uint32_t advanceMs;
    std::function<void()> change;
  };
  // Steps of 0 ms repeat a still frame, which gives the cache something to replay. The second
  // toast comes at 400 ms. The step of 900 leads to 1600, when the first toast is past its 1280 ms
  // and only the second is left.
  const Step steps[] = {
      {0, [] { NotificationManager::Instance().Push(1, "Saved", "The picture\nwent to the folder", 1000); }},
      {100, {}}, {100, {}}, {200, {}}, {0, {}}, {0, {}},
      {0, [] { NotificationManager::Instance().slots[0].body = "A body of\nthree lines\nnow"; }},
      {0, {}}, {0, {}},
      {0, [] { NotificationManager::Instance().Push(2, "Second", "", 4000); }},
      {150, {}}, {150, {}}, {0, {}}, {0, {}},
      {900, {}}, {100, {}}, {0, {}}, {0, {}},
  };
  const uint32_t start = os.tick;
  std::vector<test::Mesh> kept;
  for (const Step& st : steps) {
    os.tick += st.advanceMs;
    if (st.change) st.change();
    harness.Frame([&] {
      N().Draw();
      // A copy, as the draw list is filled anew in the next frame.
      kept.push_back(test::Snapshot(ImGui::GetForegroundDrawList()));
    });
  }
  // Empties the slots and, with the clock set back, lets the second pass repeat the same pushes at
  // the same ticks.
  N().Init();
  os.tick = start;
  for (size_t i = 0; i < kept.size(); ++i) {
    os.tick += steps[i].advanceMs;
    if (steps[i].change) steps[i].change();
    // Drops the kept cards before each frame, so this pass builds all of them afresh and serves as
    // the reference for the first.
    ForgetToastCards();
    harness.Frame([&] {
      N().Draw();
      EXPECT_TRUE(test::SameMesh(kept[i], test::Snapshot(ImGui::GetForegroundDrawList()))) << "frame " << i;
    });
  }
}

}  // namespace
}  // namespace qv::overlay
