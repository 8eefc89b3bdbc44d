#pragma once
// The handlers whose whole body is a short decode: they check the fields and
// hand the values to the owning component's operation. The operations are a
// table of plain functions (rpc_inline_targets.cpp); an owner not built yet
// stands there as a no-op, and the owner plugs in by pointing its entry at
// its own function.
#include <cstdint>

namespace RakNet {
class BitStream;
}

namespace qv::network {

enum class CaptureOp : uint8_t { Screenshot = 0, StartRecording = 1, StopRecording = 2, ToggleRecording = 3 };

// The browser-layer count, and the close byte that means every layer.
inline constexpr uint8_t kUiLayerCount = 8;
inline constexpr uint8_t kUiCloseAllLayers = 255;
inline constexpr uint16_t kHudElementCount = 256;
inline constexpr uint8_t kDialogAnchorMax = 8;
inline constexpr uint8_t kDialogPlacementOff = 1;

struct InlineTargets {
  void (*hudRemove)(uint16_t elementId);  // < 256
  void (*hudClear)();
  void (*hitEvent)(uint8_t kind, uint16_t playerId, uint32_t amount);  // kind 0..2
  void (*uiCloseLayer)(uint8_t layer);  // 0..7
  void (*uiCloseAll)();
  void (*uiRecomputeInput)();           // after every readable close
  void (*uiRect)(uint8_t layer, float x, float y, float w, float h);  // finite; (0,0,1,1) = full screen
  void (*capture)(CaptureOp op);
  void (*previewOpen)(RakNet::BitStream& stream);  // the whole command
  void (*dialogPlacementOff)();
  void (*dialogPlacementSet)(uint8_t anchor, int32_t offsetX, int32_t offsetY);  // anchor 0..8
  void (*transferCancel)(uint32_t transferId);
};

// The table the bound rows use.
const InlineTargets& ProductionInlineTargets();

// Each reads the fields behind the command byte and forwards the checked
// values; a short or out-of-range message does nothing.
void DecodeHudRemove(RakNet::BitStream& stream, const InlineTargets& to);
void DecodeHudClear(RakNet::BitStream& stream, const InlineTargets& to);
void DecodeHitEvent(RakNet::BitStream& stream, const InlineTargets& to);
void DecodeUiClose(RakNet::BitStream& stream, const InlineTargets& to);
void DecodeUiRect(RakNet::BitStream& stream, const InlineTargets& to);
void DecodeCapture(RakNet::BitStream& stream, const InlineTargets& to);
void DecodePreviewOpen(RakNet::BitStream& stream, const InlineTargets& to);
void DecodeDialogPosition(RakNet::BitStream& stream, const InlineTargets& to);
void DecodeTransferCancel(RakNet::BitStream& stream, const InlineTargets& to);

}  // namespace qv::network
