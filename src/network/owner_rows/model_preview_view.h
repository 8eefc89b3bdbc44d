#pragma once
// What the in-frame model preview tells its neighbours: its state. Until the
// preview binds its own row, the answer is Idle.
#include <cstdint>

namespace qv::render {

enum class ModelPreviewState : uint8_t { Idle = 0, Loading = 1, Shown = 2, Failed = 3, Closing = 4 };

// The preview covers the screen while it loads, shows or shows its failure.
constexpr bool IsPreviewOpen(ModelPreviewState s) {
  return s != ModelPreviewState::Idle && s != ModelPreviewState::Closing;
}

struct ModelPreviewView {
  ModelPreviewState (*state)();
};

const ModelPreviewView& CurrentModelPreviewView();
// Binds a row (nullptr: back to the default); returns the previous one.
const ModelPreviewView* BindModelPreviewView(const ModelPreviewView* view);

}  // namespace qv::render
