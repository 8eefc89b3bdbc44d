// The combat feed: events into the ring, the hit sound, the jitter, the
// number scale, the combat log's history and its connection line.
#include <string>

#include "network/rpc/rpc_inline_handlers.h"
#include "overlay/hud/combat_feed.h"
#include "wire/bitstream.h"

namespace qv::overlay {
namespace {

// The sound count and the clock live outside the fixture because CombatFeedDeps takes plain
// functions, which cannot carry state. The tests move g_now by hand to give events chosen ticks,
// then read the feed's ring directly or hand it to a CombatLogHistory through TakeOver.
int g_sounds = 0;
uint32_t g_now = 5000;
void CountSound() { ++g_sounds; }
uint32_t FakeNow() { return g_now; }

// SetUp resets both globals since they outlive a test, and sets the deps before Init starts the
// feed.
class CombatFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sounds = 0;
    g_now = 5000;
    feed.deps = CombatFeedDeps{&CountSound, &FakeNow};
    feed.Init(100);
  }
  CombatFeed feed;
};

// The setting is a percentage. 10 would be 0.1 and is raised to 0.25; 1000 would be 10 and is cut
// to 4. -5 must land at the low end, so it has to be treated as signed.
TEST(CombatNumbers, ScaleSettingIsClampedToAQuarterAndFourTimes) {
  EXPECT_FLOAT_EQ(NumberScaleFromSetting(10), 0.25f);
  EXPECT_FLOAT_EQ(NumberScaleFromSetting(100), 1.0f);
  EXPECT_FLOAT_EQ(NumberScaleFromSetting(1000), 4.0f);
  EXPECT_FLOAT_EQ(NumberScaleFromSetting(-5), 0.25f);
}

TEST(CombatNumbers, JitterStaysWithinThirtyPixelsForAnyCount) {
  // 37 and 61 share no factor, so 61 counts in a row visit every remainder from 0 to 60, which is
  // every offset from -30 to 30.
  for (uint32_t c = 1; c <= 61; ++c) {
    const float j = CombatJitter(c);
    EXPECT_GE(j, -30.0f) << c;
    EXPECT_LE(j, 30.0f) << c;
  }
  EXPECT_FLOAT_EQ(CombatJitter(1), 7.0f);  // 37 mod 61 - 30
  // Large counts test the 32-bit range: 116080197 * 37 is 4294967289, the last such product below
  // 2^32. A remainder taken from a negative signed value could fall under -30.
  for (uint32_t c : {0x80000000u, 0xFFFFFFFFu, 116080197u}) {
    EXPECT_GE(CombatJitter(c), -30.0f);
    EXPECT_LE(CombatJitter(c), 30.0f);
  }
}

TEST_F(CombatFeedTest, KindsAboveTwoAreHitsAndHitsAndKillsPlayTheSound) {
  struct Case {
    uint8_t kind;
    uint8_t stored;
    int sounds;
  } cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 0}, {5, 0, 1}, {255, 0, 1}};
  for (const Case& c : cases) {
    g_sounds = 0;
    feed.OnHitEvent(c.kind, 7, 25);
    // next is the slot to be written next, so the newest event sits one behind it. Adding
    // kCombatSlots first keeps the index in range when next is 0.
    const CombatEvent& e = feed.slots[(feed.next + kCombatSlots - 1) % kCombatSlots];
    EXPECT_EQ(e.kind, c.stored) << int(c.kind);
    EXPECT_EQ(g_sounds, c.sounds) << int(c.kind);
    EXPECT_EQ(e.playerId, 7);
    EXPECT_EQ(e.amount, 25);
    EXPECT_EQ(e.tick, g_now);
  }
}

// With 32 slots, event 33 lands in slot 0 and event 2 still stands in slot 1. count runs on past
// the ring size, and the jitter follows it rather than the slot.
TEST_F(CombatFeedTest, ThirtyThreeEventsOverwriteTheFirst) {
  for (uint32_t i = 1; i <= 33; ++i) {
    ++g_now;
    feed.OnHitEvent(0, 0xFFFF, i);
  }
  EXPECT_EQ(feed.count, 33u);
  EXPECT_EQ(feed.next, 1u);
  EXPECT_EQ(feed.slots[0].amount, 33);
  EXPECT_EQ(feed.slots[1].amount, 2);
  EXPECT_FLOAT_EQ(feed.slots[0].jitter, CombatJitter(33));

  CombatLogHistory log;
  log.TakeOver(feed);
  EXPECT_EQ(log.fill, 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(log.Newest(i).amount, static_cast<int32_t>(33 - i));
  log.TakeOver(feed);  // nothing new: nothing repeated
  EXPECT_EQ(log.Newest(0).amount, 33);
  EXPECT_EQ(log.Newest(1).amount, 32);
  ++g_now;
  feed.OnHitEvent(2, 4, 60);
  log.TakeOver(feed);
  EXPECT_EQ(log.Newest(0).amount, 60);
  EXPECT_EQ(log.Newest(0).kind, 2);
  EXPECT_EQ(log.Newest(1).amount, 33);
}

TEST_F(CombatFeedTest, OnlyDamageOrKillsEnterTheLog) {
  CombatLogHistory log;
  feed.OnHitEvent(0, 3, 0);  // marker only
  log.TakeOver(feed);
  EXPECT_EQ(log.fill, 0u);
  ++g_now;
  feed.OnHitEvent(1, 3, 0);  // a kill without damage still counts
  ++g_now;
  // As a signed 32-bit amount this is the lowest negative number, so as a hit it stays out of the
  // log, leaving the kill as the single entry.
  feed.OnHitEvent(0, 3, 0x80000000u);  // not a positive amount
  log.TakeOver(feed);
  ASSERT_EQ(log.fill, 1u);
  EXPECT_EQ(log.Newest(0).kind, 1);
  EXPECT_EQ(log.Newest(0).amount, 0);
}

// From 0xFFFFFFF0 to 0x10 is 32 ticks forward modulo 2^32. A plain greater-than on ticks would
// take the second event for an older one and drop it.
TEST_F(CombatFeedTest, TheLogKeepsTakingOverAcrossATickWrap) {
  CombatLogHistory log;
  g_now = 0xFFFFFFF0u;
  feed.OnHitEvent(0, 1, 10);
  log.TakeOver(feed);
  g_now = 0x10u;
  feed.OnHitEvent(0, 1, 20);
  log.TakeOver(feed);
  ASSERT_EQ(log.fill, 2u);
  EXPECT_EQ(log.Newest(0).amount, 20);
}

// The one sound comes from the event before Shutdown. That event does not reach the log either,
// because its slot is no longer active when TakeOver runs.
TEST_F(CombatFeedTest, AfterShutdownEventsAreIgnored) {
  feed.OnHitEvent(0, 1, 10);
  feed.Shutdown();
  EXPECT_FALSE(feed.slots[0].active);
  EXPECT_EQ(feed.count, 1u);  // kept
  feed.OnHitEvent(0, 1, 10);
  EXPECT_EQ(g_sounds, 1);
  EXPECT_EQ(feed.count, 1u);
  CombatLogHistory log;
  log.TakeOver(feed);
  EXPECT_EQ(log.fill, 0u);
}

// Loss is in tenths of a percent, so 12 reads 1.2%, and 0xFFFF means not reported. The ping stays
// at 45 while the colour changes at 20 and 60, so loss picks it. An unreported ping shows as 0 if
// there is a loss to show; with neither, the line is empty.
TEST(CombatConnectionLine, PingLossTextAndColour) {
  struct Case {
    uint16_t ping, loss;
    bool english;
    const char* text;
    uint32_t colour;
  } cases[] = {
      {45, 0xFFFF, true, "Ping 45 ms", 0xFF78D278},
      {45, 12, true, "Ping 45 ms  |  loss 1.2%", 0xFF78D278},
      {45, 20, true, "Ping 45 ms  |  loss 2.0%", 0xFF46BEFF},
      {45, 60, false, "Ping 45 ms  |  ztr\xC3\xA1ta 6.0%", 0xFF505AFF},
      {0xFFFF, 5, true, "Ping 0 ms  |  loss 0.5%", 0xFF78D278},
      {0xFFFF, 0xFFFF, true, "", 0},
  };
  for (const Case& c : cases) {
    const ConnectionLine line = MakeConnectionLine(c.ping, c.loss, c.english);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.colour, c.colour) << c.text;
  }
}

// The feed used here is shared by the whole process, so its deps are saved and put back. The
// checks are EXPECT, not ASSERT, so that a failure still reaches Shutdown and the restore. Kind 9
// on the wire is stored as 0, a hit.
TEST_F(CombatFeedTest, TheProductionInlineTargetFeedsTheProcessWideFeed) {
  CombatFeed& live = CombatFeed::Instance();
  const CombatFeedDeps saved = live.deps;
  live.deps = CombatFeedDeps{&CountSound, &FakeNow};
  live.Init(100);
  RakNet::BitStream s;
  s.Write(uint8_t{9});
  s.Write(uint16_t{12});
  s.Write(uint32_t{77});
  s.Write(uint8_t{0});
  network::DecodeHitEvent(s, network::ProductionInlineTargets());
  EXPECT_EQ(live.count, 1u);
  EXPECT_EQ(live.slots[0].kind, 0);
  EXPECT_EQ(live.slots[0].amount, 77);
  EXPECT_EQ(g_sounds, 1);
  live.Shutdown();
  live.deps = saved;
}

}  // namespace
}  // namespace qv::overlay
