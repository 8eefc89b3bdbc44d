#pragma once
// The pure arithmetic of a browser layer: its pixel size, its quad, where its
// top-left sits for input, and the texels an upload covers.
#include <cstdint>

#include "render/d3d9/d3d9_types.h"
#include "ui/cef/ibrowser_backend.h"

namespace qv::ui {

// A layer's extent in pixels: the nearest integer of viewport x fraction, at least 1.
int NuiPixelExtent(uint32_t viewport, float fraction);

// Two triangles of a strip covering pw x ph pixels from (px, py), shifted half
// a pixel so texels land on pixels; opaque white, so the texture's colour and
// alpha pass as they are.
struct NuiQuad {
  render::RhwTexVertex v[4];
};
NuiQuad BuildLayerQuad(float px, float py, int pw, int ph);

// The window position of the layer's top-left texel, as the input maps it:
// tw / w x x (the layer's pixels per viewport fraction), rounded; 0 when the
// fraction is not positive.
int NuiInputOrigin(int extent, float size, float offset);

// The texels of a frame region, clipped to the texture.
render::TexelRect RegionTexels(const FrameRegion& region, int width, int height);

}  // namespace qv::ui
