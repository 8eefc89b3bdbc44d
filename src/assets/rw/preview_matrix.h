#pragma once
// Where the preview puts a model in front of the game's camera. Pure maths.
#include <cstdint>

namespace qv::assets::rw {

// An affine matrix as RenderWare stores it: right, up, at and position rows,
// a point p mapping to p x M.
struct PreviewMatrix {
  float right[3];
  float up[3];
  float at[3];
  float pos[3];
};

// Zoom bounds of the preview: nearer than 5x or farther than 0.3x shows
// nothing useful.
inline constexpr float kPreviewZoomMin = 0.3f;
inline constexpr float kPreviewZoomMax = 5.0f;

struct PreviewPlacement {
  PreviewMatrix matrix;
  float dist;     // from the camera to the model's centre
  bool finite;    // false: some element is not finite, nothing may be drawn
};

// The clump frame's matrix: the centre moved to the origin, turned by yaw
// about z, z-up swapped to y-up, tilted by pitch, stretched to the view
// window's aspect, pushed `dist` ahead, then carried by the camera's matrix.
PreviewPlacement BuildPreviewMatrix(const float centre[3], float radius, float yaw, float pitch, float zoom,
                                    float viewWindowX, float viewWindowY, const PreviewMatrix& camera);

}  // namespace qv::assets::rw
