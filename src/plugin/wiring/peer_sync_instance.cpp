// Production wiring of the process-wide PeerSyncManager, its bound handlers
// and the core's rows.
#include <atomic>

#include "assets/asset_entry_points.h"
#include "core/settings/config.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "wire/protocol.h"
#include "network/rpc/hello_handler.h"
#include "network/rpc/rpc_sender.h"
#include "wire/bitstream.h"
#include "platform/os_env.h"
#include "platform/os_tick.h"

namespace qv::network {
namespace {

// Both settings are looked up at each call and not cached here; a missing rate reads as 0.
int RateSetting() { return core::Config::Instance().GetInt("peer_sync_rate_hz", 0); }
int DownloadingMsSetting() { return core::Config::Instance().GetInt("peer_sync_downloading_ms", kDownloadingDefaultMs); }
uint32_t ActiveTransfers() { return assets::ActiveTransferCount(); }
bool HelloSent() { return rpc::HelloHandler::Instance().HelloSent(); }
// The Direct3D hook's back-buffer record, bound by the composition root;
// unknown (0 x 0, nothing sent) until then.
std::atomic<void (*)(uint32_t*, uint32_t*)> g_backBufferSize{nullptr};
// Zeroes the outputs first, so an unbound reader still leaves defined values. The pointer is
// loaded once, so the null test and the call use the same function even if another thread rebinds
// in between.
void BackBufferSize(uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  if (auto fn = g_backBufferSize.load(std::memory_order_acquire)) fn(width, height);
}
// The command is noted beside the send and not passed to SendRpc, so it has to be set before the
// call. It is put back to -1 afterwards, which no uint8_t command can equal, so a later send is
// not taken for this one.
bool Send(RakNet::BitStream* payload, uint8_t command) {
  SetCurrentSendCommand(command);
  const bool sent = SendRpc(static_cast<int>(CustomRpc::PeerChannel), payload);
  SetCurrentSendCommand(-1);
  return sent;
}
LagCompClient& LagComp() { return LagCompClient::Instance(); }

// Filled by position, so the order must follow PeerSyncDeps. RateSetting and DownloadingMsSetting
// share a signature: swapping them would still compile.
constexpr PeerSyncDeps kPeerSyncDeps{&platform::OsTickCount, &RateSetting, &DownloadingMsSetting, &ActiveTransfers,
                                     &HelloSent, &BackBufferSize, &Send, &LagComp};

}  // namespace

const PeerSyncDeps& ProductionPeerSyncDeps() { return kPeerSyncDeps; }

// The release store pairs with the acquire load in BackBufferSize. Binding null brings back the 0
// x 0 answer.
void BindBackBufferSize(void (*size)(uint32_t* width, uint32_t* height)) {
  g_backBufferSize.store(size, std::memory_order_release);
}

// Built on the first call, from a row that is a compile-time constant and so is ready however
// early that call comes.
PeerSyncManager& PeerSyncManager::Instance() {
  static PeerSyncManager manager(kPeerSyncDeps);
  return manager;
}

namespace PeerSync {
void Tick() { PeerSyncManager::Instance().Tick(); }
bool SendSelfReport() { return PeerSyncManager::Instance().SendSelfReport(); }
uint32_t SendScreenSize(uint16_t lastWidth, uint16_t lastHeight) {
  return PeerSyncManager::Instance().SendScreenSize(lastWidth, lastHeight);
}
}  // namespace PeerSync

void HandlePeerReport(RakNet::BitStream& stream) { PeerSyncManager::Instance().OnPeerReport(stream); }
void HandleNetStats(RakNet::BitStream& stream) { PeerSyncManager::Instance().OnNetStats(stream); }
void PeerSyncInit() { PeerSyncManager::Instance().Init(); }
void PeerSyncShutdown() { PeerSyncManager::Instance().Shutdown(); }
bool LivePeerNameOf(int id, uint32_t withinMs, std::string* name) {
  return PeerSyncManager::Instance().LivePeerName(id, withinMs, name);
}

}  // namespace qv::network
