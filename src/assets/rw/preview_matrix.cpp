/*
 * Builds the preview model's placement by multiplying small affine maps in the order a point meets
 * them, leftmost first because points are row vectors. Swapping two steps changes the picture. The
 * result holds no state, and its finite flag must be checked before the matrix is used.
 */
#include "assets/rw/preview_matrix.h"

#include <algorithm>
#include <cmath>

namespace qv::assets::rw {

namespace {

struct PreviewAffine {
  float r[3][3];
  float p[3];
};

// a x b for row-vector affine maps: rotation a.r * b.r, position a.p * b.r + b.p.
PreviewAffine ComposePreview(const PreviewAffine& a, const PreviewAffine& b) {
  PreviewAffine out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out.r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
  for (int j = 0; j < 3; ++j) out.p[j] = a.p[0] * b.r[0][j] + a.p[1] * b.r[1][j] + a.p[2] * b.r[2][j] + b.p[j];
  return out;
}

PreviewAffine PreviewRotation(float r00, float r01, float r02, float r10, float r11, float r12, float r20, float r21, float r22) {
  return PreviewAffine{{{r00, r01, r02}, {r10, r11, r12}, {r20, r21, r22}}, {0, 0, 0}};
}

}  // namespace

PreviewPlacement BuildPreviewMatrix(const float centre[3], float radius, float yaw, float pitch, float zoom,
                                    float viewWindowX, float viewWindowY, const PreviewMatrix& camera) {
  const float z = std::clamp(zoom, kPreviewZoomMin, kPreviewZoomMax);
  // The first term keeps the camera outside the bounding sphere, the second fits the sphere to the
  // view. With radius 1 and viewWindowY 0.5, zoom 1 gives max(1.55, 2.35) = 2.35, while zoom 5
  // gives max(1.55, 0.47) = 1.55.
  const float dist = std::max(radius * 1.05f + 0.5f, radius / (viewWindowY * z * 0.85f));

  PreviewAffine m = PreviewRotation(1, 0, 0, 0, 1, 0, 0, 0, 1);
  for (int i = 0; i < 3; ++i) m.p[i] = -centre[i];
  const float cy = std::cos(yaw), sy = std::sin(yaw);
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  m = ComposePreview(m, PreviewRotation(cy, sy, 0, -sy, cy, 0, 0, 0, 1));
  // Model up (0, 0, 1) becomes (0, 1, 0), and model y becomes -z.
  m = ComposePreview(m, PreviewRotation(1, 0, 0, 0, 0, -1, 0, 1, 0));
  m = ComposePreview(m, PreviewRotation(1, 0, 0, 0, cp, sp, 0, -sp, cp));
  // Cancels the projection's separate division by each view window: at 0.8 by 0.5, x is widened
  // 1.6 times.
  PreviewAffine aspect = PreviewRotation(viewWindowX / viewWindowY, 0, 0, 0, 1, 0, 0, 0, 1);
  aspect.p[2] = dist;
  m = ComposePreview(m, aspect);
  PreviewAffine cam{};
  for (int j = 0; j < 3; ++j) {
    cam.r[0][j] = camera.right[j];
    cam.r[1][j] = camera.up[j];
    cam.r[2][j] = camera.at[j];
    cam.p[j] = camera.pos[j];
  }
  m = ComposePreview(m, cam);

  PreviewPlacement out{};
  out.dist = dist;
  // A zero viewWindowY with a positive radius makes dist infinite.
  out.finite = std::isfinite(dist);
  for (int j = 0; j < 3; ++j) {
    out.matrix.right[j] = m.r[0][j];
    out.matrix.up[j] = m.r[1][j];
    out.matrix.at[j] = m.r[2][j];
    out.matrix.pos[j] = m.p[j];
  }
  for (const float* row : {out.matrix.right, out.matrix.up, out.matrix.at, out.matrix.pos})
    for (int j = 0; j < 3; ++j) out.finite = out.finite && std::isfinite(row[j]);
  return out;
}

}  // namespace qv::assets::rw
