/*
 * Copies the back buffer to system memory and converts it to tightly packed four-byte pixels. The
 * surfaces are kept in the grab and reused while the device binding, size and format stay the
 * same, so a steady run of grabs creates nothing.
 */
#include "render/capture/capture_grab.h"

#include "core/log/log.h"
#include "render/capture/capture_pixels.h"

namespace qv::render {

void CaptureFrameGrab::ReleaseSurfaces() {
  // Surfaces go back to the binding that made them. Zeroing the handles makes a second call
  // harmless and the next grab build new ones.
  if (dev != nullptr) {
    if (sysmemSurface != 0) dev->Release(sysmemSurface);
    if (resolveTarget != 0) dev->Release(resolveTarget);
  }
  sysmemSurface = resolveTarget = 0;
}

GrabResult GrabBackBuffer(CaptureDevice& dev, uintptr_t device, CaptureFrameGrab& grab, uint32_t* formatOut) {
  BackBufferDesc desc;
  const CaptureObject back = dev.BackBuffer(device, &desc);
  if (back == 0) return GrabResult::Failed;
  *formatOut = desc.format;
  // The format is checked before any surface is made. From here on every way out must release the
  // back buffer reference.
  const RowConverter convert = RowConverterFor(desc.format);
  if (convert == nullptr) {
    dev.Release(back);
    return GrabResult::Unsupported;
  }
  if (grab.dev != &dev || desc.width != grab.width || desc.height != grab.height || desc.format != grab.format ||
      grab.sysmemSurface == 0) {
    grab.ReleaseSurfaces();
    grab.dev = &dev;
    grab.width = desc.width;
    grab.height = desc.height;
    grab.format = desc.format;
    grab.sysmemSurface = dev.CreateSysmemSurface(device, desc.width, desc.height, desc.format);
    if (grab.sysmemSurface == 0) {
      dev.Release(back);
      core::LogF(core::kLogWrn, "CaptureManager: CreateOffscreenPlainSurface failed - capture disabled");
      return GrabResult::Failed;
    }
    if (desc.multiSampleType != 0)
      grab.resolveTarget = dev.CreateResolveTarget(device, desc.width, desc.height, desc.format);
  }
  CaptureObject source = back;
  bool ok = true;
  // A multisampled buffer takes two steps: resolved into the target, then copied from there to
  // system memory.
  if (grab.resolveTarget != 0) {
    ok = dev.StretchRect(device, back, grab.resolveTarget) >= 0;
    source = grab.resolveTarget;
  }
  ok = ok && dev.GetRenderTargetData(device, source, grab.sysmemSurface) >= 0;
  dev.Release(back);
  if (!ok) return GrabResult::Failed;

  const uint8_t* bits = nullptr;
  int32_t pitch = 0;
  if (!dev.LockRead(grab.sysmemSurface, &bits, &pitch)) return GrabResult::Failed;
  grab.pixels.resize(size_t{grab.width} * grab.height * 4);
  // Source rows advance by the lock's pitch, output rows by width * 4.
  for (uint32_t y = 0; y < grab.height; ++y)
    convert(bits + static_cast<ptrdiff_t>(y) * pitch, grab.width, grab.pixels.data() + size_t{y} * grab.width * 4);
  dev.Unlock(grab.sysmemSurface);
  return GrabResult::Ok;
}

}  // namespace qv::render
