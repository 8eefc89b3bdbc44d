#pragma once
// The back-buffer read-back: surfaces that live between grabs (rebuilt on a
// change of size or format, deleted before every device Reset) and the
// converted pixels.
#include <cstdint>
#include <vector>

#include "render/capture/capture_device.h"

namespace qv::render {

struct CaptureFrameGrab {
  CaptureDevice* dev = nullptr;  // what made the surfaces
  CaptureObject sysmemSurface = 0;
  CaptureObject resolveTarget = 0;  // only for a multisampled back buffer
  uint32_t width = 0, height = 0, format = 0;
  std::vector<uint8_t> pixels;  // B, G, R, A; stride width x 4

  CaptureFrameGrab() = default;
  ~CaptureFrameGrab() { ReleaseSurfaces(); }
  CaptureFrameGrab(const CaptureFrameGrab&) = delete;
  CaptureFrameGrab& operator=(const CaptureFrameGrab&) = delete;
  void ReleaseSurfaces();
};

enum class GrabResult { Ok, Failed, Unsupported };

// Reads the device's back buffer into `grab.pixels`. Unsupported: the format
// has no converter (nothing is logged here).
GrabResult GrabBackBuffer(CaptureDevice& dev, uintptr_t device, CaptureFrameGrab& grab, uint32_t* formatOut);

}  // namespace qv::render
