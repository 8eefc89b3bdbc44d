/*
 * Does the probes' calculations on plain values, with no shared state. The matrix functions treat
 * points as row vectors, with the translation in elements 12 to 14, and ignore the fourth column
 * of their inputs. The mesh functions turn raw skin weights and index runs into owners, counts and
 * triangles that can be compared with reference figures.
 */
#include "world/cutscene/probe_math.h"

#include <algorithm>
#include <cmath>

namespace qv::gta {

float Length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

RwMat Multiply(const RwMat& a, const RwMat& b) {
  RwMat r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (int k = 0; k < 3; ++k) s += a.m[4 * i + k] * b.m[4 * k + j];
      // Only the position row picks up b's translation: moving by (1,0,0) and then by (0,2,0)
      // gives (1,2,0).
      if (i == 3) s += b.m[12 + j];
      r.m[4 * i + j] = s;
    }
    r.m[4 * i + 3] = i == 3 ? 1.f : 0.f;
  }
  return r;
}

RwMat RigidInverse(const RwMat& a) {
  RwMat r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[4 * i + j] = a.m[4 * j + i];
  const Vec3 p = a.Row(3);
  // Uses the transposed rotation just written to r, so that loop must run first. Scale is not
  // undone: a matrix scaled by 2 comes back still scaled by 2.
  for (int j = 0; j < 3; ++j) r.m[12 + j] = -(p.x * r.m[j] + p.y * r.m[4 + j] + p.z * r.m[8 + j]);
  return r;
}

Vec3 Transform(const RwMat& a, const Vec3& p) {
  return {p.x * a.m[0] + p.y * a.m[4] + p.z * a.m[8] + a.m[12], p.x * a.m[1] + p.y * a.m[5] + p.z * a.m[9] + a.m[13],
          p.x * a.m[2] + p.y * a.m[6] + p.z * a.m[10] + a.m[14]};
}

// Works on the columns of the 3x3: unit lengths and zero dot products mean rigid. Stretching one
// axis to 1.1 gives a deviation of about 0.1.
Rigidity RigidityOf(const RwMat& a) {
  const Vec3 c[3] = {{a.m[0], a.m[4], a.m[8]}, {a.m[1], a.m[5], a.m[9]}, {a.m[2], a.m[6], a.m[10]}};
  Rigidity r{};
  for (int i = 0; i < 3; ++i) r.scale[i] = Length(c[i]);
  r.shear[0] = Dot(c[0], c[1]);
  r.shear[1] = Dot(c[0], c[2]);
  r.shear[2] = Dot(c[1], c[2]);
  r.deviation = 0;
  for (int i = 0; i < 3; ++i) {
    r.deviation = std::max(r.deviation, std::fabs(r.scale[i] - 1.f));
    r.deviation = std::max(r.deviation, std::fabs(r.shear[i]));
  }
  // A non-number is as far from rigid as it gets.
  if (!std::isfinite(r.deviation)) r.deviation = INFINITY;
  return r;
}

float Trace3(const RwMat& a) { return a.m[0] + a.m[5] + a.m[10]; }

float AngleFromTrace(float trace) {
  // A rotation's trace is 1 + 2 cos(angle), so a trace of 1 gives 90 degrees. Rounding can push
  // the cosine just past 1, where acos has no result, hence the clamp.
  const float c = std::clamp((trace - 1.f) / 2.f, -1.f, 1.f);
  return std::acos(c) * 57.29577951f;
}

Census TakeCensus(const uint8_t* indices, const float* weights, size_t vertices) {
  Census c;
  c.perBone.assign(256, 0);
  c.owner.assign(vertices, -1);
  for (size_t v = 0; v < vertices; ++v) {
    float sum = 0, best = 0;
    int owner = -1;
    for (int k = 0; k < 4; ++k) {
      const float w = weights[4 * v + k];
      sum += w;
      // The strict comparison gives a tie to the earlier slot and leaves a vertex without a
      // positive weight at -1.
      if (w > best) {
        best = w;
        owner = indices[4 * v + k];
      }
    }
    // Written as a negation so that a NaN sum counts as bad too.
    if (!(sum >= 0.98f && sum <= 1.02f)) ++c.badSums;
    c.owner[v] = owner;
    if (owner < 0) continue;
    ++c.perBone[static_cast<size_t>(owner)];
    if (owner == 0) ++c.onRoot;
  }
  return c;
}

std::vector<Triangle> ExpandIndices(const uint16_t* idx, size_t count, bool strip, int* degenerate) {
  std::vector<Triangle> out;
  int degen = 0;
  if (strip) {
    for (size_t i = 0; i + 2 < count; ++i) {
      // Odd triangles swap their first two corners to keep the winding: 0 1 2 3 gives (0,1,2) and
      // (2,1,3). Parity follows the position i, so skipped degenerates do not disturb it.
      Triangle t = (i & 1) ? Triangle{idx[i + 1], idx[i], idx[i + 2]} : Triangle{idx[i], idx[i + 1], idx[i + 2]};
      if (t.a == t.b || t.b == t.c || t.a == t.c) {
        ++degen;
        continue;
      }
      out.push_back(t);
    }
  } else {
    // One or two indices left over at the end are ignored.
    for (size_t i = 0; i + 2 < count; i += 3) {
      const Triangle t{idx[i], idx[i + 1], idx[i + 2]};
      if (t.a == t.b || t.b == t.c || t.a == t.c) {
        ++degen;
        continue;
      }
      out.push_back(t);
    }
  }
  if (degenerate) *degenerate = degen;
  return out;
}

float Stretch(float bind, float posed) { return bind < 0.0001f ? 1.f : posed / bind; }

}  // namespace qv::gta
