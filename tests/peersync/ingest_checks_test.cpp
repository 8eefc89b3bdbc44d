/*
 * Exercises the checks that numbers from the network pass before they are used. Range tests for
 * position, velocity, orientation, speed and player id are fed the limit itself and a value just
 * past it, along with NaN or infinity. The float readers must tell a stream that ends early from
 * one carrying a non-finite value, and leave the target alone in both cases. FloatsStream builds
 * their input, down to single spare bits. The last test covers the log that counts dropped reports
 * but writes only some of them.
 */
#include "wire/ingest_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "wire/bitstream.h"
#include "support/log_capture.h"

namespace {

using namespace qv::network::ingest;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(IngestChecks, WorldBoundsAndTheirEdges) {
  struct Case {
    float x, y, z;
    bool ok;
  };
  // The limits are inclusive, and z has its own floor of -2000. NaN needs its own row because
  // comparisons with it are false: a check that only asks "is it beyond the limit" would let it
  // through.
  const Case cases[] = {
      {0, 0, 0, true},           {20000, -20000, 20000, true}, {20000.01f, 0, 0, false},
      {0, -20000.01f, 0, false}, {0, 0, -2000, true},          {0, 0, -2000.01f, false},
      {0, 0, 20000.01f, false},  {kNaN, 0, 0, false},          {0, kInf, 0, false},
      {1e30f, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    EXPECT_EQ(IsSaneWorldPos(c.x, c.y, c.z), c.ok);
  }
}

TEST(IngestChecks, VelocityOrientationSpeedAndIds) {
  EXPECT_TRUE(IsSaneVelocity(1000, -1000, 0));
  EXPECT_FALSE(IsSaneVelocity(0, 1000.5f, 0));
  EXPECT_FALSE(IsSaneVelocity(0, 0, kNaN));

  float unit[6] = {1, 0, 0, 0, 0, 1};
  EXPECT_TRUE(IsSaneOrientation(unit));
  // The limit is 1.5 per component, inclusive. The vectors need not have unit length.
  unit[4] = -1.5f;
  EXPECT_TRUE(IsSaneOrientation(unit));
  unit[4] = -1.51f;
  EXPECT_FALSE(IsSaneOrientation(unit));

  EXPECT_TRUE(IsSaneSpeed(0));
  EXPECT_TRUE(IsSaneSpeed(10000));
  EXPECT_FALSE(IsSaneSpeed(-0.1f));
  EXPECT_FALSE(IsSaneSpeed(10000.5f));
  EXPECT_FALSE(IsSaneSpeed(kNaN));

  EXPECT_TRUE(IsValidPlayerId(1023));
  EXPECT_FALSE(IsValidPlayerId(1024));
  EXPECT_FALSE(IsValidPlayerId(0xFFFF));
}

TEST(IngestChecks, HeadingWrapsIntoPlusMinusPi) {
  const float pi = kPi;
  struct Case {
    float in, out;
  };
  // 7 pi + 0.25 needs several turns removed, which a single subtraction of 2 pi could not do: less
  // 8 pi it is -pi + 0.25.
  const Case cases[] = {{0, 0}, {3.f, 3.f}, {-3.f, -3.f}, {pi + 0.5f, -pi + 0.5f}, {-pi - 0.5f, pi - 0.5f},
                        {7 * pi + 0.25f, -pi + 0.25f}, {1e6f, std::remainder(1e6f, 2 * pi)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const float w = WrapHeading(c.in);
    EXPECT_NEAR(w, c.out, 1e-3f);
    EXPECT_GE(w, -pi);
    EXPECT_LE(w, pi);
  }
}

RakNet::BitStream FloatsStream(const std::vector<float>& values, uint32_t extraBits = 0) {
  RakNet::BitStream s;
  for (float v : values) s.Write(v);
  // Adds single zero bits, so a stream can end in the middle of a float.
  for (uint32_t i = 0; i < extraBits; ++i) s.Write(false);
  return s;
}

TEST(IngestChecks, FloatFieldsTellShortFromNotFinite) {
  {
    RakNet::BitStream s = FloatsStream({1.f, 2.f, 3.f});
    float out[3] = {9, 9, 9};
    EXPECT_EQ(ReadFloatFields(&s, out, 3), FieldRead::Ok);
    EXPECT_EQ(out[2], 3.f);
  }
  {
    RakNet::BitStream s = FloatsStream({1.f, 2.f}, 31);  // third float one bit short
    float out[3] = {9, 9, 9};
    EXPECT_EQ(ReadFloatFields(&s, out, 3), FieldRead::Short);
    // The 9 put in beforehand is still there, so a failed read writes nothing to its target.
    EXPECT_EQ(out[2], 9.f);
  }
  {
    RakNet::BitStream s = FloatsStream({1.f, kNaN, 3.f});
    float out[3] = {9, 9, 9};
    EXPECT_EQ(ReadFloatFields(&s, out, 3), FieldRead::NotFinite);
    EXPECT_EQ(out[1], 9.f);
  }
  float v = 5;
  // A missing stream counts as one that is too short.
  EXPECT_EQ(ReadFloatField(nullptr, v), FieldRead::Short);
  RakNet::BitStream inf = FloatsStream({-kInf});
  EXPECT_EQ(ReadFloatField(&inf, v), FieldRead::NotFinite);
  EXPECT_EQ(v, 5.f);
}

TEST(IngestChecks, DropLineIsRateLimited) {
  qv::test::LogCapture log;
  DropLog drops("TestComponent: report");
  for (int i = 0; i < 250; ++i) drops.Dropped("out of world", 7);
  // Count() includes the drops for which no line was written.
  EXPECT_EQ(drops.Count(), 250u);
  // The first five, then #100 and #200.
  EXPECT_EQ(log.Count("TestComponent: report from player 7 dropped: out of world"), 7u);
  EXPECT_EQ(log.Count("(#200)"), 1u);
  EXPECT_EQ(log.Count("(#6)"), 0u);
}

}  // namespace
