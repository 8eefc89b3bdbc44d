/*
 * Publishes the model preview's state, close and window functions as one constant view, and
 * forwards the frame and release rows to the preview.
 */
#include "plugin/wiring/model_preview_wiring.h"

#include "network/owner_rows/model_preview_view.h"
#include "overlay/model_preview_window.h"
#include "render/model_preview/model_preview.h"

namespace qv::core {
namespace {

// Static storage matters: the binding receives this object's address.
constexpr render::ModelPreviewView kView{&render::ModelPreviewStateNow, &render::ModelPreviewCloseByUser,
                                         &overlay::DrawModelPreviewWindowRow};

}  // namespace

void BindModelPreviewRows() { render::BindModelPreviewView(&kView); }
void ModelPreviewFrameRow(void*) { render::ModelPreviewFrameStep(); }
void ModelPreviewReleaseRow() { render::ModelPreviewDeviceReset(); }

}  // namespace qv::core
