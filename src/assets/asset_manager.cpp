/*
 * Holds the asset catalogue together: it starts the cache and the transfers, answers lookups for
 * cached files and tells the server how each transfer ended. Transfers call back into
 * OnTransferComplete and OnCachedFileBad, which update the entry's state under the catalogue lock
 * and send only after releasing it. Init must run before Shutdown has any effect, and both do
 * nothing when repeated. Collaborators come in through the deps, with production ones filling the
 * gaps.
 */
#include "assets/asset_manager.h"

#include "assets/apply_game.h"
#include "assets/asset_codec.h"
#include "assets/asset_http_state.h"
#include "assets/asset_sender.h"
#include "assets/cache_manager.h"
#include "assets/transfer_manager.h"
#include "core/settings/config.h"
#include "core/log/log.h"
#include "core/memwatch/mem_watch.h"
#include "platform/os_env.h"
#include "platform/rate_limit.h"

namespace qv::assets {

namespace {

// A lone flag that guards no other data, so relaxed access is enough. It reads true until Init
// applies the setting.
std::atomic<bool> gReskinOccupied{true};
platform::RateLimiter gCatalogueFullLog(5, 1000);

}  // namespace

bool ReskinOccupied() { return gReskinOccupied.load(std::memory_order_relaxed); }
void SetReskinOccupied(bool enabled) { gReskinOccupied.store(enabled, std::memory_order_relaxed); }

AssetManager& AssetManager::Instance() {
  static AssetManager manager;
  return manager;
}

// Each dependency left null is replaced by its production instance, so a caller can swap in just
// the ones it needs.
AssetManager::AssetManager(AssetManagerDeps deps)
    : deps_(std::move(deps)),
      game_(deps_.game != nullptr ? deps_.game : &ProductionApplyGame()),
      instanceGame_(deps_.instanceGame != nullptr ? deps_.instanceGame : &ProductionInstanceGame()),
      http_(std::make_shared<HttpState>()) {
  if (deps_.sender == nullptr) deps_.sender = &RpcAssetSender();
  if (deps_.cache == nullptr) deps_.cache = &CacheManager::Instance();
  if (deps_.transfers == nullptr) deps_.transfers = &TransferManager::Instance();
  if (deps_.config == nullptr) deps_.config = &core::Config::Instance();
  // This must follow the config default above, because the lambda copies that pointer. The setting
  // is read on every fetch, so a change applies from the next download on.
  if (!deps_.fetch) {
    // A server names the download host: by default it may not point the
    // player's machine at the player's own network.
    deps_.fetch = [config = deps_.config](const std::string& url, uint32_t maxBytes, int32_t timeoutMs,
                                          core::HttpCancel* cancel) {
      return core::HttpGet(url, maxBytes, timeoutMs, cancel, config->GetBool(kHttpBlockLocalSetting, true));
    };
  }
}

// The HTTP state owns a std::thread, and destroying one that is still joinable terminates the
// process, so the worker is stopped first.
AssetManager::~AssetManager() { StopHttpWorker(); }

int AssetManager::GetInt(std::string_view key, int def) const { return deps_.config->GetInt(key, def); }
bool AssetManager::GetBool(std::string_view key, bool def) const { return deps_.config->GetBool(key, def); }

bool AssetManager::CanAllocate(uint64_t bytes) {
  return deps_.memWatch != nullptr ? deps_.memWatch->Allows(bytes) : core::MemWatch::CanAllocate(bytes);
}

bool AssetManager::Send(const std::vector<uint8_t>& payload) { return SendAssetMessage(*deps_.sender, payload); }
bool AssetManager::SendCancel(uint32_t transferId) { return Send(EncodeCancel(transferId)); }
bool AssetManager::SendMissing(const std::vector<uint32_t>& ids) { return Send(EncodeMissing(ids)); }

void AssetManager::Init(std::string_view cacheFolder) {
  if (initialised_) return;
  CacheManager& cache = *deps_.cache;
  cache.Init(cacheFolder);
  const int mb = GetInt("asset_cache_max_mb", 2048);
  // Widened to 64 bits before the shift: 2048 MB becomes 2147483648 bytes, which no longer fits a
  // signed 32-bit int. Zero and negative settings both pass 0.
  cache.SetLimit(mb > 0 ? static_cast<uint64_t>(mb) << 20 : 0);
  {
    // EnforceLimit is called with the cache mutex already held. The scope releases it before the
    // transfers start.
    TrackedLock lock(cache.Mutex());
    cache.EnforceLimit();
  }
  // Both callbacks capture this, so the manager has to outlive the running transfers; Shutdown
  // stops them.
  deps_.transfers->Start([this](uint32_t id, const AssetMeta& meta, bool ok) { OnTransferComplete(id, meta, ok); },
                         [this](uint32_t assetId) { OnCachedFileBad(assetId); });
  const bool reskin = GetBool("reskin_occupied", true);
  SetReskinOccupied(reskin);
  core::LogF(core::kLogInf, "%s",
             reskin ? "RenderWare: re-skinning occupied vehicles is ENABLED"
                    : "RenderWare: re-skinning occupied vehicles is DISABLED - skins applied while driving will only "
                      "appear after everyone leaves the vehicle");
  initialised_ = true;
  core::LogF(core::kLogInf, "AssetManager: ready");
}

// The HTTP worker and the transfers are stopped before the catalogue lock is taken, because the
// transfer callbacks need that same lock. Waiting for them while holding it could deadlock.
void AssetManager::Shutdown() {
  if (!initialised_) return;
  StopHttpWorker();
  deps_.transfers->Stop();
  requestModelHookArmed_ = false;
  parked_.clear();
  TrackedLock lock(catalogueMutex_);
  catalogue_.clear();
  initialised_ = false;
}


// The caller must hold catalogueMutex_ and use the pointer only under it. An unknown id gets a
// fresh entry; at the cap the result is null, while ids already present are still found.
AssetCatalogEntry* AssetManager::EntryForLocked(uint32_t assetId) {
  auto it = catalogue_.find(assetId);
  if (it != catalogue_.end()) return &it->second;
  if (catalogue_.size() >= deps_.catalogueCap) {
    if (gCatalogueFullLog.ShouldLog()) {
      core::LogF(core::kLogWrn, "AssetManager: catalogue full (%u ids) - asset %u dropped", deps_.catalogueCap,
                 assetId);
    }
    return nullptr;
  }
  return &catalogue_[assetId];
}

bool AssetManager::GetEntry(uint32_t assetId, AssetCatalogEntry* out) {
  TrackedLock lock(catalogueMutex_);
  auto it = catalogue_.find(assetId);
  if (it == catalogue_.end()) return false;
  *out = it->second;
  return true;
}

// The predicate runs under the catalogue lock, so it may take the cache lock but no other asset
// lock.
void AssetManager::CountCatalogue(bool (*isCached)(uint8_t state), size_t* known, size_t* cached) {
  TrackedLock lock(catalogueMutex_);
  size_t hits = 0;
  for (const auto& [id, entry] : catalogue_) hits += isCached(static_cast<uint8_t>(entry.state)) ? 1 : 0;
  *known = catalogue_.size();
  *cached = hits;
}

std::string AssetManager::GetCachedPath(uint32_t assetId) {
  AssetHash hash;
  uint32_t size = 0;
  {
    TrackedLock lock(catalogueMutex_);
    auto it = catalogue_.find(assetId);
    if (it == catalogue_.end() || it->second.state != AssetState::Cached) return std::string();
    // Hash and size are copied out so the catalogue lock is free before the cache is asked.
    // OnCachedFileBad below takes that lock itself and would deadlock if it were still held.
    hash = it->second.meta.sha256;
    size = it->second.meta.size;
  }
  // Called on the game thread: a file not proven yet counts as missing; the
  // manifest that found it queued its proof on the transfer worker.
  std::string path;
  const CacheUse use = deps_.cache->UseIfProven(hash, size, &path);
  if (use == CacheUse::kHit) return path;
  if (use == CacheUse::kCorrupt) OnCachedFileBad(assetId);
  return std::string();
}

// The entry goes back to Missing first, then the request is sent outside the lock. An id that is
// no longer in the catalogue is not asked for.
void AssetManager::OnCachedFileBad(uint32_t assetId) {
  {
    TrackedLock lock(catalogueMutex_);
    auto it = catalogue_.find(assetId);
    if (it == catalogue_.end()) return;
    it->second.state = AssetState::Missing;
  }
  core::LogF(core::kLogWrn, "AssetManager: cached file of asset %u failed its check - asking the server again",
             assetId);
  SendMissing({assetId});
}

AssetDownloadStats AssetManager::GetDownloadStats() {
  TrackedLock lock(catalogueMutex_);
  AssetDownloadStats s;
  s.manifestsReceived = manifestsReceived_;
  s.lastManifestTick = lastManifestTick_;
  for (const auto& [id, e] : catalogue_) {
    if (e.state != AssetState::Cached) ++s.entriesNotCached;
  }
  return s;
}

// A rate of 0 on the wire asks for no limit. The return value tells whether the message was
// accepted for sending.
bool AssetManager::SendChunkRate(int kbps) {
  const uint16_t value = RateFromSetting(kbps);
  const bool sent = Send(EncodeRate(value));
  if (value == 0) {
    core::LogF(core::kLogInf, "AssetManager: asked the server for an unlimited chunk rate");
  } else {
    core::LogF(core::kLogInf, "AssetManager: asked the server to send chunks at most %u KB/s (the server may ignore this)",
               value);
  }
  return sent;
}

// Works in three steps: claim the asset under the lock, send without it, then settle the outcome
// under it again. The pending set keeps two threads from reporting the same asset while the lock
// is released.
void AssetManager::ReportAssetCached(uint32_t assetId, uint32_t transferId) {
  {
    TrackedLock lock(catalogueMutex_);
    // Pending: another thread is sending this report right now.
    if (reportedCached_.count(assetId) != 0 || !reportPending_.insert(assetId).second) return;
  }
  // With no transfer behind the report, the asset id stands in: asset 12 with transfer 0 is
  // reported as 12.
  const bool accepted = Send(EncodeTransferResult(transferId != 0 ? transferId : assetId, true));
  TrackedLock lock(catalogueMutex_);
  reportPending_.erase(assetId);
  // Only a report that left counts: a refused one is sent again next time.
  if (accepted) reportedCached_.insert(assetId);
}

// The state changes before the server hears of the result. An asset missing from the catalogue is
// still reported. Successes go through the once-only report, failures are sent each time.
void AssetManager::OnTransferComplete(uint32_t transferId, const AssetMeta& meta, bool ok) {
  {
    TrackedLock lock(catalogueMutex_);
    auto it = catalogue_.find(meta.assetId);
    if (it != catalogue_.end()) it->second.state = ok ? AssetState::Cached : AssetState::Failed;
  }
  if (ok) {
    ReportAssetCached(meta.assetId, transferId);
  } else {
    Send(EncodeTransferResult(transferId, false));
  }
}

bool AssetManager::SendApplyResult(uint8_t mode, uint32_t target, uint8_t ok, uint32_t model, uint8_t extra) {
  return SendAssetMessage(*deps_.sender, ApplyResultMessage(mode, target, ok, model, extra));
}

void AssetManager::LogHttpCoverage() {
  // The counts walk the whole catalogue under its lock: only for a line the log takes.
  if (!core::Log::Instance().Takes(core::kLogInf)) return;
  uint32_t total = 0, cached = 0, withUrl = 0, withoutUrl = 0;
  {
    // Cached is tested first, so a cached asset without a url does not count as a gap. With 10
    // entries, 6 cached and 3 of the rest with a url, withoutUrl is 1 and the warning appears.
    TrackedLock lock(catalogueMutex_);
    for (const auto& [id, e] : catalogue_) {
      ++total;
      if (e.state == AssetState::Cached) {
        ++cached;
      } else if (!e.urlPath.empty()) {
        ++withUrl;
      } else {
        ++withoutUrl;
      }
    }
  }
  core::LogF(core::kLogInf,
             "AssetManager: HTTP coverage - %u assets in the manifests, %u cached, %u still needed WITH a url, %u "
             "still needed WITHOUT one",
             total, cached, withUrl, withoutUrl);
  if (withoutUrl != 0) {
    core::LogF(core::kLogWrn,
               "AssetManager: %u asset(s) have NO http url and can only come as 400-byte chunks over the game "
               "connection. The server sent url entries for only part of what it announced - check that it answers "
               "EVERY manifest ack, not just the first.",
               withoutUrl);
  }
}

}  // namespace qv::assets
