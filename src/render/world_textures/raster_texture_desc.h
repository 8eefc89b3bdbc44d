#pragma once
// The device's description of the Direct3D texture behind a RenderWare
// raster: the answer the RenderWare layer's raster report asks for.
#include <cstdint>

#include "assets/rw/dynamic_raster.h"

namespace qv::render {

// Level 0's size, format and pool and the level count; false off Windows or
// when the device refuses.
bool DescribeRasterTexture(uint32_t texture, assets::rw::RasterTextureDesc* out);

}  // namespace qv::render
