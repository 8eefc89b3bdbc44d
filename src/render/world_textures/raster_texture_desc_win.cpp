/*
 * Reads a Direct3D 9 texture's level 0 description and level count, filling the result only once
 * the description call has succeeded.
 */
#include <d3d9.h>
#include <windows.h>

#include "render/world_textures/raster_texture_desc.h"

namespace qv::render {

bool DescribeRasterTexture(uint32_t texture, assets::rw::RasterTextureDesc* out) {
  if (texture == 0 || out == nullptr) return false;
  // The 32-bit value is the interface pointer itself; no reference is taken.
  auto* tex = reinterpret_cast<IDirect3DTexture9*>(static_cast<uintptr_t>(texture));
  D3DSURFACE_DESC desc{};
  if (FAILED(tex->GetLevelDesc(0, &desc))) return false;
  out->width = desc.Width;
  out->height = desc.Height;
  out->format = static_cast<uint32_t>(desc.Format);
  out->pool = static_cast<uint32_t>(desc.Pool);
  out->levels = tex->GetLevelCount();
  return true;
}

}  // namespace qv::render
