// What every Present draws and what every Reset releases first, in order.
// The render layer's default rows carry the ids, names and order, with no-op
// bodies for owners not built yet; each owner sets its row's body here.
#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/overlay_wiring.h"

namespace qv::core {

const render::PresentRows& ProductionPresentRows() {
  static const render::PresentRows rows = [] {
    render::PresentRows r = render::DefaultPresentRows();
    // Post-processing, browser layers, splash and capture bind their rows
    // here as they land.
    r.chain[3].run = &OverlayRenderRow;
    r.release[0].run = &OverlayReleaseRow;
    r.overlay = {&OverlayInitRow, &OverlayInitialisedRow, &OverlayLoadImagesRow, &OverlayShutdownRow};
    return r;
  }();
  return rows;
}

}  // namespace qv::core
