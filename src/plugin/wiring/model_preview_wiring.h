#pragma once
// The model preview's place in the composition root: the row its neighbours
// read (state, close, window) and its rows in the core's orders.
#include <cstdint>

namespace qv::core {

// The overlay, the dialog hold and the dialog fix read the preview from here on.
void BindModelPreviewRows();

void ModelPreviewFrameRow(void*);
void ModelPreviewReleaseRow();

}  // namespace qv::core
