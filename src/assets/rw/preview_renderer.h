#pragma once
// The model preview's RenderWare side: a clump loaded for display only (its
// dictionary in a private slot, its game-only plug-in data stripped), its
// bounds, its damage parts hidden, and its drawing with the game's camera
// into a rectangle of the current frame. The first fault inside RenderWare
// switches the preview off for the process. Game thread only.
#include <cstdint>

#include "assets/rw/preview_matrix.h"

namespace qv::assets::rw {

// The largest preview DFF read whole into memory; larger ones take the plain path.
inline constexpr uint64_t kMaxPreviewDffBytes = 0x4000000;

// Device methods the in-frame draw calls, by their place in the device's table.
struct PreviewDeviceEntries {
  static constexpr uint32_t kClear = 43;
  static constexpr uint32_t kSetViewport = 47;
  static constexpr uint32_t kGetViewport = 48;
};
inline constexpr uint32_t kClearDepth = 0x2;  // the depth-buffer flag of Clear

struct PreviewViewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

class PreviewRenderer {
 public:
  static PreviewRenderer& Instance();
  PreviewRenderer() = default;
  PreviewRenderer(const PreviewRenderer&) = delete;
  PreviewRenderer& operator=(const PreviewRenderer&) = delete;

  bool Disabled() const { return disabled_; }

  uint32_t PreviewLoadClump(const char* dffPath, const char* txdPath, bool vehicle);
  void PreviewDestroyClump(uint32_t clump);
  void PreviewReleaseTxd();
  bool EnsureScene();
  bool ComputeBounds(uint32_t clump, float centre[3], float* radius);
  void HideDamageAtomics(uint32_t clump);
  bool RenderInFrame(uint32_t clump, const float centre[3], float radius, float yaw, float pitch, float zoom, int32_t x,
                     int32_t y, int32_t width, int32_t height, bool clearDepth, bool drawModel);
  void TeardownScene();

  uint32_t Camera() const { return camera_; }
  uint32_t Dictionary() const { return dictionary_; }
  uint32_t Frame() const { return frame_; }

 private:
  uint32_t PreviewReadClump(const char* path, bool vehicle);
  void Latch(const char* label);
  bool Draw(uint32_t clump, const float centre[3], float radius, float yaw, float pitch, float zoom, int32_t x,
            int32_t y, int32_t width, int32_t height, bool clearDepth, bool drawModel);

  int32_t slot_ = -1;        // "qv_prev", created once
  uint32_t dictionary_ = 0;  // the preview dictionary in that slot
  uint32_t camera_ = 0, frame_ = 0;
  uint32_t lastClump_ = 0;   // for the first-render line
  bool disabled_ = false;    // never reset
};

}  // namespace qv::assets::rw
