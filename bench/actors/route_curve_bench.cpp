// Cost of one frame's route maths: the distance at a time, then the sample there.
#include <benchmark/benchmark.h>

#include <cmath>

#include "world/actors/route_curve.h"

namespace {

using namespace qv::gta;

struct KeyedRoute {
  RouteCurve curve;
  uint32_t times[kRouteMaxPoints];
  KeyedRoute() {
    float pts[kRouteMaxPoints][3];
    for (int i = 0; i < kRouteMaxPoints; ++i) {
      // A winding street: legs of 40-80 m turning left and right.
      pts[i][0] = 60.f * i;
      pts[i][1] = (i % 2 ? 35.f : -20.f) + 3.f * i;
      pts[i][2] = 10.f + std::sin(0.3f * i);
      times[i] = 3000u * static_cast<uint32_t>(i);
    }
    BuildRouteCurve(curve, pts, kRouteMaxPoints, false, false);
  }
};

void BM_RouteDistanceAtKeyed(benchmark::State& state) {
  KeyedRoute r;
  float e = 0.f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RouteDistanceAt(r.curve, 0, false, r.times, kRouteMaxPoints, e));
    e = e > 93000.f ? 0.f : e + 16.7f;
  }
}
BENCHMARK(BM_RouteDistanceAtKeyed);

void BM_SampleRouteCurve(benchmark::State& state) {
  KeyedRoute r;
  float s = 0.f;
  RoutePoint p, t;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SampleRouteCurve(r.curve, s, &p, &t));
    benchmark::DoNotOptimize(p);
    s = s > r.curve.totalLength ? 0.f : s + 1.37f;
  }
}
BENCHMARK(BM_SampleRouteCurve);

// What a driven vehicle costs per frame: the distance now and 25 ms either side, and the sample.
void BM_RouteFrameStep(benchmark::State& state) {
  KeyedRoute r;
  float e = 0.f;
  RoutePoint p, t;
  for (auto _ : state) {
    const float s = RouteDistanceAt(r.curve, 0, false, r.times, kRouteMaxPoints, e);
    const float v = RouteDistanceAt(r.curve, 0, false, r.times, kRouteMaxPoints, e + 25.f) -
                    RouteDistanceAt(r.curve, 0, false, r.times, kRouteMaxPoints, e - 25.f);
    SampleRouteCurve(r.curve, s, &p, &t);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(v);
    e = e > 93000.f ? 0.f : e + 16.7f;
  }
}
BENCHMARK(BM_RouteFrameStep);

}  // namespace

BENCHMARK_MAIN();
