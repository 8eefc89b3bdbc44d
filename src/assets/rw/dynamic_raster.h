#pragma once
// 32-bit rasters the world screens fill every frame: made, locked for
// writing, unlocked, destroyed and described. Rasters are game addresses.
// Every RenderWare call runs under the fault guard. Game thread only.
#include <cstdint>

namespace qv::assets::rw {

// Accepted sizes of a dynamic raster, each side.
inline constexpr int32_t kMinRasterSide = 1, kMaxRasterSide = 4096;
// Creation flags: texture raster, 888 first, then 8888.
inline constexpr int32_t kRasterFlags888 = 0x604, kRasterFlags8888 = 0x504;
inline constexpr int32_t kRasterDepth = 32;
// Slack a driver may add to a locked row beyond width x 4.
inline constexpr int32_t kMaxStrideSlack = 4096;

uint32_t CreateDynamicRaster(int32_t width, int32_t height);
void DestroyRaster(uint32_t raster);
// The pixels of level 0 locked for writing and the row stride; 0 on failure.
uint32_t LockRaster(uint32_t raster, int32_t* stride);
void UnlockRaster(uint32_t raster);
void LogRasterD3DInfo(uint32_t raster);

// Level 0 of the Direct3D texture behind a raster, as the device reports it.
struct RasterTextureDesc {
  uint32_t width = 0, height = 0, format = 0, pool = 0, levels = 0;
};
// Asks the device about a texture; false when the description fails. The
// render layer binds the real one; until then every question fails.
using RasterTextureQuery = bool (*)(uint32_t texture, RasterTextureDesc* out);
void BindRasterTextureQuery(RasterTextureQuery query);  // nullptr: back to failing

// The pool's text in the description line.
const char* RasterPoolText(uint32_t pool);

}  // namespace qv::assets::rw
