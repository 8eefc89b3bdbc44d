#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lagcomp/lag_comp_env.h"
#include "wire/bitstream.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"
#include "support/sim_samp_pools.h"

namespace {

using namespace qv::network;
using qv::test::LagEnvScope;

constexpr float kPi = 3.14159265f;

LagSnapshotInput At(float x, uint32_t senderTick, float vx = 0, bool velocity = false) {
  LagSnapshotInput s;
  s.x = x;
  s.y = 2 * x;
  s.z = 10;
  s.vx = vx;
  s.hasVelocity = velocity;
  s.senderTick = senderTick;
  return s;
}

class LagCompTest : public ::testing::Test {
 protected:
  LagCompTest() {
    Env().smoothing = true;
    Lag().Init();
  }
  qv::test::LagEnv& Env() { return scope_.env; }
  LagCompClient& Lag() { return scope_.client; }
  const LagPlayer& Player(uint16_t id) { return Lag().GetPlayers()[id]; }
  // A snapshot arriving `now`, sent at our own clock minus a fixed 40 ms.
  PushResult Arrive(uint16_t id, uint32_t now, const LagSnapshotInput& s) {
    Env().now = now;
    return Lag().PushSnapshot(id, s);
  }

  LagEnvScope scope_;
};

TEST(LagCompInit, ReadyLinesAndTheRefusal) {
  struct Case {
    bool smoothing, present;
    const char* line;
    bool refused;
  };
  const Case cases[] = {
      {true, true, "LagCompClient: ready (snapshot interpolation ENABLED)", false},
      {false, false, "LagCompClient: ready (InitGame observer only; smoothing off)", false},
      {false, true, "LagCompClient: ready (InitGame observer only; smoothing off)", true},
  };
  for (const Case& c : cases) {
    qv::test::LogCapture log;
    LagEnvScope s;
    s.env.smoothing = c.smoothing;
    s.env.smoothingPresent = c.present;
    s.env.suppress = true;
    s.client.Init();
    EXPECT_TRUE(s.client.ready());
    EXPECT_EQ(s.client.smoothing(), c.smoothing);
    EXPECT_EQ(s.client.smoothingRefused(), c.refused);
    EXPECT_TRUE(s.client.suppressNative());
    EXPECT_EQ(s.client.serverLagCompMode(), -1);
    EXPECT_EQ(s.client.interpolationDelayMs(), 55);
    EXPECT_EQ(log.Count(c.line), 1u);
  }
}

TEST_F(LagCompTest, ClockOffsetAndSnapshotTimes) {
  // The sender's clock runs 5000 ms behind ours: the first sample sets the offset.
  ASSERT_EQ(Arrive(3, 100000, At(1, 95000)), PushResult::Stored);
  EXPECT_EQ(Player(3).clockOffset, 5000);
  EXPECT_EQ(Player(3).Newest().time, 100000u);
  // A faster arrival lowers the offset; a slower one keeps it (the time is then earlier than now).
  ASSERT_EQ(Arrive(3, 100060, At(2, 95080)), PushResult::Stored);
  EXPECT_EQ(Player(3).clockOffset, 4980);
  EXPECT_EQ(Player(3).Newest().time, 100060u);
  ASSERT_EQ(Arrive(3, 100200, At(3, 95150)), PushResult::Stored);
  EXPECT_EQ(Player(3).Newest().time, 95150u + 4980u);
  // After 10 s the offset is learnt anew, even upwards.
  ASSERT_EQ(Arrive(3, 110100, At(4, 105000)), PushResult::Stored);
  EXPECT_EQ(Player(3).clockOffset, 5100);

  // A sender clock ahead of ours: a negative offset, the time never after now.
  ASSERT_EQ(Arrive(4, 1000, At(1, 6000)), PushResult::Stored);
  EXPECT_EQ(Player(4).clockOffset, -5000);
  EXPECT_EQ(Player(4).Newest().time, 1000u);
  ASSERT_EQ(Arrive(4, 1050, At(2, 6050)), PushResult::Stored);
  EXPECT_EQ(Player(4).clockOffset, -5000);
  EXPECT_EQ(Player(4).Newest().time, 1050u);
  // A sender clock that gains 7 ms on ours across the wrap of its offset: clamped to now.
  ASSERT_EQ(Arrive(6, 1000, At(1, 0x800003E7u)), PushResult::Stored);
  EXPECT_EQ(Player(6).clockOffset, -0x7FFFFFFF);
  ASSERT_EQ(Arrive(6, 1010, At(2, 0x800003F8u)), PushResult::Stored);
  EXPECT_EQ(Player(6).Newest().time, 1010u);

  // Without a sender tick the arrival time counts.
  ASSERT_EQ(Arrive(5, 777, At(1, 0)), PushResult::Stored);
  EXPECT_EQ(Player(5).Newest().time, 777u);
}

TEST_F(LagCompTest, ARepeatedSenderTickIsDroppedAndANewerOneNudgedForward) {
  ASSERT_EQ(Arrive(3, 1000, At(1, 500)), PushResult::Stored);
  EXPECT_EQ(Arrive(3, 1000, At(2, 500)), PushResult::NotAdvancing);
  EXPECT_EQ(Player(3).count, 1u);
  EXPECT_EQ(Player(3).Newest().x, 1.f);
  // Same arrival, newer sender tick (offset drops to 499): t is not after the newest, so newest + 1.
  ASSERT_EQ(Arrive(3, 1000, At(2, 501)), PushResult::Stored);
  EXPECT_EQ(Player(3).Newest().time, 1001u);
  // Without a sender tick and not after the newest: dropped.
  EXPECT_EQ(Arrive(3, 1000, At(3, 0)), PushResult::NotAdvancing);
}

TEST_F(LagCompTest, RingIdsAndReadiness) {
  for (uint32_t i = 0; i < 60; ++i) ASSERT_EQ(Arrive(9, 1000 + 50 * i, At(static_cast<float>(i), 0)), PushResult::Stored);
  EXPECT_EQ(Player(9).count, kLagRingSize);
  EXPECT_EQ(Player(9).Newest().x, 59.f);
  EXPECT_NEAR(Player(9).avgIntervalMs, 50.f, 0.01f);
  EXPECT_NEAR(Player(9).jitterMs, 0.f, 0.01f);
  EXPECT_EQ(Lag().PushSnapshot(1024, At(1, 0)), PushResult::BadId);

  LagCompSyncView v = Lag().ViewOf(9);
  EXPECT_TRUE(v.ready);
  EXPECT_TRUE(v.smoothing);
  EXPECT_FALSE(v.suppressNative);
  EXPECT_EQ(v.snapshotCount, kLagRingSize);
  EXPECT_EQ(v.newestSnapshotTick, 1000u + 50 * 59);
  EXPECT_EQ(Lag().ViewOf(10).snapshotCount, 0u);
  EXPECT_EQ(Lag().ViewOf(2000).snapshotCount, 0u);

  Lag().Shutdown();
  EXPECT_FALSE(Lag().ViewOf(9).ready);
  EXPECT_EQ(Lag().ViewOf(9).snapshotCount, 0u);
  EXPECT_EQ(Player(9).count, 0u);
  EXPECT_EQ(Lag().PushSnapshot(9, At(1, 0)), PushResult::NotReady);
}

TEST_F(LagCompTest, InterpolatesWithin400MsAndShowsTheNewerOneBeyond) {
  LagPlayer p{};
  auto put = [&](uint32_t t, float x) {
    p.head = (p.head + 1) % kLagRingSize;
    p.count++;
    p.ring[p.head] = LagSnapshot{};
    p.ring[p.head].x = x;
    p.ring[p.head].time = t;
  };
  put(1000, 0);
  put(1400, 40);
  LagSnapshot out;
  ASSERT_TRUE(Lag().Sample(p, 1100, out));
  EXPECT_FLOAT_EQ(out.x, 10.f);
  EXPECT_EQ(out.time, 1400u);

  LagPlayer q{};
  std::swap(p, q);
  put(1000, 0);
  put(1401, 40);
  ASSERT_TRUE(Lag().Sample(p, 1100, out));
  EXPECT_EQ(out.x, 40.f);
  // Before the oldest: the oldest as it is.
  ASSERT_TRUE(Lag().Sample(p, 900, out));
  EXPECT_EQ(out.x, 0.f);
  LagPlayer empty{};
  EXPECT_FALSE(Lag().Sample(empty, 900, out));
}

TEST_F(LagCompTest, ExtrapolatesPastTheNewestWithDamping) {
  ASSERT_EQ(Arrive(1, 5000, At(0, 0, 10, true)), PushResult::Stored);
  LagSnapshot out;
  ASSERT_TRUE(Lag().Sample(Player(1), 6000, out));
  EXPECT_NEAR(out.x, 0.3f * (1 - std::exp(-1.f / 0.3f)) * 10, 1e-4f);
  EXPECT_NEAR(out.x, 2.9f, 0.05f);
  // Even a minute later, at most 0.3 s of travel.
  ASSERT_TRUE(Lag().Sample(Player(1), 65000, out));
  EXPECT_LE(out.x, 3.f);
  // Exactly at the newest: no extrapolation.
  ASSERT_TRUE(Lag().Sample(Player(1), 5000, out));
  EXPECT_EQ(out.x, 0.f);
}

TEST_F(LagCompTest, HermiteCurveAndItsFallbackToTheLine) {
  // Velocities that agree with the motion: the curve through the midpoint.
  ASSERT_EQ(Arrive(1, 1000, At(0, 0, 100, true)), PushResult::Stored);
  ASSERT_EQ(Arrive(1, 1100, At(10, 0, 100, true)), PushResult::Stored);
  LagSnapshot out;
  ASSERT_TRUE(Lag().Sample(Player(1), 1050, out));
  EXPECT_NEAR(out.x, 5.f, 1e-4f);
  EXPECT_TRUE(out.hasVelocity);
  // Wild velocities would bend it more than 2 units off the line: the line wins.
  ASSERT_EQ(Arrive(2, 1000, At(0, 0, 1000, true)), PushResult::Stored);
  ASSERT_EQ(Arrive(2, 1400, At(10, 0, -1000, true)), PushResult::Stored);
  ASSERT_TRUE(Lag().Sample(Player(2), 1100, out));
  EXPECT_NEAR(out.x, 2.5f, 1e-4f);
  // A gentle curve (1.5 units off the line) is kept.
  ASSERT_EQ(Arrive(3, 1000, At(0, 0, 30, true)), PushResult::Stored);
  ASSERT_EQ(Arrive(3, 1400, At(10, 0, 0, true)), PushResult::Stored);
  ASSERT_TRUE(Lag().Sample(Player(3), 1200, out));
  const float u = 0.5f, s = 0.4f;
  const float h10 = u * u * u - 2 * u * u + u, h01 = 3 * u * u - 2 * u * u * u;
  EXPECT_NEAR(out.x, h10 * s * 30 + h01 * 10, 1e-4f);
  EXPECT_NE(out.x, 5.f);
}

TEST_F(LagCompTest, HeadingInterpolatesAcrossPi) {
  LagSnapshotInput a = At(0, 0), b = At(0, 0);
  a.heading = 3.1f;
  b.heading = -3.1f;
  ASSERT_EQ(Arrive(1, 1000, a), PushResult::Stored);
  ASSERT_EQ(Arrive(1, 1100, b), PushResult::Stored);
  LagSnapshot out;
  ASSERT_TRUE(Lag().Sample(Player(1), 1050, out));
  // Half-way between 3.1 and -3.1 the short way round is pi, not 0.
  EXPECT_NEAR(std::fabs(std::remainder(out.heading, 2 * kPi)), kPi, 1e-3f);
}

TEST_F(LagCompTest, DelayAdaptsTowardItsTargetWithinBounds) {
  // A jittery peer: arrivals alternating 20 and 180 ms apart.
  uint32_t t = Env().now;
  for (int i = 0; i < 48; ++i) {
    t += (i % 2) ? 180 : 20;
    Arrive(1, t, At(static_cast<float>(i), 0));
  }
  const float target = Player(1).jitterMs * 2.5f + Player(1).avgIntervalMs * 1.6f;
  ASSERT_GT(target, 180.f);
  const int wanted = std::min(kLagDelayMaxMs, static_cast<int>(std::floor(target + 0.5f)));
  int previous = Lag().interpolationDelayMs();
  int steps = 0;
  while (Lag().interpolationDelayMs() < wanted && steps < 100) {
    Env().now += 250;
    Arrive(1, Env().now, At(static_cast<float>(100 + steps), 0));
    Lag().Tick();
    const int now = Lag().interpolationDelayMs();
    EXPECT_GE(now - previous, 1);
    EXPECT_LE(now, kLagDelayMaxMs);
    previous = now;
    ++steps;
  }
  EXPECT_LT(steps, 100);
  EXPECT_GT(Lag().maxJitterMs(), 0.f);

  // The peer goes quiet: the target falls to 55 and the delay follows, never below.
  Env().now += 1000;
  for (int i = 0; i < 60; ++i) {
    Env().now += 250;
    Lag().Tick();
    const int now = Lag().interpolationDelayMs();
    EXPECT_GE(now, kLagDelayMinMs);
    if (previous > kLagDelayMinMs) {
      EXPECT_LE(now - previous, -1);
    }
    previous = now;
  }
  EXPECT_EQ(Lag().interpolationDelayMs(), kLagDelayMinMs);
}

TEST_F(LagCompTest, DelayStaysWithin250) {
  const uint32_t start = Env().now;
  for (int i = 0; i < 48; ++i) Arrive(1, start + 900 * i, At(static_cast<float>(i), 0));  // 900 ms apart
  for (int i = 0; i < 100; ++i) {
    Env().now += 250;
    Arrive(1, Env().now, At(static_cast<float>(100 + i), 0));
    Lag().Tick();
    EXPECT_LE(Lag().interpolationDelayMs(), kLagDelayMaxMs);
  }
  EXPECT_EQ(Lag().interpolationDelayMs(), kLagDelayMaxMs);
}

void SendMode(LagCompClient& c, std::vector<uint8_t> bytes) {
  RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
  c.OnLagCompMode(s);
}

TEST(LagCompMode, AnExplicitZeroWinsOverTheServerWithOneLine) {
  qv::test::LogCapture log;
  LagEnvScope s;
  s.env.smoothingPresent = true;  // lagcomp_smoothing = 0 in the file
  s.client.Init();
  SendMode(s.client, {4});
  SendMode(s.client, {1});
  EXPECT_FALSE(s.client.smoothing());
  EXPECT_EQ(log.Count("but this client has lagcomp_smoothing = 0 - keeping it OFF"), 1u);
  SendMode(s.client, {0});
  EXPECT_FALSE(s.client.smoothing());
  EXPECT_EQ(log.Count("LagCompClient: server disabled client-side smoothing"), 1u);
}

TEST(LagCompMode, TheServerSwitchesSmoothingOtherwise) {
  qv::test::LogCapture log;
  LagEnvScope s;
  s.client.Init();
  SendMode(s.client, {});
  EXPECT_FALSE(s.client.smoothing());
  SendMode(s.client, {4});
  EXPECT_TRUE(s.client.smoothing());
  EXPECT_EQ(log.Count("LagCompClient: server enabled client-side lagcompmode 4 (smoothing)"), 1u);
  SendMode(s.client, {0});
  EXPECT_FALSE(s.client.smoothing());
  SendMode(s.client, {200});
  EXPECT_TRUE(s.client.smoothing());
}

// InitGame with `mode` as the 32-bit value at bit 363 and `totalBits` in all.
std::vector<uint8_t> InitGame(int32_t mode, uint32_t totalBits) {
  RakNet::BitStream s;
  for (int i = 0; i < 363; ++i) s.Write(i % 3 == 0);
  s.Write(mode);
  std::vector<uint8_t> bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
  // Keep exactly the wanted number of bits.
  bytes.resize((totalBits + 7) / 8);
  return bytes;
}

void FeedInitGame(LagCompClient& c, const std::vector<uint8_t>& bytes, uint32_t bits) {
  RakNet::BitStream cut;
  if (bits > 0) cut.WriteBits(bytes.data(), bits, false);
  c.OnInitGame(cut);
}

TEST(LagCompInitGame, ReadsTheModeAtBit363) {
  qv::test::LogCapture log;
  LagEnvScope s;
  s.client.Init();
  FeedInitGame(s.client, InitGame(2, 395), 395);
  EXPECT_EQ(s.client.serverLagCompMode(), 2);
  EXPECT_EQ(log.Count("LagCompClient: server lagcompmode=2"), 1u);

  // One bit short: nothing at all.
  FeedInitGame(s.client, InitGame(1, 394), 394);
  EXPECT_EQ(s.client.serverLagCompMode(), 2);
  FeedInitGame(s.client, InitGame(1, 100), 100);
  FeedInitGame(s.client, {}, 0);
  EXPECT_EQ(s.client.serverLagCompMode(), 2);
  EXPECT_EQ(log.Count("parse looked off"), 0u);

  FeedInitGame(s.client, InitGame(7, 395), 395);
  EXPECT_EQ(s.client.serverLagCompMode(), 2);
  EXPECT_EQ(log.Count("LagCompClient: InitGame lagcompmode parse looked off - left unknown"), 1u);
  FeedInitGame(s.client, InitGame(-1, 395), 395);
  EXPECT_EQ(log.Count("parse looked off"), 2u);
}

}  // namespace
