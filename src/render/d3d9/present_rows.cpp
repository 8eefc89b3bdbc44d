/*
 * Supplies the fallback table of what the Present detour draws and releases. Every slot holds a
 * callable, so a graphics owner that is not there costs an empty call. Only the recording
 * indicator rows do work, and they go back through the D3DHook singleton, which also holds the
 * table in force.
 */
#include "render/d3d9/present_rows.h"

#include "render/d3d9/d3d_hook.h"

namespace qv::render {
namespace {

void NoDevice(uintptr_t) {}
void NoRelease() {}
bool Initialised() { return true; }  // a table without an overlay draws its chain without one
bool NotRecording() { return false; }

}  // namespace

// Without a table the indicator is still called, with recording taken as false.
void DrawRecIndicatorRow(uintptr_t device) {
  D3DHook& hook = D3DHook::Instance();
  const PresentRows* rows = hook.Rows();
  hook.DrawRecIndicator(device, rows != nullptr && rows->recording());
}

void ReleaseRecIndicatorRow() { D3DHook::Instance().ResetIndicator(); }

// clang-format off
const PresentRows& DefaultPresentRows() {
  // Rows 1 to 3 make up the segment cut by kChainFirstSegment, so order matters here.
  static const PresentRows rows{
      {0, "PostFX::PrepareFrame", &NoDevice},
      {{1, "PostFX::RenderAtPresent", &NoDevice},
       {2, "NuiManager::Render", &NoDevice},
       {3, "splash preview", &NoDevice},
       {4, "Overlay::Render", &NoDevice},
       {5, "CaptureManager::OnPresent", &NoDevice},
       {6, "recording indicator", &DrawRecIndicatorRow}},
      {{1, "overlay images", &NoRelease},
       {2, "PostFX::ReleaseDeviceObjects", &NoRelease},
       {3, "browser layer textures", &NoRelease},
       {4, "capture frame grab", &NoRelease},
       {5, "recording indicator", &ReleaseRecIndicatorRow},
       {6, "WorldScreenManager::OnDeviceReset", &NoRelease},
       {7, "ModelPreview view", &NoRelease}},
      {&NoDevice, &Initialised, &NoRelease, &NoRelease},
      &NotRecording};
  return rows;
}
// clang-format on

}  // namespace qv::render
