/*
 * Drives PeerSyncManager in both directions over the scripted environment. Outgoing tests place a
 * local ped, move the clock, call Tick() or SendSelfReport() and compare the times and exact bytes
 * in peer_.sent. Incoming tests turn a Report into wire bytes, hand them to OnPeerReport() and
 * look at both the peer table and the lag compensation client, which must agree on who is known.
 * Init() has to come first; without it nothing is stored or sent. The clock moves only when a test
 * moves it, so time limits are checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "peersync/peer_sync_fixture.h"

namespace {

using namespace qv::network;
using qv::test::PeerSyncTest;
using qv::test::Wire;
namespace game = qv::test::game;

// The command passed to the sender, which is also the first byte of the payload.
constexpr uint8_t kSelf = 2, kScreen = 5;

TEST(PeerSyncRate, IntervalFromTheRateSetting) {
  // The interval is 1000 / rate held within 15 to 100 ms: 5 Hz would be 200 and becomes 100, 1000
  // Hz would be 1 and becomes 15. A rate of 0 or less gives 15.
  const std::pair<int, uint32_t> cases[] = {{0, 15}, {-5, 15}, {5, 100}, {40, 25}, {1000, 15}, {1, 100}, {66, 15}};
  for (const auto& [hz, ms] : cases) EXPECT_EQ(SelfReportIntervalForRate(hz), ms) << hz;
}

TEST_F(PeerSyncTest, InitTakesTheRateAndSetRateLogsOnlyAChange) {
  qv::test::LogCapture log;
  peer_.rate = 40;
  mgr_.Init();
  EXPECT_TRUE(mgr_.ready());
  EXPECT_EQ(mgr_.selfReportInterval(), 25u);
  EXPECT_EQ(log.Count("PeerSyncManager: ready (self-report every 25 ms)"), 1u);
  // Same rate as at Init, so no line. The 5 Hz after it is limited to 100 ms, which is why the log
  // speaks of about 10 Hz.
  mgr_.SetRate(40);
  mgr_.SetRate(5);
  EXPECT_EQ(mgr_.selfReportInterval(), 100u);
  EXPECT_EQ(log.Count("PeerSyncManager: self-report rate now"), 1u);
  EXPECT_EQ(log.Count("PeerSyncManager: self-report rate now 100 ms (~10 Hz)"), 1u);
}

TEST_F(PeerSyncTest, AtRestOneReportPer500MsAndATurnGoesAtOnce) {
  mgr_.Init();
  PlaceLocalPed(100, 200, 10);
  // 125 ticks. The first report goes at 16 ms, the next at the first tick at least 500 ms later
  // (528, 1040, 1552); a fifth would need 2064.
  RunFor(2000, 16);
  // At the first tick, then each time the 500 ms rest interval has passed.
  ASSERT_EQ(SentOf(kSelf), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(peer_.sent[i].at - peer_.sent[i - 1].at, 500u);
  EXPECT_EQ(mgr_.selfReportsSent(), 4u);

  SetPedHeadingRad(0.009f);
  Env().now += 16;
  mgr_.Tick();
  EXPECT_EQ(SentOf(kSelf), 4u);  // within the 0.01 rad tolerance
  // Measured against the last reported heading of 0, not the previous tick's: the step from 0.009
  // is only 0.002, yet the report goes out.
  SetPedHeadingRad(0.011f);
  Env().now += 16;
  mgr_.Tick();
  EXPECT_EQ(SentOf(kSelf), 5u);
  EXPECT_LT(peer_.sent[4].at - peer_.sent[3].at, 500u);
}

TEST_F(PeerSyncTest, AMovingPlayerReportsAtTheRateAndAtMostEvery200MsDuringATransfer) {
  peer_.rate = 40;
  mgr_.Init();
  PlaceLocalPed(0, 0, 10);
  // The ped moves at every tick, so the interval alone holds reports back. Over 200 ms they go at
  // 5, 30, 55 and so on up to 180 ms, which makes 8.
  for (int i = 0; i < 40; ++i) {
    SetPedPose(static_cast<float>(i), 0, 10, 0);
    Env().now += 5;
    mgr_.Tick();
  }
  EXPECT_EQ(SentOf(kSelf), 8u);  // every 25 ms over 200 ms

  peer_.sent.clear();
  peer_.transfers = 1;
  // The last report was at 180 ms and the transfer phase runs from 200 to 1200 ms. With a gap of
  // 200 ms, reports go at 380, 580, 780, 980 and 1180.
  for (int i = 0; i < 200; ++i) {
    SetPedPose(static_cast<float>(i), 1, 10, 0);
    Env().now += 5;
    mgr_.Tick();
  }
  ASSERT_EQ(SentOf(kSelf), 5u);
  for (size_t i = 1; i < peer_.sent.size(); ++i) EXPECT_GE(peer_.sent[i].at - peer_.sent[i - 1].at, 200u);
  peer_.downloadingMs = 400;
  peer_.sent.clear();
  for (int i = 0; i < 200; ++i) {
    SetPedPose(static_cast<float>(i), 2, 10, 0);
    Env().now += 5;
    mgr_.Tick();
  }
  // Counting on from 1180 with a gap of 400 ms, 1580 and 1980 fall inside this second and 2380
  // does not.
  EXPECT_EQ(SentOf(kSelf), 2u);
}

TEST_F(PeerSyncTest, NothingGoesOutBeforeTheHelloOrWithoutAPed) {
  mgr_.Init();
  peer_.width = 800;
  peer_.height = 600;
  peer_.hello = false;
  PlaceLocalPed(1, 2, 3);
  // Both a ped and a screen size are available here, so only the missing hello keeps the two kinds
  // of message back.
  RunFor(1000, 16);
  EXPECT_TRUE(peer_.sent.empty());

  peer_.hello = true;
  findPed_.Returns(0);
  RunFor(100, 16);
  EXPECT_EQ(SentOf(kSelf), 0u);
  EXPECT_EQ(SentOf(kScreen), 1u);  // the screen size does not need a ped
}

TEST_F(PeerSyncTest, SelfReportBytesOnFoot) {
  mgr_.Init();
  PlaceLocalPed(10, 20, 30, 90);
  Put(game::kPed + game::kMoveSpeed, 0.5f);
  // Health is rounded, not cut off: 99.6 goes out as 100.
  Put(game::kPed + game::kPedHealth, 99.6f);
  Env().now = 123456;
  ASSERT_TRUE(mgr_.SendSelfReport());
  ASSERT_EQ(peer_.sent.size(), 1u);
  EXPECT_EQ(peer_.sent[0].command, kSelf);
  // Computed from the same cosine and sine that SetPedPose stores, because the bytes are compared
  // exactly and a plain pi / 2 could differ in the last bit.
  const float heading = std::atan2(std::sin(90 * 3.14159265f / 180.f), std::cos(90 * 3.14159265f / 180.f));
  Wire expected;
  expected.U8(2).U8(3).F32(10).F32(20).F32(30).F32(heading).F32(0.5f * 179.28625f).U16(100).U8(0).U32(123456);
  expected.F32(0.5f * 49.8f).F32(0).F32(0).U16(0);
  // 29 bytes up to and including the tick, then 12 of velocity and 2 of delay. On foot the
  // orientation is left out.
  EXPECT_EQ(peer_.sent[0].bytes.size(), 43u);
  EXPECT_EQ(peer_.sent[0].bytes, expected.bytes);
}

TEST_F(PeerSyncTest, SelfReportBytesAsDriverAndFlagsAsPassenger) {
  mgr_.Init();
  PlaceLocalPed(10, 20, 30);
  Put(game::kPed + game::kPedVehicle, game::kVehicle);
  // Far beyond 16 bits, so the health field must stop at 65535 instead of wrapping.
  Put(game::kPed + game::kPedHealth, 1e9f);
  mem_.Object(game::kVehicle, 0x600)
      .U32(0, game::kVtable)
      .Ptr(game::kMatrix, game::kVehicleMatrix)
      .F32(game::kMoveSpeed, 0.f)
      .F32(game::kMoveSpeed + 4, 0.25f)
      .F32(game::kMoveSpeed + 8, 0.f)
      .Ptr(game::kDriver, game::kPed);
  mem_.Object(game::kVehicleMatrix, 0x40)
      .F32(game::kRowForward, 0.6f)
      .F32(game::kRowForward + 4, 0.8f)
      .F32(game::kRowUp + 8, 1.f)
      .F32(game::kRowPos, 11.f);
  // A smoothing client reports its interpolation delay.
  Env().smoothing = true;
  lag_.client.Init();
  Env().now = 5000;
  ASSERT_TRUE(mgr_.SendSelfReport());
  Wire expected;
  // In a vehicle the heading and the speed come from the vehicle, while the position is still the
  // ped's: x is 10 although the vehicle's matrix says 11.
  expected.U8(2).U8(3).F32(10).F32(20).F32(30).F32(std::atan2(0.8f, 0.6f)).F32(0.25f * 179.28625f).U16(65535);
  // Flags 7 is 1 for in a vehicle, 2 for driving and 4 for orientation present. The 55 is the
  // delay reported by the smoothing lag client.
  expected.U8(7).U32(5000).F32(0).F32(0.25f * 49.8f).F32(0).U16(55);
  expected.F32(0.6f).F32(0.8f).F32(0).F32(0).F32(0).F32(1);
  ASSERT_EQ(peer_.sent.size(), 1u);
  // The 43 bytes of the report on foot plus six orientation floats.
  EXPECT_EQ(peer_.sent[0].bytes.size(), 67u);
  EXPECT_EQ(peer_.sent[0].bytes, expected.bytes);

  // The same ped as a passenger: in a vehicle with orientation, not driving.
  Put(game::kVehicle + game::kDriver, 0u);
  Put(game::kVehicle + game::kPassengers + 8, game::kPed);
  Env().now += 600;
  ASSERT_TRUE(mgr_.SendSelfReport());
  // The flags byte follows the command, the version, five floats and the health, so it is at index
  // 24. Without the driver bit, 7 becomes 5.
  EXPECT_EQ(peer_.sent[1].bytes[1 + 1 + 20 + 2], 5u);
  EXPECT_EQ(peer_.sent[1].bytes.size(), 67u);
}

TEST_F(PeerSyncTest, AFailedSendIsTriedAgainAtTheNextInterval) {
  mgr_.Init();
  PlaceLocalPed(1, 2, 3);
  peer_.sendOk = false;
  Env().now += 16;
  mgr_.Tick();
  peer_.sendOk = true;
  Env().now += 16;
  mgr_.Tick();
  // The ped stands still, so a report taken as delivered would hold the next one back for 500 ms.
  // The second attempt only 16 ms later shows that a failed send is not remembered as the last
  // report.
  EXPECT_EQ(SentOf(kSelf), 2u);
  EXPECT_EQ(mgr_.selfReportsSent(), 1u);
}

TEST_F(PeerSyncTest, ScreenSizeGoesOutOnceAndAgainOnAChange) {
  qv::test::LogCapture log;
  mgr_.Init();
  EXPECT_EQ(mgr_.SendScreenSize(0, 0), 0u);  // 0 x 0: the size is not known
  EXPECT_TRUE(peer_.sent.empty());
  peer_.width = 1920;
  peer_.height = 1080;
  RunFor(100, 16);
  // Seven ticks with an unchanged size, and still a single message.
  ASSERT_EQ(SentOf(kScreen), 1u);
  EXPECT_EQ(peer_.sent[0].bytes, (Wire{}.U8(5).U16(1920).U16(1080).bytes));
  EXPECT_EQ(mgr_.lastReportedWidth(), 1920u);
  EXPECT_EQ(mgr_.lastReportedHeight(), 1080u);
  EXPECT_EQ(log.Count("PeerSync: reported screen resolution 1920x1080"), 1u);
  peer_.width = 100000;  // clamped to 16 bits
  RunFor(100, 16);
  ASSERT_EQ(SentOf(kScreen), 2u);
  EXPECT_EQ(peer_.sent.back().bytes, (Wire{}.U8(5).U16(0xFFFF).U16(1080).bytes));
  peer_.sendOk = false;
  // A failed send returns 0, the same as an unknown size.
  EXPECT_EQ(mgr_.SendScreenSize(1, 1), 0u);
}

// A peer report behind the command byte, as the server relays it.
struct Report {
  uint16_t id = 7;
  uint8_t version = 3;
  float x = 100, y = -200, z = 15, heading = 1.f, speed = 20;
  uint16_t health = 88;
  uint8_t flags = 0;
  uint32_t tick = 4242;
  uint16_t relay = 33;
  std::string name = "Karel";
  uint8_t value = 50;
  float v[3] = {1, 2, 3};
  uint16_t delay = 80;
  float o[6] = {0, 1, 0, 0, 0, 1};

  // The part a report cannot do without, 30 bytes ending with the sender's tick. Whatever follows
  // may be missing.
  Wire Head() const {
    Wire w;
    w.U16(id).U8(version).F32(x).F32(y).F32(z).F32(heading).F32(speed).U16(health).U8(flags).U32(tick);
    return w;
  }
  // Adds the optional tail in wire order. Velocity and delay exist from version 3 on, and the
  // orientation only when flag 4 announces it, so the flag and the bytes stay consistent.
  Wire Full() const {
    Wire w = Head();
    w.U16(relay).U8(static_cast<uint8_t>(name.size())).Text(name).U8(value);
    if (version >= 3) {
      w.F32(v[0]).F32(v[1]).F32(v[2]).U16(delay);
      if (flags & 4)
        for (float f : o) w.F32(f);
    }
    return w;
  }
};

class PeerReportTest : public PeerSyncTest {
 protected:
  // Both clients are initialised because a report ends up in both: the manager's table and the lag
  // client's history.
  PeerReportTest() {
    Env().smoothing = true;
    lag_.client.Init();
    mgr_.Init();
  }
  void Deliver(const Wire& w) {
    RakNet::BitStream s = w.Stream();
    mgr_.OnPeerReport(s);
  }
  // Returns the raw table entry whether it is in use or not, so tests can also see what a dropped
  // peer leaves behind.
  const PeerRecord& Rec(uint16_t id) { return mgr_.GetPeerTable()[id]; }
};

TEST_F(PeerReportTest, AFullDriverReportIsStoredAndHandedToLagCompensation) {
  Report r;
  r.flags = 7;
  Env().now = 9000;
  Deliver(r.Full());
  const PeerRecord& rec = Rec(7);
  EXPECT_TRUE(rec.used);
  EXPECT_EQ(rec.x, 100.f);
  EXPECT_EQ(rec.y, -200.f);
  EXPECT_EQ(rec.health, 88u);
  EXPECT_EQ(rec.flags, 7u);
  EXPECT_EQ(rec.senderTick, 4242u);
  // Two clocks are kept apart: 4242 is the sender's own tick, 9000 is our time of arrival, which
  // the 3000 ms limit is measured from.
  EXPECT_EQ(rec.receiveTick, 9000u);
  EXPECT_EQ(rec.relayMs, 33u);
  EXPECT_STREQ(rec.name, "Karel");
  EXPECT_EQ(rec.value, 50u);
  EXPECT_TRUE(rec.hasVelocity);
  EXPECT_EQ(rec.vz, 3.f);
  EXPECT_EQ(rec.peerDelayMs, 80u);
  EXPECT_TRUE(rec.hasOrientation);
  EXPECT_EQ(rec.orientation[1], 1.f);
  EXPECT_EQ(mgr_.peerReportsReceived(), 1u);

  const LagPlayer& lp = lag_.client.GetPlayers()[7];
  ASSERT_EQ(lp.count, 1u);
  EXPECT_EQ(lp.Newest().x, 100.f);
  // The three bits of flags 7 reach lag compensation as separate fields.
  EXPECT_TRUE(lp.Newest().driver);
  EXPECT_TRUE(lp.Newest().inVehicle);
  EXPECT_TRUE(lp.Newest().hasOrientation);
  EXPECT_EQ(lp.lastSenderTick, 4242u);
}

TEST_F(PeerReportTest, AVersion2ReportKeepsTheDefaultVelocityAndAShortTailKeepsDefaults) {
  Report r;
  r.version = 2;
  Deliver(r.Full());
  EXPECT_TRUE(Rec(7).used);
  EXPECT_FALSE(Rec(7).hasVelocity);
  EXPECT_EQ(Rec(7).vx, 0.f);
  EXPECT_STREQ(Rec(7).name, "Karel");

  Report tail;
  tail.id = 8;
  tail.flags = 4;
  Wire w = tail.Full();
  // The fields before the cut are kept, but the orientation is taken whole or not at all. The
  // report sent 0 as its first value, so the 1 found below is the default and not a partly read
  // vector.
  w.bytes.resize(w.bytes.size() - 3);  // the last orientation value cut short
  Deliver(w);
  EXPECT_TRUE(Rec(8).hasVelocity);
  EXPECT_FALSE(Rec(8).hasOrientation);
  EXPECT_EQ(Rec(8).orientation[0], 1.f);
  EXPECT_EQ(Rec(8).orientation[5], 1.f);

  Report bare;
  bare.id = 9;
  Deliver(bare.Head());
  EXPECT_TRUE(Rec(9).used);
  // 0xFFFF marks a relay time that was not given.
  EXPECT_EQ(Rec(9).relayMs, 0xFFFFu);
  EXPECT_STREQ(Rec(9).name, "");
  // A later report without the name tail keeps the name heard before.
  Report nameless;
  Deliver(nameless.Head());
  EXPECT_STREQ(Rec(7).name, "Karel");
  // The value byte is capped.
  Report loud;
  loud.id = 10;
  loud.value = 250;
  Deliver(loud.Full());
  EXPECT_EQ(Rec(10).value, 100u);
}

TEST_F(PeerReportTest, ALongNameKeeps24AndTheFieldsAfterItStayInPlace) {
  Report r;
  r.name = std::string("ABCDEFGHIJKLMNOPQRSTUVWX") + "123456";  // 30 bytes
  r.value = 42;
  r.v[0] = 7.5f;
  r.delay = 120;
  Deliver(r.Full());
  EXPECT_STREQ(Rec(7).name, "ABCDEFGHIJKLMNOPQRSTUVWX");
  // Only 24 characters are stored, but the other 6 must still be read past. Otherwise the next
  // byte, the character '1' (49), would be taken for the value 42.
  EXPECT_EQ(Rec(7).value, 42u);
  EXPECT_EQ(Rec(7).vx, 7.5f);
  EXPECT_EQ(Rec(7).peerDelayMs, 120u);
}

TEST_F(PeerReportTest, BadValuesDropTheWholeReportWithALine) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    void (*edit)(Report&);
    const char* reason;
  };
  // A bad value in the optional tail, such as a NaN velocity, costs the whole report, whereas a
  // tail that is merely short is accepted. The last row also sets flag 4, without which Full()
  // would not write the orientation.
  const Case cases[] = {
      {"NaN position", [](Report& r) { r.x = kNaN; }, "non-finite value"},
      {"1e30 position", [](Report& r) { r.y = 1e30f; }, "position out of world"},
      {"below the world", [](Report& r) { r.z = -2001.f; }, "position out of world"},
      {"infinite heading", [](Report& r) { r.heading = std::numeric_limits<float>::infinity(); }, "non-finite value"},
      {"negative speed", [](Report& r) { r.speed = -1.f; }, "speed out of range"},
      {"player id 1024", [](Report& r) { r.id = 1024; }, "player id out of range"},
      {"NaN velocity", [](Report& r) { r.v[1] = kNaN; }, "non-finite value"},
      {"fast velocity", [](Report& r) { r.v[2] = 1000.5f; }, "velocity out of range"},
      {"long forward", [](Report& r) { r.flags = 4, r.o[0] = 2.f; }, "orientation out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::LogCapture log;
    // A fresh manager per case, so the drop line's rate limit starts over.
    PeerSyncManager mgr(qv::test::TestPeerSyncDeps());
    mgr.Init();
    Report r;
    r.id = 20;
    c.edit(r);
    RakNet::BitStream s = r.Full().Stream();
    mgr.OnPeerReport(s);
    // The whole table is searched, not just entry 20, since the id 1024 case must not end up in
    // some other peer's entry.
    for (uint32_t id = 0; id < kPeerTableSize; ++id) ASSERT_FALSE(mgr.GetPeerTable()[id].used) << id;
    EXPECT_EQ(mgr.peerReportsReceived(), 0u);
    EXPECT_EQ(lag_.client.GetPlayers()[20].count, 0u);
    EXPECT_EQ(log.Count(std::string("PeerSyncManager: peer report from player ") + std::to_string(r.id) +
                        " dropped: " + c.reason),
              1u);
  }
}

TEST_F(PeerReportTest, TheDropLineIsRateLimited) {
  qv::test::LogCapture log;
  Report r;
  r.x = 1e30f;
  // 299 stops just before another line: the first five, #100 and #200 make 7, and #300 would be
  // the eighth.
  for (int i = 0; i < 299; ++i) Deliver(r.Full());
  EXPECT_EQ(log.Count("PeerSyncManager: peer report from player 7 dropped: position out of world"), 7u);
}

TEST_F(PeerReportTest, AHeadingIsWrappedAndVersionsOutsideTheRangeAreIgnored) {
  qv::test::LogCapture log;
  Report r;
  r.heading = 3.f * 3.14159265f;
  Deliver(r.Full());
  // 3 pi wraps to pi or -pi depending on rounding, so only the size is compared.
  EXPECT_NEAR(std::fabs(Rec(7).heading), 3.14159265f, 1e-3f);
  EXPECT_LE(std::fabs(Rec(7).heading), 3.14159265f);

  Report old;
  old.id = 11;
  old.version = 1;
  Deliver(old.Full());
  Report future;
  future.id = 12;
  future.version = 12;
  Deliver(future.Full());
  Wire cut = Report{}.Head();
  cut.bytes.resize(cut.bytes.size() - 1);  // the sender tick short
  // Changes the low byte of the id from 7 to 13, as the id is sent low byte first, so this report
  // has an entry of its own to check.
  cut.bytes[0] = 13;
  Deliver(cut);
  EXPECT_FALSE(Rec(11).used);
  EXPECT_FALSE(Rec(12).used);
  EXPECT_FALSE(Rec(13).used);
  EXPECT_EQ(log.Count("dropped"), 0u) << "what a newer server may send is dropped without a line";
}

TEST_F(PeerReportTest, ASilentPeerIsDroppedAfter3000MsWithItsLagCompRecord) {
  Env().now = 50000;
  Report r;
  Deliver(r.Full());
  Report other;
  other.id = 8;
  Deliver(other.Full());
  EXPECT_EQ(mgr_.CountLivePeers(), 2);
  ASSERT_EQ(lag_.client.GetPlayers()[7].count, 1u);

  Env().now = 53000;
  // The sender's clock advances along with ours, so its second report is a new sample for lag
  // compensation, which then holds 2.
  other.tick += 3000;
  Deliver(other.Full());  // id 8 keeps talking
  mgr_.Tick();
  EXPECT_TRUE(Rec(7).used);  // exactly 3000 ms: still live
  EXPECT_EQ(mgr_.CountLivePeers(), 2);
  // A peer is kept at exactly 3000 ms and dropped one millisecond later. Its lag compensation
  // history and clock go in the same Tick(), so a returning player starts afresh.
  Env().now = 53001;
  mgr_.Tick();
  EXPECT_FALSE(Rec(7).used);
  EXPECT_EQ(lag_.client.GetPlayers()[7].count, 0u);
  EXPECT_FALSE(lag_.client.GetPlayers()[7].hasClock);
  EXPECT_TRUE(Rec(8).used);
  EXPECT_EQ(lag_.client.GetPlayers()[8].count, 2u);
  EXPECT_EQ(mgr_.CountLivePeers(), 1);
}

TEST_F(PeerReportTest, LivePeerQueries) {
  Report early;
  early.id = 1;
  early.name = "early";
  Deliver(early.Full());
  Env().now += 2000;
  for (uint16_t id = 0; id < 70; ++id) {
    Report r;
    // Ids run from 1000 down to 793 in steps of 3. Arriving in descending order, they show that
    // the ascending result below comes from the table and not from the order of arrival.
    r.id = static_cast<uint16_t>(1000 - id * 3);
    r.name = "p" + std::to_string(r.id);
    Deliver(r.Full());
  }
  EXPECT_EQ(mgr_.CountLivePeers(), 71);

  std::vector<PeerRecord> records(kPeerMaxLiveCopies);
  std::vector<uint16_t> ids(kPeerMaxLiveCopies);
  // 71 peers are live but a copy stops at 64, so the highest ids are left out.
  ASSERT_EQ(mgr_.CopyLivePeers(records.data(), ids.data()), 64);
  EXPECT_EQ(ids[0], 1u);
  for (int i = 1; i < 64; ++i) EXPECT_LT(ids[i - 1], ids[i]);
  EXPECT_STREQ(records[5].name, ("p" + std::to_string(ids[5])).c_str());
  EXPECT_EQ(mgr_.CopyLivePeers(nullptr, ids.data()), 0);

  std::string name;
  EXPECT_TRUE(mgr_.LivePeerName(1000, 3000, &name));
  EXPECT_EQ(name, "p1000");
  // Id 2 has not been heard from, and -1 and 5000 lie outside the table; these must fail without
  // an access out of bounds.
  EXPECT_FALSE(mgr_.LivePeerName(2, 3000, &name));
  EXPECT_FALSE(mgr_.LivePeerName(-1, 3000, &name));
  EXPECT_FALSE(mgr_.LivePeerName(5000, 3000, &name));
  Env().now += 1001;  // id 1 is now 3001 ms old
  // No Tick() has run since, so the queries judge the age themselves and do not wait for the
  // record to be dropped.
  EXPECT_EQ(mgr_.CountLivePeers(), 70);
  EXPECT_FALSE(mgr_.LivePeerName(1, 3000, &name));
  ASSERT_EQ(mgr_.CopyLivePeers(records.data(), ids.data()), 64);
  EXPECT_EQ(ids[0], 1000u - 69u * 3u);

  mgr_.Shutdown();
  EXPECT_EQ(mgr_.CountLivePeers(), 0);
  EXPECT_FALSE(Rec(1000).used);
  // Shutdown puts records back to their defaults, including the unknown relay time, instead of
  // only clearing the used mark.
  EXPECT_EQ(Rec(1000).relayMs, 0xFFFFu);
}

TEST_F(PeerReportTest, HeardWithinCountsAcrossTheTickWrap) {
  // The age has to be the unsigned difference now - heard. In the first row heard + 3000 wraps to
  // 0xAB8, so comparing now with that end time would call a peer heard 16 ms ago dead.
  const struct {
    uint32_t heard, now;
    bool live;
  } rows[] = {
      {0xFFFFFF00u, 0xFFFFFF10u, true},   // the window's end wraps, now has not
      {0xFFFFFF00u, 0x00000010u, true},   // both sides of the wrap, 272 ms apart
      {0xFFFFFF00u, 0x00000AB8u, true},   // exactly 3000 ms
      {0xFFFFFF00u, 0x00000AB9u, false},  // 3001 ms
  };
  for (const auto& row : rows) {
    Env().now = row.heard;
    Report r;
    r.id = 3;
    Deliver(r.Full());
    Env().now = row.now;
    std::string name;
    EXPECT_EQ(mgr_.LivePeerName(3, 3000, &name), row.live) << std::hex << row.now;
    EXPECT_EQ(mgr_.CountLivePeers(), row.live ? 1 : 0) << std::hex << row.now;
  }
}

TEST_F(PeerReportTest, NetStats) {
  EXPECT_EQ(mgr_.serverPingMs(), 0xFFFFu);
  auto deliver = [&](const Wire& w) {
    RakNet::BitStream s = w.Stream();
    mgr_.OnNetStats(s);
  };
  deliver(Wire{}.U16(45).U16(12));
  EXPECT_EQ(mgr_.serverPingMs(), 45u);
  EXPECT_EQ(mgr_.serverLossTenths(), 12u);
  // Ping alone is accepted, and the loss goes back to 0xFFFF, unknown, rather than keeping the old
  // 12.
  deliver(Wire{}.U16(60));
  EXPECT_EQ(mgr_.serverPingMs(), 60u);
  EXPECT_EQ(mgr_.serverLossTenths(), 0xFFFFu);
  // One byte is not enough for the ping, so the message is ignored and 60 stays.
  deliver(Wire{}.U8(1));
  EXPECT_EQ(mgr_.serverPingMs(), 60u);
}

TEST_F(PeerSyncTest, NothingHappensBeforeInit) {
  Report r;
  RakNet::BitStream s = r.Full().Stream();
  mgr_.OnPeerReport(s);
  PlaceLocalPed(1, 2, 3);
  // With a ped in place and the hello done, this second would produce reports after Init().
  RunFor(1000, 16);
  EXPECT_FALSE(mgr_.GetPeerTable()[7].used);
  EXPECT_TRUE(peer_.sent.empty());
}

}  // namespace
