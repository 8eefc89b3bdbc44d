// The access-layer callbacks the manager registers: SA:MP's dialogs held back
// while the model preview covers the screen, the hello ahead of SA:MP's class
// and spawn requests, and SA:MP's sync packets of players lag compensation
// smooths.
#include "network/rpc/rpc_observers.h"

#include <atomic>

#include "core/log/log.h"
#include "network/owner_rows/held_dialog.h"
#include "network/rpc/hello_handler.h"
#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"
#include "network/owner_rows/model_preview_view.h"
#include "network/owner_rows/loadscreen_ops.h"

namespace qv::network {
namespace {

std::atomic<const RpcObserverTargets*> g_boundObserverTargets{nullptr};

// The packet's id byte comes first, the player id right after it.
constexpr uint32_t kSyncPlayerIdBit = 8;

}  // namespace

const RpcObserverTargets& CurrentObserverTargets() {
  const RpcObserverTargets* t = g_boundObserverTargets.load(std::memory_order_acquire);
  if (t != nullptr) return *t;
  static const RpcObserverTargets production{&rpc::HelloHandler::Instance(), &fixes::HeldDialog::Instance()};
  return production;
}

const RpcObserverTargets* BindObserverTargets(const RpcObserverTargets* targets) {
  return g_boundObserverTargets.exchange(targets, std::memory_order_acq_rel);
}

bool DropNativeSync(const LagCompSyncView& view, uint32_t nowMs) {
  return view.ready && view.smoothing && view.suppressNative && view.snapshotCount > 0 &&
         nowMs - view.newestSnapshotTick < kNativeSyncSuppressMs;
}

bool RpcManager::OnIncomingRpc(const kx::sdk::RpcContext& ctx) {
  if (ctx.id == kSampShowDialogRpc && ctx.stream != nullptr &&
      render::IsPreviewOpen(render::CurrentModelPreviewView().state())) {
    RakNet::BitStream& stream = *ctx.stream;
    fixes::HeldDialog& held = *CurrentObserverTargets().heldDialog;
    const uint32_t position = stream.GetReadOffset();
    uint16_t dialogId = 0;
    const bool idRead = stream.Read(dialogId);
    stream.SetReadOffset(position);
    if (idRead && dialogId == kHideDialogId) {
      held.Clear();
      return false;
    }
    if (stream.GetNumberOfBitsUsed() > 0) {
      const uint32_t bytes = stream.GetNumberOfBytesUsed();
      held.Hold(stream.GetData(), bytes);
      core::LogF(core::kLogInf,
                 "sampdlg: dialog %u prisel pri otevrenem nahledu modelu - drzim ho (%d B), pustim ho hned po "
                 "zavreni nahledu",
                 static_cast<unsigned>(idRead ? dialogId : 0), static_cast<int>(bytes));
      return false;
    }
  }
  return DispatchIncoming(ctx);
}

bool RpcManager::OnOutgoingRpc(const kx::sdk::RpcContext& ctx) {
  // The hello is handed to RakNet before the request that triggered it: these
  // callbacks run ahead of SA:MP's own send.
  if (ctx.id == kSampRequestClassRpc || ctx.id == kSampRequestSpawnRpc) CurrentObserverTargets().hello->OnSampRequest();
  if (ctx.id == kSampRequestSpawnRpc) ui::CurrentLoadscreenOps().onRequestSpawn();
  return true;
}

bool RpcManager::OnIncomingPacket(const kx::sdk::PacketContext& ctx) {
  if ((ctx.id != kSampPlayerSyncPacket && ctx.id != kSampVehicleSyncPacket) || ctx.stream == nullptr) return true;
  RakNet::BitStream& stream = *ctx.stream;
  const uint32_t position = stream.GetReadOffset();
  uint16_t playerId = 0;
  const bool read = stream.SetReadOffset(kSyncPlayerIdBit) && stream.Read(playerId);
  stream.SetReadOffset(position);
  if (!read || playerId >= kLagCompPlayerLimit) return true;
  return !DropNativeSync(CurrentLagCompView().forPlayer(playerId), deps_.tickMs());
}

}  // namespace qv::network
