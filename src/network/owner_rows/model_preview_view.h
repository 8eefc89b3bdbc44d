#pragma once
// What the in-frame model preview tells its neighbours (its state) and what
// the overlay asks of it (close it, draw its window). Until the preview binds
// its own row, the answer is Idle and the calls do nothing.
#include <cstdint>

namespace qv::render {

enum class ModelPreviewState : uint8_t { Idle = 0, Loading = 1, Shown = 2, Failed = 3, Closing = 4 };

// The preview covers the screen while it loads, shows or shows its failure.
constexpr bool IsPreviewOpen(ModelPreviewState s) {
  return s != ModelPreviewState::Idle && s != ModelPreviewState::Closing;
}

void NoPreviewClose(bool notifyServer);
void NoPreviewWindow(float scale, bool czech);

struct ModelPreviewView {
  ModelPreviewState (*state)();
  void (*close)(bool notifyServer) = &NoPreviewClose;
  // The preview's own window, drawn by the overlay's frame at its UI scale.
  void (*drawWindow)(float scale, bool czech) = &NoPreviewWindow;
};

const ModelPreviewView& CurrentModelPreviewView();
// Binds a row (nullptr: back to the default); returns the previous one.
const ModelPreviewView* BindModelPreviewView(const ModelPreviewView* view);

}  // namespace qv::render
