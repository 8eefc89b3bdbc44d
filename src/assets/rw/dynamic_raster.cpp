// Dynamic rasters: the size bounds, the 888-then-8888 creation with the
// layout check, and the stride check of every lock.
#include "assets/rw/dynamic_raster.h"

#include <atomic>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_routines.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::platform::RunGuarded;

namespace {

// Label of the description line: world screens are the only makers of these rasters.
constexpr const char* kRasterLabel = "world-screen";
// Raster lock mode: write.
constexpr int32_t kLockWrite = 1;

bool NoTextureQuery(uint32_t, RasterTextureDesc*) { return false; }
// Holds a callable function at all times, since BindRasterTextureQuery turns null into
// NoTextureQuery; the caller can invoke it without a null check.
std::atomic<RasterTextureQuery> gTextureQuery{&NoTextureQuery};

struct RasterSize {
  int32_t width = 0, height = 0, depth = 0;
};

// Reads through game memory, so callers keep it inside their RunGuarded block.
RasterSize ReadSize(uint32_t raster) {
  return {ReadGame<int32_t>(raster + A::kRasterWidth), ReadGame<int32_t>(raster + A::kRasterHeight),
          ReadGame<int32_t>(raster + A::kRasterDepth)};
}

}  // namespace

void BindRasterTextureQuery(RasterTextureQuery query) { gTextureQuery.store(query ? query : &NoTextureQuery); }

const char* RasterPoolText(uint32_t pool) {
  if (pool == 1) return "MANAGED";
  if (pool == 0) return "DEFAULT (device-loss sensitive!)";
  return "other";
}

// Tries the 888 format, then 8888, and reads the size back from the new raster before handing it
// out. Any failure, a fault included, gives 0.
uint32_t CreateDynamicRaster(int32_t width, int32_t height) {
  // Both limits are inclusive: 1 and 4096 are accepted, 0 and 4097 are refused before any game
  // call.
  if (width < kMinRasterSide || width > kMaxRasterSide || height < kMinRasterSide || height > kMaxRasterSide) return 0;
  uint32_t raster = 0;
  const bool ran = RunGuarded([&] {
    raster = R::kRwRasterCreate(width, height, kRasterDepth, kRasterFlags888);
    if (raster == 0) {
      raster = R::kRwRasterCreate(width, height, kRasterDepth, kRasterFlags8888);
      if (raster == 0) {
        LogF(kLogWrn, "RenderWare: RwRasterCreate %dx%d FAILED (out of video memory?)", width, height);
        return;
      }
      LogF(kLogWrn, "RenderWare: raster 888 refused - fell back to 8888 (page alpha will blend)");
    }
    // Reading the fields back proves that the offsets used here match the game's raster.
    // LockRaster relies on the same width offset, so a mismatch must not get past this point.
    const RasterSize got = ReadSize(raster);
    if (got.width != width || got.height != height || got.depth != kRasterDepth) {
      LogF(kLogWrn,
           "RenderWare: RwRasterCreate returned %dx%dx%d, asked %dx%dx32 - RwRaster layout mismatch, refusing the surface",
           got.width, got.height, got.depth, width, height);
      // The handle moves to a local so that the result is already 0 when the raster is destroyed;
      // the caller never sees a dead raster.
      const uint32_t refused = raster;
      raster = 0;
      R::kRwRasterDestroy(refused);
    }
  });
  if (!ran) {
    LogF(kLogWrn, "RenderWare: CreateDynamicRaster faulted");
    return 0;
  }
  return raster;
}

void DestroyRaster(uint32_t raster) {
  if (raster == 0) return;
  if (!RunGuarded([&] { R::kRwRasterDestroy(raster); })) LogF(kLogWrn, "RenderWare: DestroyRaster faulted");
}

// Succeeds only if the stride read from the locked raster is believable for its width. The stride
// output is written only on success, and a caller that gets 0 has no lock to release after a
// refused stride.
uint32_t LockRaster(uint32_t raster, int32_t* stride) {
  if (raster == 0 || stride == nullptr) return 0;
  uint32_t pixels = 0;
  const bool ran = RunGuarded([&] {
    const uint32_t locked = R::kRwRasterLock(raster, 0, kLockWrite);
    if (locked == 0) {
      LogF(kLogWrn, "RenderWare: RwRasterLock returned null");
      return;
    }
    // The stride field describes a row only while the raster is locked, so it is read after the
    // lock call.
    const int32_t width = ReadGame<int32_t>(raster + A::kRasterWidth);
    const int32_t pitch = ReadGame<int32_t>(raster + A::kRasterStride);
    // Four bytes per pixel, widened to 64 bits so that a garbage width cannot overflow the
    // product.
    const int64_t least = int64_t{width} * 4;
    // For width 256 a row needs 1024 bytes, so strides from 1024 to 5120 pass. A smaller one would
    // make row writes overlap, and a much larger one points to a wrong field.
    if (width <= 0 || pitch < least || pitch > least + kMaxStrideSlack) {
      LogF(kLogWrn, "RenderWare: locked raster stride %d implausible for width %d - aborting upload", pitch, width);
      // The lock was already taken, so it is released here before the failure is reported.
      R::kRwRasterUnlock(raster);
      return;
    }
    *stride = pitch;
    pixels = locked;
  });
  if (!ran) {
    LogF(kLogWrn, "RenderWare: LockRaster faulted");
    return 0;
  }
  return pixels;
}

void UnlockRaster(uint32_t raster) {
  if (raster == 0) return;
  if (!RunGuarded([&] { R::kRwRasterUnlock(raster); })) LogF(kLogWrn, "RenderWare: UnlockRaster faulted");
}

// Diagnostic only: it logs the raster's own fields beside what the device reports for the texture
// behind it, and changes neither.
void LogRasterD3DInfo(uint32_t raster) {
  if (raster == 0) return;
  const bool ran = RunGuarded([&] {
    const uint32_t texture = ReadGame<uint32_t>(raster + A::kRasterD3dTexture);
    if (texture == 0) {
      LogF(kLogWrn, "RenderWare: raster has no D3D texture at +0x34 (extension offset wrong?)");
      return;
    }
    RasterTextureDesc desc;
    // Until a real query is bound this fails, and the log then shows the warning instead of the
    // description.
    if (!gTextureQuery.load()(texture, &desc)) {
      LogF(kLogWrn, "RenderWare: GetLevelDesc failed on raster texture");
      return;
    }
    const RasterSize size = ReadSize(raster);
    const int32_t stride = ReadGame<int32_t>(raster + A::kRasterStride);
    const uint8_t format = ReadGame<uint8_t>(raster + A::kRasterFormat);
    LogF(kLogInf, "RenderWare: %.24s raster %dx%d stride=%d rwFormat=0x%02X -> D3D %ux%u fmt=%u pool=%s levels=%u",
         kRasterLabel, size.width, size.height, stride, static_cast<unsigned>(format), desc.width, desc.height,
         desc.format, RasterPoolText(desc.pool), desc.levels);
  });
  if (!ran) LogF(kLogWrn, "RenderWare: LogRasterD3DInfo faulted");
}

}  // namespace qv::assets::rw
