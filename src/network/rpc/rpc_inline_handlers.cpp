#include "network/rpc/rpc_inline_handlers.h"

#include <cmath>

#include "wire/bitstream.h"

namespace qv::network {

void DecodeHudRemove(RakNet::BitStream& stream, const InlineTargets& to) {
  uint16_t id = 0;
  if (!stream.Read(id) || id >= kHudElementCount) return;
  to.hudRemove(id);
}

void DecodeHudClear(RakNet::BitStream&, const InlineTargets& to) { to.hudClear(); }

void DecodeHitEvent(RakNet::BitStream& stream, const InlineTargets& to) {
  uint8_t kind = 0;
  uint16_t playerId = 0;
  uint32_t amount = 0;
  if (!stream.Read(kind) || !stream.Read(playerId) || !stream.Read(amount)) return;
  uint8_t unused = 0;
  (void)stream.Read(unused);  // present on the wire, not used; may be missing
  // 0 hit dealt, 1 kill, 2 damage taken; anything else shows as a hit.
  to.hitEvent(kind <= 2 ? kind : 0, playerId, amount);
}

void DecodeUiClose(RakNet::BitStream& stream, const InlineTargets& to) {
  uint8_t layer = 0;
  if (!stream.Read(layer)) return;
  if (layer == kUiCloseAllLayers) to.uiCloseAll();
  else if (layer < kUiLayerCount) to.uiCloseLayer(layer);
  to.uiRecomputeInput();
}

void DecodeUiRect(RakNet::BitStream& stream, const InlineTargets& to) {
  uint8_t layer = 0;
  float r[4] = {};
  if (!stream.Read(layer)) return;
  for (float& v : r)
    if (!stream.Read(v)) return;
  if (layer >= kUiLayerCount) return;
  const bool finite = std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]);
  // An empty or unreadable rectangle means the full screen.
  if (!finite || r[2] <= 0.0f || r[3] <= 0.0f) {
    to.uiRect(layer, 0.0f, 0.0f, 1.0f, 1.0f);
    return;
  }
  to.uiRect(layer, r[0], r[1], r[2], r[3]);
}

void DecodeCapture(RakNet::BitStream& stream, const InlineTargets& to) {
  uint8_t op = 0;
  if (!stream.Read(op) || op > static_cast<uint8_t>(CaptureOp::ToggleRecording)) return;
  to.capture(static_cast<CaptureOp>(op));
}

void DecodePreviewOpen(RakNet::BitStream& stream, const InlineTargets& to) { to.previewOpen(stream); }

void DecodeDialogPosition(RakNet::BitStream& stream, const InlineTargets& to) {
  uint8_t op = 0;
  if (!stream.Read(op)) return;
  if (op == kDialogPlacementOff) {
    to.dialogPlacementOff();
    return;
  }
  uint8_t anchor = 0;
  int16_t dx = 0;
  int16_t dy = 0;
  if (!stream.Read(anchor) || !stream.Read(dx) || !stream.Read(dy) || anchor > kDialogAnchorMax) return;
  to.dialogPlacementSet(anchor, static_cast<int32_t>(dx), static_cast<int32_t>(dy));
}

void DecodeTransferCancel(RakNet::BitStream& stream, const InlineTargets& to) {
  uint32_t id = 0;
  if (!stream.Read(id)) return;
  to.transferCancel(id);
}

}  // namespace qv::network
