#pragma once
// A drive route: straight legs joined by rounded corners (quadratic curves),
// measured by arc length, and the mapping from elapsed time to distance.
#include <cstdint>

namespace qv::gta {

inline constexpr int kRouteMaxPoints = 32;
inline constexpr int kRouteMaxPieces = 2 * kRouteMaxPoints;
inline constexpr float kRouteMaxCornerRadius = 8.0f;
inline constexpr int kRouteCurveChords = 12;

struct RouteCurve {
  int32_t pointCount = 0;
  int32_t pieceCount = 0;
  uint8_t closed = 0;
  uint8_t sharp = 0;
  float points[kRouteMaxPoints][3] = {};
  float cornerRadius[kRouteMaxPoints] = {};
  float pieceLength[kRouteMaxPieces] = {};
  float pieceStart[kRouteMaxPieces + 1] = {};
  float pointDistance[kRouteMaxPoints] = {};
  float totalLength = 0.f;
};

struct RoutePoint {
  float x = 0.f, y = 0.f, z = 0.f;
};

struct RoutePiece {
  uint8_t kind = 0;  // 0 straight, 1 quadratic curve
  RoutePoint start, control, end;
};

void BuildRouteCurve(RouteCurve& curve, const float (*points)[3], int count, bool closed, bool sharp);
RoutePoint CornerEntryPoint(const RouteCurve& curve, int i);
RoutePoint CornerExitPoint(const RouteCurve& curve, int i);
RoutePiece GetRoutePiece(const RouteCurve& curve, int k);
// Position and unit tangent at distance s along the route; false without points.
bool SampleRouteCurve(const RouteCurve& curve, float s, RoutePoint* position, RoutePoint* tangent);

// Distance along the route after `elapsedMs`: keyed times (at least 2) map
// through a monotone cubic; otherwise linear over durationMs, eased, or wrapping
// for a closed route.
float RouteDistanceAt(const RouteCurve& curve, uint32_t durationMs, bool ease, const uint32_t* times, int timeCount,
                      float elapsedMs);
// Monotone piecewise cubic Hermite interpolation of (t[i], d[i]) at e.
float MonotoneCubicAt(const float* t, const float* d, int n, float e);
// The slope at point i (Fritsch-Butland weighted harmonic mean inside).
float MonotoneSlope(const float* t, const float* d, int n, int i);

}  // namespace qv::gta
