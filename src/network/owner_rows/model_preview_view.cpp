/*
 * Publishes the bound preview row through an atomic pointer, with a constant row standing in for
 * null.
 */
#include "network/owner_rows/model_preview_view.h"

#include <atomic>

namespace qv::render {
namespace {

ModelPreviewState NoPreview() { return ModelPreviewState::Idle; }

// Names only the state function; close and drawWindow take their no-ops from the struct's member
// initialisers.
constexpr ModelPreviewView kDefault{&NoPreview};
std::atomic<const ModelPreviewView*> g_bound{nullptr};

}  // namespace

void NoPreviewClose(bool) {}
void NoPreviewWindow(float, bool) {}

const ModelPreviewView& CurrentModelPreviewView() {
  const ModelPreviewView* v = g_bound.load(std::memory_order_acquire);
  return v ? *v : kDefault;
}

const ModelPreviewView* BindModelPreviewView(const ModelPreviewView* view) {
  return g_bound.exchange(view, std::memory_order_acq_rel);
}

}  // namespace qv::render
