#pragma once
// The model preview's window: the view the model is drawn into (left
// transparent so the game's frame shows through), dragging, the wheel, the
// spin, and the Buy and Close buttons. Drawn by the overlay's frame.
#include <cstdint>

#include "render/model_preview/model_preview.h"

namespace qv::overlay {

// Where the last frame put the window's parts, in screen pixels.
struct PreviewWindowLayout {
  bool drawn = false;
  float viewMin[2] = {0, 0}, viewMax[2] = {0, 0};
  bool buy = false, close = false;
  float buyMin[2] = {0, 0}, buyMax[2] = {0, 0};
  float closeMin[2] = {0, 0}, closeMax[2] = {0, 0};
  float windowMin[2] = {0, 0}, windowMax[2] = {0, 0};
};

// Inside an ImGui frame; `now` is the tick of this frame.
void DrawModelPreviewWindow(render::ModelPreview& preview, float scale, bool czech, uint32_t now,
                            PreviewWindowLayout* layout = nullptr);

// The overlay's entry for the process-wide preview.
void DrawModelPreviewWindowRow(float scale, bool czech);

}  // namespace qv::overlay
