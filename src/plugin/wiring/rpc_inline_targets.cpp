// Where each inline decode lands. An owner not built yet is a no-op here; its
// own change points the entry at its operation.
#include "assets/transfer_manager.h"
#include "network/owner_rows/samp_dialog_placement.h"
#include "network/rpc/rpc_inline_handlers.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_manager.h"
#include "plugin/capture_rows.h"
#include "render/model_preview/model_preview.h"
#include "ui/nui/nui_manager.h"

namespace qv::network {
namespace {

void UiCloseLayer(uint8_t layer) { ui::NuiManager::Instance().CloseFromServer(layer); }
void UiCloseAll() { ui::NuiManager::Instance().CloseAllFromServer(); }
void UiRecomputeInput() { ui::NuiManager::Instance().RecomputeCapture(); }
void UiRect(uint8_t layer, float x, float y, float w, float h) {
  ui::NuiManager::Instance().SetRectFromServer(layer, x, y, w, h);
}
void DialogPlacementOff() { fixes::DialogPlacement().enabled = false; }
void DialogPlacementSet(uint8_t anchor, int32_t offsetX, int32_t offsetY) {
  fixes::DialogPlacement() = fixes::SampDialogPlacement{anchor, offsetX, offsetY, true};
}
void CancelTransfer(uint32_t id) { assets::TransferManager::Instance().Cancel(id); }

constexpr InlineTargets kTargets{
    .hudRemove = &overlay::HudRemoveElement,      // HudManager
    .hudClear = &overlay::HudClearElements,       // HudManager
    .hitEvent = &overlay::CombatFeedHitEvent,     // CombatFeed
    .uiCloseLayer = &UiCloseLayer,                // NuiManager
    .uiCloseAll = &UiCloseAll,                    // NuiManager
    .uiRecomputeInput = &UiRecomputeInput,        // NuiManager
    .uiRect = &UiRect,                            // NuiManager
    .capture = &core::CaptureCommand,             // CaptureManager
    .previewOpen = &render::ModelPreviewCommand,  // ModelPreview
    .dialogPlacementOff = &DialogPlacementOff,    // SampDialogPlacement
    .dialogPlacementSet = &DialogPlacementSet,    // SampDialogPlacement
    .transferCancel = &CancelTransfer,            // TransferManager
};

}  // namespace

const InlineTargets& ProductionInlineTargets() { return kTargets; }

}  // namespace qv::network
