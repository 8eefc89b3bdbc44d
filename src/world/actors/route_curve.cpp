/*
 * Turns a list of points into a route of straight legs joined by rounded corners, and answers
 * where a traveller is at a given distance or time. BuildRouteCurve must come first: it fixes the
 * corner radii, then measures the pieces and stores where each one starts. RouteDistanceAt turns
 * elapsed time into a distance, and SampleRouteCurve turns that distance into a position and a
 * direction. Pieces are not stored but rebuilt from points and radii on demand, so changing either
 * without a rebuild makes the stored lengths wrong.
 */
#include "world/actors/route_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::gta {

namespace {

// Neighbour distances below this make no corner; radii at or below the
// second are dropped.
constexpr float kMinLegForCorner = 0.05f;
constexpr float kMinCornerRadius = 0.01f;
// Must stay below one half: two corners sharing a leg take at most 0.8 of it, so they cannot
// overlap.
constexpr float kCornerShare = 0.4f;
// Legs whose directions' dot product is below this run straight through the point.
constexpr float kStraightThroughDot = -0.999f;
constexpr float kTinyDirection = 1e-5f;
constexpr float kTinyPiece = 1e-5f;
constexpr float kTinyChord = 1e-6f;
constexpr float kTinyRoute = 0.0001f;

RoutePoint At(const RouteCurve& c, int i) { return {c.points[i][0], c.points[i][1], c.points[i][2]}; }
RoutePoint Sub(RoutePoint a, RoutePoint b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
RoutePoint Add(RoutePoint a, RoutePoint b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
RoutePoint Mul(RoutePoint a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Len(RoutePoint a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
float Dist(RoutePoint a, RoutePoint b) { return Len(Sub(a, b)); }

// Unit vector, or (1, 0, 0) when shorter than 1e-5.
RoutePoint UnitOrX(RoutePoint v) {
  const float l = Len(v);
  return l < kTinyDirection ? RoutePoint{1.f, 0.f, 0.f} : Mul(v, 1.f / l);
}

// On an open route the first point is its own predecessor and the last its own successor; a closed
// one wraps round.
int Prev(const RouteCurve& c, int i) {
  if (c.closed) return (i + c.pointCount - 1) % c.pointCount;
  return i > 0 ? i - 1 : 0;
}
int Next(const RouteCurve& c, int i) {
  if (c.closed) return (i + 1) % c.pointCount;
  return i < c.pointCount - 1 ? i + 1 : c.pointCount - 1;
}

RoutePoint Bezier(const RoutePiece& p, float q) {
  const float a = (1 - q) * (1 - q), b = 2 * (1 - q) * q, c = q * q;
  return {a * p.start.x + b * p.control.x + c * p.end.x, a * p.start.y + b * p.control.y + c * p.end.y,
          a * p.start.z + b * p.control.z + c * p.end.z};
}

// A corner's length is the sum of its chords. SampleRouteCurve walks the same chords, so both must
// use the same count for distances to match.
float PieceLength(const RoutePiece& p) {
  if (p.kind == 0) return Dist(p.end, p.start);
  float sum = 0.f;
  RoutePoint last = Bezier(p, 0.f);
  for (int j = 1; j <= kRouteCurveChords; ++j) {
    const RoutePoint cur = Bezier(p, static_cast<float>(j) / kRouteCurveChords);
    sum += Dist(cur, last);
    last = cur;
  }
  return sum;
}

float CornerRadiusAt(const RouteCurve& c, int i) {
  const RoutePoint p = At(c, i);
  const RoutePoint a = Sub(At(c, Prev(c, i)), p), b = Sub(At(c, Next(c, i)), p);
  const float la = Len(a), lb = Len(b);
  if (la < kMinLegForCorner || lb < kMinLegForCorner) return 0.f;
  // Both legs point away from the corner, so going straight on gives -1 and turning right back
  // gives +1.
  const float dot = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
  if (dot < kStraightThroughDot) return 0.f;
  // The shorter leg decides: legs of 10 and 5 give a radius of 2, unless the maximum is smaller.
  const float r = std::min(std::min(la, lb) * kCornerShare, kRouteMaxCornerRadius);
  return r > kMinCornerRadius ? r : 0.f;
}

float Secant(const float* t, const float* d, int k) {
  const float h = t[k + 1] - t[k];
  return h <= 0.f ? 0.f : (d[k + 1] - d[k]) / h;
}

}  // namespace

// Lies the corner radius back towards the previous point. With radius 0 this is the point itself,
// whatever direction the unit vector falls back to.
RoutePoint CornerEntryPoint(const RouteCurve& c, int i) {
  const RoutePoint p = At(c, i);
  return Add(p, Mul(UnitOrX(Sub(At(c, Prev(c, i)), p)), c.cornerRadius[i]));
}

RoutePoint CornerExitPoint(const RouteCurve& c, int i) {
  const RoutePoint p = At(c, i);
  return Add(p, Mul(UnitOrX(Sub(At(c, Next(c, i)), p)), c.cornerRadius[i]));
}

// Even pieces are the legs and odd ones the corners: piece 2 runs from point 1 to point 2, and
// piece 3 rounds point 2. An index out of range gives a default piece.
RoutePiece GetRoutePiece(const RouteCurve& c, int k) {
  RoutePiece piece;
  if (k < 0 || k >= c.pieceCount) return piece;
  const int i = k / 2, j = Next(c, i);
  if (k % 2 == 0) {
    piece.kind = 0;
    piece.start = CornerExitPoint(c, i);
    piece.end = CornerEntryPoint(c, j);
    piece.control = piece.start;
  } else {
    piece.kind = 1;
    piece.start = CornerEntryPoint(c, j);
    piece.control = At(c, j);
    piece.end = CornerExitPoint(c, j);
  }
  return piece;
}

// The curve is cleared before the points are copied, so they must not lie inside c. Points beyond
// kRouteMaxPoints are dropped, and a closed route of fewer than three points is treated as open.
void BuildRouteCurve(RouteCurve& c, const float (*points)[3], int count, bool closed, bool sharp) {
  c = RouteCurve{};
  const int n = std::clamp(count, 0, kRouteMaxPoints);
  if (n > 0 && points) std::memcpy(c.points, points, sizeof(float) * 3 * n);
  c.pointCount = n;
  c.sharp = sharp ? 1 : 0;
  c.closed = closed && n >= 3 ? 1 : 0;
  if (!c.closed && n < 2) {
    c.pieceCount = 0;
    return;  // one point: its distance stays 0
  }
  // An open route has n - 1 legs and n - 2 corners, so 4 points make 5 pieces; closed, each point
  // adds a leg and a corner, which makes 8.
  c.pieceCount = c.closed ? 2 * n : 2 * n - 3;
  // Radii have to be set before the lengths below are measured, because the piece ends depend on
  // them. The ends of an open route have no corner.
  if (!c.sharp) {
    for (int i = 0; i < n; ++i) {
      if (!c.closed && (i == 0 || i == n - 1)) continue;
      c.cornerRadius[i] = CornerRadiusAt(c, i);
    }
  }
  float total = 0.f;
  for (int k = 0; k < c.pieceCount; ++k) {
    c.pieceStart[k] = total;
    c.pieceLength[k] = PieceLength(GetRoutePiece(c, k));
    total += c.pieceLength[k];
  }
  // One entry past the last piece, so that the end of piece k can be read as pieceStart[k + 1].
  c.pieceStart[c.pieceCount] = total;
  c.totalLength = total;
  for (int i = 0; i < n; ++i) {
    if (!c.closed && i == 0) {
      c.pointDistance[i] = 0.f;
    } else if (!c.closed && i == n - 1) {
      c.pointDistance[i] = total;
    } else {
      // A rounded corner passes beside its point, so the middle of the corner piece stands for it:
      // point 2 of an open route is measured at the middle of piece 3.
      const int corner = 2 * Prev(c, i) + 1;
      c.pointDistance[i] = c.pieceStart[corner] + c.pieceLength[corner] / 2;
    }
  }
}

// Fails only for a route without points; either output may be null. A route of almost no length
// yields its first point and the direction (1, 0, 0).
bool SampleRouteCurve(const RouteCurve& c, float s, RoutePoint* position, RoutePoint* tangent) {
  if (c.pointCount <= 0) return false;
  RoutePoint pos, tan{1.f, 0.f, 0.f};
  if (c.pieceCount <= 0 || c.totalLength <= kTinyRoute) {
    pos = At(c, 0);
  } else {
    if (c.closed) {
      // fmod keeps the sign, so -10 on a route of 100 is lifted to 90.
      s = std::fmod(s, c.totalLength);
      if (s < 0) s += c.totalLength;
    } else {
      s = std::clamp(s, 0.f, c.totalLength);
    }
    // Takes the first piece that ends at or after s, so a boundary belongs to the earlier piece:
    // with lengths 10, 0, 10 and s = 10, the first leg is sampled at its end. The last piece is
    // the default if rounding leaves s beyond the others.
    int k = c.pieceCount - 1;
    for (int i = 0; i < c.pieceCount - 1; ++i) {
      if (c.pieceStart[i + 1] >= s) {
        k = i;
        break;
      }
    }
    while (k < c.pieceCount - 1 && c.pieceLength[k] <= kTinyPiece) ++k;
    const float u = s - c.pieceStart[k];
    const float length = c.pieceLength[k];
    const RoutePiece piece = GetRoutePiece(c, k);
    if (piece.kind == 0) {
      const float t = length <= kTinyPiece ? 0.f : std::clamp(u / length, 0.f, 1.f);
      pos = Add(piece.start, Mul(Sub(piece.end, piece.start), t));
      tan = UnitOrX(Sub(piece.end, piece.start));
    } else {
      // Equal steps of q do not cover equal distances, so the chords are walked to find the one
      // holding u. Halfway along the third chord gives q = 2.5 / kRouteCurveChords. The last chord
      // is accepted regardless, so rounding cannot leave q at 0.
      float q = 0.f;
      if (length > kTinyPiece) {
        float acc = 0.f;
        RoutePoint last = piece.start;
        for (int j = 1; j <= kRouteCurveChords; ++j) {
          const RoutePoint cur = Bezier(piece, static_cast<float>(j) / kRouteCurveChords);
          const float chord = Dist(cur, last);
          if (u <= acc + chord || j == kRouteCurveChords) {
            const float frac = chord <= kTinyChord ? 0.f : std::clamp((u - acc) / chord, 0.f, 1.f);
            q = (static_cast<float>(j - 1) + frac) / kRouteCurveChords;
            break;
          }
          acc += chord;
          last = cur;
        }
      }
      pos = Bezier(piece, q);
      // The derivative of the quadratic curve at q; where it almost vanishes, the direction from
      // start to end replaces it.
      const RoutePoint d = Mul(Add(Mul(Sub(piece.control, piece.start), 1 - q), Mul(Sub(piece.end, piece.control), q)), 2.f);
      if (Len(d) >= kTinyDirection)
        tan = Mul(d, 1.f / Len(d));
      else
        tan = UnitOrX(Sub(piece.end, piece.start));
    }
  }
  if (position) *position = pos;
  if (tangent) *tangent = tan;
  return true;
}

// Inner slopes are a weighted harmonic mean of the neighbouring secants, which leans to the
// flatter side: steps of 1 with secants 1 and 3 give 6 / (3 + 1) = 1.5.
float MonotoneSlope(const float* t, const float* d, int n, int i) {
  if (n < 2) return 0.f;
  if (i <= 0) return Secant(t, d, 0);
  if (i >= n - 1) return Secant(t, d, n - 2);
  const float d0 = Secant(t, d, i - 1), d1 = Secant(t, d, i);
  // A flat stretch or a change of direction gets slope 0, which prevents overshoot and also keeps
  // the division below from meeting a zero secant.
  if (d0 * d1 <= 0.f) return 0.f;
  const float h0 = t[i] - t[i - 1], h1 = t[i + 1] - t[i];
  const float w1 = 2 * h1 + h0, w2 = h1 + 2 * h0;
  return (w1 + w2) / (w1 / d0 + w2 / d1);
}

// Expects times in ascending order; outside their range the first or last value is held.
float MonotoneCubicAt(const float* t, const float* d, int n, float e) {
  if (n < 1) return 0.f;
  if (n == 1 || e <= t[0]) return d[0];
  if (e >= t[n - 1]) return d[n - 1];
  int k = 0;
  while (k < n - 2 && e > t[k + 1]) ++k;
  const float h = t[k + 1] - t[k];
  if (h <= 0.f) return d[k + 1];
  const float u = (e - t[k]) / h, u2 = u * u, u3 = u2 * u;
  // The slopes are multiplied by h because u runs from 0 to 1 across the interval.
  return (2 * u3 - 3 * u2 + 1) * d[k] + (u3 - 2 * u2 + u) * h * MonotoneSlope(t, d, n, k) +
         (3 * u2 - 2 * u3) * d[k + 1] + (u3 - u2) * h * MonotoneSlope(t, d, n, k + 1);
}

float RouteDistanceAt(const RouteCurve& c, uint32_t durationMs, bool ease, const uint32_t* times, int timeCount,
                      float elapsedMs) {
  if (c.totalLength <= 0.f) return 0.f;
  const float e = std::max(0.f, elapsedMs);
  if (times && timeCount >= 2) {
    const int m = std::min({timeCount, static_cast<int>(c.pointCount), kRouteMaxPoints});
    float t[kRouteMaxPoints], d[kRouteMaxPoints];
    int pairs = 0;
    for (int i = 0; i < m; ++i) {
      const float ti = static_cast<float>(times[i]);
      // Times must rise strictly: with 0, 1000, 1000, 2000 the third point is dropped, so no
      // interval has zero width. If fewer than two pairs remain, the duration decides instead.
      if (pairs > 0 && !(ti > t[pairs - 1])) continue;
      t[pairs] = ti;
      d[pairs] = c.pointDistance[i];
      ++pairs;
    }
    if (pairs >= 2) return MonotoneCubicAt(t, d, pairs, e);
  }
  if (durationMs == 0) return c.totalLength;
  const float f = e / static_cast<float>(durationMs);
  // Not limited to one lap: 2.5 times the duration gives 2.5 lengths, which SampleRouteCurve wraps
  // to the middle of the third lap. Easing does not apply here.
  if (c.closed) return c.totalLength * f;
  if (ease) {
    if (f <= 0.f) return 0.f;
    if (f >= 1.f) return c.totalLength;
    // Starts and ends at rest: a quarter of the time covers 2.5 * 0.0625, about 0.156 of the
    // route.
    return c.totalLength * (3 - 2 * f) * f * f;
  }
  return c.totalLength * std::min(1.f, f);
}

}  // namespace qv::gta
