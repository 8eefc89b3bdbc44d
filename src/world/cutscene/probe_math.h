#pragma once
// The arithmetic of the diagnostic probes, pure so it can be checked on its
// own: RenderWare matrices (rows right, up, at, pos), rigidity, rotation
// angles, the vertex census, triangle strips and edge stretch.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::gta {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
// A RenderWare matrix as the game stores it: 16 floats, rows at 0, 4, 8, 12.
struct RwMat {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Vec3 Row(int r) const { return {m[4 * r], m[4 * r + 1], m[4 * r + 2]}; }
};

float Length(const Vec3& v);
float Dot(const Vec3& a, const Vec3& b);
Vec3 Sub(const Vec3& a, const Vec3& b);
// a then b (row vectors: p * a * b); the translation follows.
RwMat Multiply(const RwMat& a, const RwMat& b);
// The inverse of a rigid matrix (transposed rotation).
RwMat RigidInverse(const RwMat& a);
Vec3 Transform(const RwMat& a, const Vec3& p);

struct Rigidity {
  float scale[3];
  float shear[3];    // right.up, right.at, up.at of the 3x3 columns
  float deviation;   // max |scale - 1|, |shear|
};
Rigidity RigidityOf(const RwMat& a);
// The rotation angle of a 3x3 (degrees) from its trace.
float AngleFromTrace(float trace);
float Trace3(const RwMat& a);

// Each vertex's owner: its heaviest positive weight's bone (-1 without one).
struct Census {
  std::vector<int> perBone;  // 256 counts
  int badSums = 0;           // weights summing outside 0.98..1.02
  int onRoot = 0;
  std::vector<int> owner;    // per vertex
};
Census TakeCensus(const uint8_t* indices, const float* weights, size_t vertices);

// Triangles of an index run: a strip (alternate winding) or a list.
struct Triangle {
  uint32_t a, b, c;
};
std::vector<Triangle> ExpandIndices(const uint16_t* indices, size_t count, bool strip, int* degenerate);
// posed / bind, 1 when the bind edge is shorter than 0.0001.
float Stretch(float bind, float posed);

}  // namespace qv::gta
