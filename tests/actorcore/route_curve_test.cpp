// Route curve building, sampling and the time-to-distance mapping.
#include "world/actors/route_curve.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace qv::gta;

// BuildRouteCurve takes rows of three contiguous floats, so the points are flattened first. For an
// empty list the count is 0 and the data pointer may be null.
RouteCurve Build(std::vector<std::array<float, 3>> pts, bool closed = false, bool sharp = false) {
  RouteCurve c;
  std::vector<float> flat;
  for (auto& p : pts) flat.insert(flat.end(), p.begin(), p.end());
  BuildRouteCurve(c, reinterpret_cast<const float(*)[3]>(flat.data()), static_cast<int>(pts.size()), closed, sharp);
  return c;
}

TEST(RouteCurveBuild, PieceCountsForOpenClosedAndShortRoutes) {
  struct Case {
    int points;
    bool closed;
    int pieces;
    bool isClosed;
  };
  // An open route of n points has n - 1 legs and n - 2 corners, so 3 points give 3 pieces and 32
  // give 61. A closed one has n of each: 3 give 6, and 40 are cut to 32, which gives 64. Two
  // points cannot form a loop, so the closed flag is cleared.
  for (Case k : {Case{0, false, 0, false}, {1, true, 0, false}, {2, false, 1, false}, {2, true, 1, false},
                 {3, false, 3, false}, {3, true, 6, true}, {32, false, 61, false}, {40, true, 64, true}}) {
    std::vector<std::array<float, 3>> pts;
    // The zigzag in y keeps neighbouring points off a straight line, since a collinear corner gets
    // no radius.
    for (int i = 0; i < k.points; ++i) pts.push_back({float(i * 10), float((i % 2) * 7), 0.f});
    const RouteCurve c = Build(pts, k.closed);
    EXPECT_EQ(c.pieceCount, k.pieces) << k.points << (k.closed ? " closed" : " open");
    EXPECT_EQ(c.closed != 0, k.isClosed) << k.points;
    EXPECT_EQ(c.pointCount, std::min(k.points, 32));
  }
  // A single point has no pieces but can still be sampled: any distance gives the point itself,
  // with +x as the tangent. Only an empty route makes sampling fail.
  RouteCurve one = Build({{5.f, 6.f, 7.f}});
  RoutePoint p, t;
  ASSERT_TRUE(SampleRouteCurve(one, 100.f, &p, &t));
  EXPECT_EQ(p.x, 5.f);
  EXPECT_EQ(t.x, 1.f);
  EXPECT_FALSE(SampleRouteCurve(Build({}), 0.f, &p, &t));
}

TEST(RouteCurveBuild, CornerRadii) {
  // The shorter leg of 10 gives a radius of 4. At the same ratio the leg of 40 in the next check
  // would give 16, but the radius stops at 8.
  EXPECT_FLOAT_EQ(Build({{0, 0, 0}, {10, 0, 0}, {10, 30, 0}}).cornerRadius[1], 4.0f);
  EXPECT_FLOAT_EQ(Build({{0, 0, 0}, {40, 0, 0}, {40, 50, 0}}).cornerRadius[1], 8.0f) << "capped";
  EXPECT_EQ(Build({{0, 0, 0}, {10, 0, 0}, {25, 0, 0}}).cornerRadius[1], 0.f) << "collinear";
  EXPECT_EQ(Build({{0, 0, 0}, {10, 0, 0}, {10, 30, 0}}, false, true).cornerRadius[1], 0.f) << "sharp";
  EXPECT_EQ(Build({{0, 0, 0}, {0.04f, 0, 0}, {0.04f, 30, 0}}).cornerRadius[1], 0.f) << "leg too short";
  const RouteCurve open = Build({{0, 0, 0}, {10, 0, 0}, {10, 30, 0}});
  // The ends of an open route have only one leg, so there is nothing to round there.
  EXPECT_EQ(open.cornerRadius[0], 0.f);
  EXPECT_EQ(open.cornerRadius[2], 0.f);
  const RouteCurve loop = Build({{0, 0, 0}, {10, 0, 0}, {10, 30, 0}}, true);
  EXPECT_GT(loop.cornerRadius[0], 0.f) << "a loop rounds every corner";
}

TEST(RouteCurveSample, TwoPointsMoveLinearly) {
  const RouteCurve c = Build({{0, 0, 0}, {10, 20, 0}});
  ASSERT_EQ(c.pieceCount, 1);
  const float len = std::sqrt(500.f);
  EXPECT_FLOAT_EQ(c.totalLength, len);
  for (float f : {0.f, 0.25f, 0.5f, 1.f}) {
    RoutePoint p, t;
    ASSERT_TRUE(SampleRouteCurve(c, f * len, &p, &t));
    EXPECT_NEAR(p.x, 10 * f, 1e-4);
    EXPECT_NEAR(p.y, 20 * f, 1e-4);
    EXPECT_NEAR(t.x, 10 / len, 1e-5);
  }
  RoutePoint p;
  // The tangent output is optional, and null is accepted for it.
  SampleRouteCurve(c, -5.f, &p, nullptr);
  EXPECT_EQ(p.x, 0.f) << "an open route clamps";
  SampleRouteCurve(c, len + 5.f, &p, nullptr);
  EXPECT_NEAR(p.y, 20.f, 1e-4);
}

TEST(RouteCurveSample, CornerPiecesAndWaypointDistances) {
  // The corner radius here is 4, so the first leg ends at (6, 0) and the arc runs to (10, 4), with
  // the waypoint (10, 0) as its control point.
  const RouteCurve c = Build({{0, 0, 0}, {10, 0, 0}, {10, 30, 0}});
  const RoutePiece leg = GetRoutePiece(c, 0), corner = GetRoutePiece(c, 1), last = GetRoutePiece(c, 2);
  EXPECT_EQ(leg.kind, 0);
  EXPECT_FLOAT_EQ(leg.end.x, 6.f);
  EXPECT_EQ(corner.kind, 1);
  EXPECT_FLOAT_EQ(corner.control.x, 10.f);
  EXPECT_FLOAT_EQ(corner.end.y, 4.f);
  EXPECT_FLOAT_EQ(last.end.y, 30.f);
  EXPECT_EQ(GetRoutePiece(c, 3).kind, 0);
  EXPECT_EQ(GetRoutePiece(c, 3).end.x, 0.f) << "outside: an all-zero piece";
  EXPECT_FLOAT_EQ(c.pointDistance[0], 0.f);
  // The rounded curve does not pass through the waypoint, so the waypoint's distance is taken as
  // the middle of its corner piece.
  EXPECT_FLOAT_EQ(c.pointDistance[1], 6.f + c.pieceLength[1] / 2);
  EXPECT_FLOAT_EQ(c.pointDistance[2], c.totalLength);
  // The rounded corner is shorter than the two sharp legs it replaces, longer than its chord.
  EXPECT_LT(c.pieceLength[1], 8.f);
  // The chord from (6, 0) to (10, 4) is sqrt(32), about 5.66, against 4 + 4 = 8 along the legs.
  EXPECT_GT(c.pieceLength[1], std::sqrt(32.f));
  RoutePoint p, t;
  SampleRouteCurve(c, c.pointDistance[1], &p, &t);
  EXPECT_NEAR(t.x, std::sqrt(0.5f), 0.02) << "half way round the corner";
  EXPECT_NEAR(t.y, std::sqrt(0.5f), 0.02);
  // A closed loop wraps, also for negative distances.
  const RouteCurve loop = Build({{0, 0, 0}, {10, 0, 0}, {10, 30, 0}}, true);
  RoutePoint a, b;
  SampleRouteCurve(loop, 3.f, &a, nullptr);
  // Two whole laps back from 3 must land on the same spot.
  SampleRouteCurve(loop, 3.f - 2 * loop.totalLength, &b, nullptr);
  EXPECT_NEAR(a.x, b.x, 1e-3);
  EXPECT_NEAR(a.y, b.y, 1e-3);
}

TEST(RouteTiming, KeyedTimesPassEachWaypointOnTimeAndNeverGoBack) {
  // Sharp corners keep the waypoints on the curve, so their distances are exactly 50 and 60.
  const RouteCurve c = Build({{0, 0, 0}, {50, 0, 0}, {50, 10, 0}}, false, true);
  ASSERT_FLOAT_EQ(c.pointDistance[1], 50.f);
  ASSERT_FLOAT_EQ(c.totalLength, 60.f);
  // The keys ask for 50 m in the first five seconds and 10 m in the next five. A smooth curve
  // through such a drop in speed could overshoot and come back, which the loop below rules out.
  // The duration of 0 has no effect while keys are given.
  const uint32_t times[] = {0, 5000, 10000};
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 0, false, times, 3, 5000.f), 50.f);
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 0, false, times, 3, 10000.f), 60.f);
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 0, false, times, 3, -50.f), 0.f);
  float last = -1.f;
  for (float e = 0.f; e <= 11000.f; e += 10.f) {
    const float d = RouteDistanceAt(c, 0, false, times, 3, e);
    ASSERT_GE(d, last) << e;
    last = d;
  }
  // A time that does not increase is dropped: 0, 5000, 5000 keep two pairs.
  const uint32_t repeated[] = {0, 5000, 5000};
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 0, false, repeated, 3, 5000.f), 50.f);
  // The third point went with its time, so the route stays at 50 and does not go on to 60.
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 0, false, repeated, 3, 9000.f), 50.f);
}

TEST(RouteTiming, DurationEaseAndLoops) {
  const RouteCurve c = Build({{0, 0, 0}, {100, 0, 0}});
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 0, false, nullptr, 0, 123.f), 100.f) << "durationMs 0: at the end";
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 1000, false, nullptr, 0, 250.f), 25.f);
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 1000, false, nullptr, 0, 2000.f), 100.f);
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 1000, true, nullptr, 0, 500.f), 50.f);
  // Eased: the first and last millisecond move almost nothing; linear moves 0.1 m.
  EXPECT_LT(RouteDistanceAt(c, 1000, true, nullptr, 0, 1.f), 0.001f);
  EXPECT_GT(RouteDistanceAt(c, 1000, true, nullptr, 0, 999.f), 99.999f);
  EXPECT_FLOAT_EQ(RouteDistanceAt(c, 1000, false, nullptr, 0, 1.f), 0.1f);
  const RouteCurve loop = Build({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, true);
  // The distance is returned unwrapped, at two and a half laps. Bringing it back into one lap is
  // left to the sampling.
  EXPECT_FLOAT_EQ(RouteDistanceAt(loop, 1000, false, nullptr, 0, 2500.f), 2.5f * loop.totalLength)
      << "a loop runs past its duration";
  EXPECT_EQ(RouteDistanceAt(Build({{1, 1, 1}}), 1000, false, nullptr, 0, 500.f), 0.f);
}

TEST(RouteTiming, MonotoneSlopes) {
  const float t[] = {0, 1, 3, 4};
  const float d[] = {0, 2, 2, 6};
  // At either end the slope is that of the one neighbouring segment: (2 - 0) / 1 = 2 at the start
  // and (6 - 2) / 1 = 4 at the end.
  EXPECT_FLOAT_EQ(MonotoneSlope(t, d, 4, 0), 2.f);
  EXPECT_FLOAT_EQ(MonotoneSlope(t, d, 4, 3), 4.f);
  // A zero slope beside a flat segment keeps the cubic from rising above it or dipping below it.
  EXPECT_FLOAT_EQ(MonotoneSlope(t, d, 4, 1), 0.f) << "flat on one side";
  const float d2[] = {0, 2, 4, 10};
  // h0 = 1, h1 = 2, d0 = 2, d1 = 1: w1 = 5, w2 = 4, m = 9 / (2.5 + 4).
  EXPECT_FLOAT_EQ(MonotoneSlope(t, d2, 4, 1), 9.f / 6.5f);
  EXPECT_EQ(MonotoneSlope(t, d, 1, 0), 0.f);
  EXPECT_EQ(MonotoneCubicAt(t, d, 0, 1.f), 0.f);
  EXPECT_EQ(MonotoneCubicAt(t, d, 1, 9.f), 0.f);
  EXPECT_FLOAT_EQ(MonotoneCubicAt(t, d, 4, 2.f), 2.f) << "a flat stretch stays flat";
}

TEST(RouteSweep, RandomRoutesSampleFiniteUnitTangentsAndDistanceNeverDecreases) {
  // The seed is fixed so that a failing route number can be reproduced.
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> coord(-20000.f, 20000.f);
  std::uniform_int_distribution<int> count(0, 32), flag(0, 1);
  for (int route = 0; route < 300; ++route) {
    const int n = count(rng);
    std::vector<std::array<float, 3>> pts;
    for (int i = 0; i < n; ++i) {
      // Some routes bunch points together to hit degenerate corners.
      const float scale = route % 5 == 0 ? 0.0001f : 1.f;
      // The small scale shrinks coordinates from 20000 to 2 at most, so legs can become very
      // short.
      pts.push_back({coord(rng) * scale, coord(rng) * scale, coord(rng) * scale * 0.01f});
    }
    const RouteCurve c = Build(pts, flag(rng), flag(rng));
    ASSERT_TRUE(std::isfinite(c.totalLength));
    for (int k = 0; k <= 200; ++k) {
      const float s = c.totalLength * (static_cast<float>(k) / 200.f);
      RoutePoint p, t;
      if (!SampleRouteCurve(c, s, &p, &t)) {
        ASSERT_EQ(n, 0);
        continue;
      }
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << route << " " << k;
      ASSERT_NEAR(std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z), 1.f, 1e-3) << route << " " << k;
    }
    std::vector<uint32_t> times;
    uint32_t at = 0;
    // The step can be 0, so repeated times, which the mapping has to drop, also occur.
    for (int i = 0; i < n; ++i) times.push_back(at += static_cast<uint32_t>(rng() % 4000));
    // Keyed times come only with open routes (a loop is never keyed).
    for (bool keyed : {false, !c.closed}) {
      const bool ease = flag(rng) != 0;
      float last = -1.f;
      for (float e = -100.f; e <= static_cast<float>(at) + 20000.f; e += 97.f) {
        const float d = RouteDistanceAt(c, 30000, ease, keyed ? times.data() : nullptr, keyed ? n : 0, e);
        ASSERT_TRUE(std::isfinite(d));
        // The tolerance grows with the distance, because float rounding does: 0.001 up to 1 m,
        // then a thousandth of the distance.
        ASSERT_GE(d, last - 1e-3f * std::max(1.f, last)) << route << " e=" << e;
        last = d;
      }
    }
  }
}

}  // namespace
