/*
 * Gives the HUD widgets one table of function pointers through which they read transfers, updates,
 * peers and player ids. The live row forwards each call to the owning singleton or reader when it
 * is called, and a bound row replaces it as a whole, with no mixing of entries.
 */
#include "overlay/hud/widget_sources.h"

#include <atomic>

#include "assets/asset_manager.h"
#include "assets/transfer_manager.h"
#include "core/updater/update_checker.h"
#include "samp/pools/samp_pool.h"
#include "samp/samp_readers.h"

namespace qv::overlay {
namespace {

std::vector<assets::TransferProgress> LiveTransfers() { return assets::TransferManager::Instance().Snapshot(); }
assets::HttpFetchProgress LiveHttpProgress() { return assets::AssetManager::Instance().GetHttpProgress(); }
bool LiveUpdateAvailable() { return core::UpdateChecker::Instance().AvailableMirror(); }
std::string LiveLatestVersion() { return core::UpdateChecker::Instance().GetStatus().latestVersion; }
int LiveCopyPeers(network::PeerRecord* records, uint16_t* ids) {
  return network::PeerSyncManager::Instance().CopyLivePeers(records, ids);
}
uint16_t LiveLocalPlayerId() { return kx::sdk::GetLocalPlayerId(); }
uint32_t LiveRemotePed(uint16_t playerId) { return network::SampPool::Instance().GetRemotePlayerPed(playerId); }

constexpr HudWidgetSources kLiveSources{&LiveTransfers, &LiveHttpProgress, &LiveUpdateAvailable, &LiveLatestVersion,
                                        &LiveCopyPeers, &LiveLocalPlayerId, &LiveRemotePed};
// Holds only the pointer, so a bound row must outlive its binding and any reference a caller still
// uses.
std::atomic<const HudWidgetSources*> g_boundSources{nullptr};

}  // namespace

const HudWidgetSources& CurrentHudWidgetSources() {
  const HudWidgetSources* s = g_boundSources.load(std::memory_order_acquire);
  return s ? *s : kLiveSources;
}

// Returns nullptr when the live row was in use, so passing the result back in restores the earlier
// state.
const HudWidgetSources* BindHudWidgetSources(const HudWidgetSources* sources) {
  return g_boundSources.exchange(sources, std::memory_order_acq_rel);
}

}  // namespace qv::overlay
