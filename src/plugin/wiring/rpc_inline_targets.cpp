// Where each inline decode lands. An owner not built yet is a no-op here; its
// own change points the entry at its operation.
#include "assets/transfer_manager.h"
#include "network/owner_rows/samp_dialog_placement.h"
#include "network/rpc/rpc_inline_handlers.h"
#include "overlay/hud/combat_feed.h"

namespace qv::network {
namespace {

void NoHudRemove(uint16_t) {}
void NoHudClear() {}
void NoUiCloseLayer(uint8_t) {}
void NoUiCloseAll() {}
void NoUiRecomputeInput() {}
void NoUiRect(uint8_t, float, float, float, float) {}
void NoCapture(CaptureOp) {}
void NoPreviewOpen(RakNet::BitStream&) {}
void DialogPlacementOff() { fixes::DialogPlacement().enabled = false; }
void DialogPlacementSet(uint8_t anchor, int32_t offsetX, int32_t offsetY) {
  fixes::DialogPlacement() = fixes::SampDialogPlacement{anchor, offsetX, offsetY, true};
}
void CancelTransfer(uint32_t id) { assets::TransferManager::Instance().Cancel(id); }

constexpr InlineTargets kTargets{
    .hudRemove = &NoHudRemove,                    // HudManager
    .hudClear = &NoHudClear,                      // HudManager
    .hitEvent = &overlay::CombatFeedHitEvent,      // CombatFeed
    .uiCloseLayer = &NoUiCloseLayer,              // NuiManager
    .uiCloseAll = &NoUiCloseAll,                  // NuiManager
    .uiRecomputeInput = &NoUiRecomputeInput,      // NuiManager
    .uiRect = &NoUiRect,                          // NuiManager
    .capture = &NoCapture,                        // CaptureManager
    .previewOpen = &NoPreviewOpen,                // ModelPreview
    .dialogPlacementOff = &DialogPlacementOff,    // SampDialogPlacement
    .dialogPlacementSet = &DialogPlacementSet,    // SampDialogPlacement
    .transferCancel = &CancelTransfer,            // TransferManager
};

}  // namespace

const InlineTargets& ProductionInlineTargets() { return kTargets; }

}  // namespace qv::network
