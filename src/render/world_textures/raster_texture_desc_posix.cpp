#include "render/world_textures/raster_texture_desc.h"

namespace qv::render {

// No device off Windows.
bool DescribeRasterTexture(uint32_t, assets::rw::RasterTextureDesc*) { return false; }

}  // namespace qv::render
