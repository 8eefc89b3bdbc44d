// What every Present draws and what every Reset releases first, in order.
// The render layer's default rows carry the ids, names and order, with no-op
// bodies for owners not built yet; each owner sets its row's body here.
#include "plugin/capture_rows.h"
#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/model_preview_wiring.h"
#include "plugin/wiring/nui_wiring.h"
#include "plugin/wiring/overlay_wiring.h"
#include "plugin/wiring/world_screen_wiring.h"
#include "platform/os_env.h"
#include "render/loadscreen_art/loadscreen_art.h"
#include "render/postfx/postfx.h"

namespace qv::core {
namespace {

void PostFxPrepareFrame(uintptr_t device) { render::PostFX::Instance().PrepareFrame(device); }
void PostFxRenderAtPresent(uintptr_t device) { render::PostFX::Instance().RenderAtPresent(device); }
void PostFxReleaseDeviceObjects() { render::PostFX::Instance().ReleaseDeviceObjects(); }

void SplashPreviewRow(uintptr_t device) {
  render::LoadscreenArt::Instance().PresentPreview(device, platform::Os().TickCount());
}

}  // namespace

const render::PresentRows& ProductionPresentRows() {
  static const render::PresentRows rows = [] {
    render::PresentRows r = render::DefaultPresentRows();
    // The preset capture before BeginScene; the grade at Present.
    r.prepareFrame.run = &PostFxPrepareFrame;
    r.chain[0].run = &PostFxRenderAtPresent;
    r.release[1].run = &PostFxReleaseDeviceObjects;
    r.chain[1].run = &NuiRenderRow;
    r.release[2].run = &NuiReleaseRow;
    r.chain[2].run = &SplashPreviewRow;
    r.chain[3].run = &OverlayRenderRow;
    r.release[0].run = &OverlayReleaseRow;
    r.release[6].run = &ModelPreviewReleaseRow;
    r.release[5].run = &WorldScreenReleaseRow;
    r.overlay = {&OverlayInitRow, &OverlayInitialisedRow, &OverlayLoadImagesRow, &OverlayShutdownRow};
    r.chain[4].run = &CaptureOnPresentRow;
    r.release[3].run = &CaptureDeleteGrabRow;
    r.recording = &CaptureRecordingRow;
    return r;
  }();
  return rows;
}

}  // namespace qv::core
