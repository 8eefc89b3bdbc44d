// What every Present draws and what every Reset releases first, in order.
// Owners not built yet are no-op rows; each owner fills its row here.
#include "plugin/d3d_wiring.h"

namespace qv::core {
namespace {

void NoDevice(uintptr_t) {}
void NoRelease() {}
// The overlay is not built yet: it reports itself initialised after Init, so
// the chain runs before it lands.
bool OverlayInitialised() { return true; }
bool NotRecording() { return false; }

}  // namespace

// clang-format off
const render::PresentRows& ProductionPresentRows() {
  static const render::PresentRows rows{
      {0, "PostFX::PrepareFrame", &NoDevice},
      {{1, "PostFX::RenderAtPresent",    &NoDevice},
       {2, "NuiManager::Render",         &NoDevice},
       {3, "splash preview",             &NoDevice},
       {4, "Overlay::Render",            &NoDevice},
       {5, "CaptureManager::OnPresent",  &NoDevice},
       {6, "recording indicator",        &render::DrawRecIndicatorRow}},
      {{1, "overlay images",                     &NoRelease},
       {2, "PostFX::ReleaseDeviceObjects",       &NoRelease},
       {3, "browser layer textures",             &NoRelease},
       {4, "capture frame grab",                 &NoRelease},
       {5, "recording indicator",                &render::ReleaseRecIndicatorRow},
       {6, "WorldScreenManager::OnDeviceReset",  &NoRelease},
       {7, "ModelPreview view",                  &NoRelease}},
      {&NoDevice, &OverlayInitialised, &NoRelease, &NoRelease},
      &NotRecording};
  return rows;
}
// clang-format on

}  // namespace qv::core
