// What every Present draws and what every Reset releases first, in order.
// The render layer's default rows carry the ids, names and order, with no-op
// bodies for owners not built yet; each owner sets its row's body here.
#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/nui_wiring.h"
#include "plugin/wiring/overlay_wiring.h"
#include "render/postfx/postfx.h"

namespace qv::core {
namespace {

void PostFxRenderAtPresent(uintptr_t device) { render::PostFX::Instance().RenderAtPresent(device); }
void PostFxReleaseDeviceObjects() { render::PostFX::Instance().ReleaseDeviceObjects(); }

}  // namespace

const render::PresentRows& ProductionPresentRows() {
  static const render::PresentRows rows = [] {
    render::PresentRows r = render::DefaultPresentRows();
    // The base grade draws at Present; the preset capture (PrepareFrame)
    // stays idle until the preset chain that reads it lands.
    r.chain[0].run = &PostFxRenderAtPresent;
    r.release[1].run = &PostFxReleaseDeviceObjects;
    r.chain[1].run = &NuiRenderRow;
    r.release[2].run = &NuiReleaseRow;
    r.chain[3].run = &OverlayRenderRow;
    r.release[0].run = &OverlayReleaseRow;
    r.overlay = {&OverlayInitRow, &OverlayInitialisedRow, &OverlayLoadImagesRow, &OverlayShutdownRow};
    // Splash and capture bind their rows here as they land.
    return r;
  }();
  return rows;
}

}  // namespace qv::core
