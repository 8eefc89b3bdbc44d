// The asset channel's inbound commands: MANIFEST, XFER_BEGIN, XFER_CHUNK, CANCEL.
#include "assets/asset_codec.h"
#include "assets/asset_http_state.h"
#include "assets/asset_manager.h"
#include "assets/cache_manager.h"
#include "assets/transfer_manager.h"
#include "core/log/log.h"
#include "platform/os_env.h"

namespace qv::assets {

// Rebuilds the catalogue from the server's list, then replies with what is missing. Entries are
// filed under catalogueMutex_, while the reply, the log and the queued checks wait until the lock
// is gone. A payload too short for its count is ignored entirely.
void AssetManager::OnManifest(RakNet::BitStream& bs) {
  ManifestMsg msg = DecodeManifest(bs);
  if (!msg.haveCount) return;
  // The exchange lets just the first manifest to find the flag unset announce the rate, however
  // many follow.
  if (!chunkRateAnnounced_.exchange(true)) SendChunkRate(GetInt("asset_download_limit_kbps", 0));

  std::vector<uint32_t> missing;
  struct Check {
    uint32_t assetId;
    AssetHash hash;
  };
  std::vector<Check> toCheck;
  {
    TrackedLock lock(catalogueMutex_);
    for (const ManifestEntry& e : msg.entries) {
      AssetCatalogEntry* entry = EntryForLocked(e.assetId);
      if (entry == nullptr) continue;
      // The entry is replaced whole, not merged: a url path or a running transfer state from
      // before is dropped. URLs therefore have to arrive after the manifest that names their
      // assets.
      AssetCatalogEntry fresh;
      fresh.meta.assetId = e.assetId;
      fresh.meta.version = e.version;
      fresh.meta.kind = e.kind;
      fresh.meta.sha256 = e.sha256;
      // Catalogue, then cache: the one nesting the asset locks allow.
      fresh.state = deps_.cache->Has(e.sha256) ? AssetState::Cached : AssetState::Missing;
      *entry = std::move(fresh);
      if (entry->state == AssetState::Missing) {
        missing.push_back(e.assetId);
      } else if (!deps_.cache->IsVerified(e.sha256)) {
        toCheck.push_back({e.assetId, e.sha256});
      }
    }
    if (!msg.complete) return;  // the entries before the cut stay; no count, no reply
    ++manifestsReceived_;
    lastManifestTick_ = platform::Os().TickCount();
  }
  SendMissing(missing);
  core::LogF(core::kLogInf, "AssetManager: manifest %u assets, %llu missing", static_cast<unsigned>(msg.count),
             static_cast<unsigned long long>(missing.size()));
  // Files from an earlier run are proved on the worker, off the game thread;
  // one that fails is asked for on its own after this reply.
  for (const Check& c : toCheck) deps_.transfers->QueueCachedCheck(c.assetId, c.hash, 0);
}

// Decides whether a chunk transfer offer is taken. The size, memory and chunk count checks only
// log and return; from the catalogue lookup on, a refusal also sends a CANCEL for the transfer id.
void AssetManager::OnXferBegin(RakNet::BitStream& bs) {
  XferBeginMsg msg;
  if (!DecodeXferBegin(bs, &msg)) return;
  const AssetMeta& meta = msg.meta;
  const uint32_t xfer = msg.transferId;
  if (meta.size == 0 || meta.size > kMaxAssetBytes) {
    core::LogF(core::kLogWrn, "AssetManager: XFER_BEGIN rejected - asset %u is %u B, over the %u MB limit",
               meta.assetId, meta.size, kMaxAssetBytes >> 20);
    return;
  }
  if (!CanAllocate(meta.size)) {
    core::LogF(core::kLogWrn,
               "AssetManager: XFER_BEGIN refused - not enough contiguous address space for asset %u (%u B). Skin "
               "skipped instead of crashing.",
               meta.assetId, meta.size);
    return;
  }
  // The message carries a chunk count but no chunk size, so a count that doesn't fit the size is
  // the sign that the server cuts the file differently.
  const uint32_t expected = ExpectedChunkCount(meta.size);
  if (meta.chunkCount != expected) {
    core::LogF(core::kLogWrn,
               "AssetManager: XFER_BEGIN rejected - chunkCount %u != expected %u (size %u, chunk %u). The server is "
               "using a different chunk size than this client.",
               meta.chunkCount, expected, meta.size, static_cast<unsigned>(kChunkSize));
    return;
  }

  bool cached = false;
  bool hasUrl = false;
  {
    TrackedLock lock(catalogueMutex_);
    AssetCatalogEntry* entry = EntryForLocked(meta.assetId);
    if (entry == nullptr) {
      // Unlocked by hand so that the CANCEL is sent without holding the catalogue.
      lock.unlock();
      SendCancel(xfer);
      return;
    }
    hasUrl = !entry->urlPath.empty();
    // The catalogue may say cached while the file was evicted since: only a
    // file still there turns the offer down.
    if (entry->state == AssetState::Cached && deps_.cache->Has(entry->meta.sha256)) {
      cached = true;
    } else {
      // Only meta and state change here; urlPath survives. The state is claimed before the
      // transfer exists, so each later refusal has to undo it through backToMissing.
      entry->meta = meta;
      entry->state = AssetState::ChunkTransfer;
    }
  }
  if (cached) {
    SendCancel(xfer);
    ReportAssetCached(meta.assetId, xfer);
    core::LogF(core::kLogInf, "AssetManager: refused transfer %u - asset %u is already cached (HTTP got there first)",
               xfer, meta.assetId);
    return;
  }

  // Reverts the claim only if it still stands: should the HTTP worker have marked the asset Cached
  // in the meantime, that result is kept.
  auto backToMissing = [&] {
    TrackedLock lock(catalogueMutex_);
    auto it = catalogue_.find(meta.assetId);
    if (it != catalogue_.end() && it->second.state == AssetState::ChunkTransfer) it->second.state = AssetState::Missing;
  };
  if (hasUrl && IsHttpFetchPending(meta.assetId)) {
    {
      TrackedLock lock(http_->mutex);
      // Remembers that the chunk offer was turned down. RerequestAfterHttpFailure asks the server
      // again only for ids in this set.
      http_->refusedForHttp.insert(meta.assetId);
    }
    backToMissing();
    SendCancel(xfer);
    core::LogF(core::kLogInf,
               "AssetManager: refused transfer %u - asset %u is being fetched over HTTP; not downloading it twice", xfer,
               meta.assetId);
    return;
  }
  if (!hasUrl) {
    bool haveBase;
    {
      TrackedLock lock(http_->mutex);
      haveBase = !http_->baseUrl.empty();
    }
    if (haveBase) {
      core::LogF(core::kLogWrn,
                 "AssetManager: asset %u (%u KB, %u chunks) has NO HTTP url from the server, so it comes over the "
                 "game connection - the server's url list did not cover it",
                 meta.assetId, meta.size / 1024, meta.chunkCount);
    }
  }
  if (deps_.transfers->Begin(xfer, meta)) return;
  backToMissing();
  SendCancel(xfer);
}

// Hands a chunk to its transfer. One that OnChunk doesn't take counts as a stray and is answered
// with a CANCEL now and then, not each time.
void AssetManager::OnXferChunk(RakNet::BitStream& bs) {
  XferChunkMsg msg;
  if (DecodeXferChunk(bs, &msg) != ChunkDecode::kOk) return;
  if (deps_.transfers->OnChunk(msg.transferId, msg.chunkIndex, msg.bytes, msg.length)) return;
  auto it = strayChunkCounts_.find(msg.transferId);
  // With the table full, an id not yet in it gets a CANCEL per stray chunk but no counter, so the
  // table can't grow past strayIdCap.
  if (it == strayChunkCounts_.end() && strayChunkCounts_.size() >= deps_.strayIdCap) {
    SendCancel(msg.transferId);
    return;
  }
  const uint32_t n = ++strayChunkCounts_[msg.transferId];
  // Cancels go out at stray 1, 500, 1000 and so on up to 3000, seven in total; after that the id
  // is ignored silently.
  if (n == 1 || (n % 500 == 0 && n <= 3000)) SendCancel(msg.transferId);
}

void AssetManager::OnCancel(RakNet::BitStream& bs) {
  uint32_t xfer = 0;
  if (!DecodeCancel(bs, &xfer)) return;
  deps_.transfers->Cancel(xfer);
}

}  // namespace qv::assets
