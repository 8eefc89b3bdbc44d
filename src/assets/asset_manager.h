#pragma once
// The client end of the server's custom-art delivery: the catalogue of
// announced assets, the asset channel's handlers, the reports back to the
// server, and the HTTP download route.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assets/apply_request.h"
#include "assets/asset_lock.h"
#include "assets/asset_meta.h"
#include "platform/http/http_get.h"

namespace RakNet {
class BitStream;
}
namespace qv::core {
class Config;
class MemWatch;
}  // namespace qv::core

namespace qv::assets {

namespace rw {
enum class ModelCategory : uint8_t;
}
class ApplyGame;
class AssetSender;
class CacheManager;
class TransferManager;

using HttpFetch = std::function<core::HttpResult(const std::string& url, uint32_t maxBytes, int32_t timeoutMs,
                                                 core::HttpCancel* cancel)>;

// What the manager works with; each defaults to the process-wide instance.
struct AssetManagerDeps {
  AssetSender* sender = nullptr;
  CacheManager* cache = nullptr;
  TransferManager* transfers = nullptr;
  const core::Config* config = nullptr;
  core::MemWatch* memWatch = nullptr;  // null: MemWatch::CanAllocate
  HttpFetch fetch;                      // empty: core::HttpGet
  // Stray transfer ids whose chunks are counted; further ids are always answered.
  uint32_t strayIdCap = 1024;
  // Ids the catalogue holds at most; a manifest's 16-bit count cannot bound
  // what many manifests add up to.
  uint32_t catalogueCap = 65536;
  // How long shutdown waits for the HTTP worker after cancelling its fetch.
  uint32_t httpStopBoundMs = 2000;
  ApplyGame* game = nullptr;  // null: the game itself
};

class AssetManager {
 public:
  static AssetManager& Instance();
  explicit AssetManager(AssetManagerDeps deps = {});
  ~AssetManager();
  AssetManager(const AssetManager&) = delete;
  AssetManager& operator=(const AssetManager&) = delete;

  void Init(std::string_view cacheFolder);
  void Shutdown();
  // The per-frame step; chunk transfers that went silent are given up here.
  void OnGameProcess();
  bool IsInitialised() const { return initialised_.load(); }

  // ---- asset channel handlers (stream positioned after the command byte)
  void OnManifest(RakNet::BitStream& bs);
  void OnXferBegin(RakNet::BitStream& bs);
  void OnXferChunk(RakNet::BitStream& bs);
  void OnCancel(RakNet::BitStream& bs);
  void OnXferUrl(RakNet::BitStream& bs);

  // ---- observers of SA:MP's creation messages (RPC 32 and 44): the model id
  // is rewritten in place to the entity's bound clone, so a per-instance
  // model survives stream-in; the message then goes on to samp.dll.
  void OnWorldPlayerAdd(RakNet::BitStream& bs);
  void OnCreateObject(RakNet::BitStream& bs);

  // ---- queries and reports
  std::string GetCachedPath(uint32_t assetId);
  AssetDownloadStats GetDownloadStats();
  bool SendChunkRate(int kbps);
  void ReportAssetCached(uint32_t assetId, uint32_t transferId);
  void OnTransferComplete(uint32_t transferId, const AssetMeta& meta, bool ok);
  bool SendApplyResult(uint8_t mode, uint32_t target, uint8_t ok, uint32_t model, uint8_t extra);
  void LogHttpCoverage();
  // The entry's state, for the overlay and tests; false when the id is unknown.
  bool GetEntry(uint32_t assetId, AssetCatalogEntry* out);

  // ---- apply pipeline (game thread)
  void OnApply(RakNet::BitStream& bs);
  bool CheckApplyHeadroom(const ApplyRequest& request);
  void ApplyGlobal(const ApplyRequest& request);
  void ReplaceGlobalModel(const ApplyRequest& request, rw::ModelCategory category);
  void ApplyVehicleInstance(const ApplyRequest& request);
  // Object, skin and weapon instances; answers failure until they are built.
  void ApplyEntityInstance(const ApplyRequest& request);
  void CheckWeaponSkins();
  void RunApplyNow(const ApplyRequest& request);
  void FlushPlayerSkinApplies(uint16_t playerId);
  void OnModelRequested(int32_t model);
  // The RequestModel detour's question: act on this call at all?
  bool WantsModelRequests() const;
  void SettlePass();
  void RetryDeferredReskins();
  int32_t ParentOfClone(int32_t clone) const;
  bool IsModelInUse(int32_t model);
  void OnWorldVehicleAdd(RakNet::BitStream& bs);

  // Tables shared with the per-instance clones.
  std::unordered_map<std::string, int32_t>& ArtKeyClones() { return artKeyClones_; }
  std::unordered_map<int32_t, std::string>& CloneArtPaths() { return cloneArtPaths_; }
  const std::unordered_map<uint16_t, int32_t>& VehicleBindings() const { return vehicleBindings_; }
  const std::vector<DeferredReskin>& DeferredReskins() const { return deferredReskins_; }
  const std::vector<SettleEntry>& SettleList() const { return settleList_; }
  size_t QueuedApplies();
  size_t ParkedApplies() const { return parked_.size(); }
  bool Applying() const { return applying_.load(); }

  // ---- HTTP route
  size_t EnqueueHttpFetches(const std::vector<AssetMeta>& metas);
  bool IsHttpFetchPending(uint32_t assetId);
  void RerequestAfterHttpFailure(uint32_t assetId);
  HttpFetchProgress GetHttpProgress();
  bool HttpWorkerRunning() const { return httpWorkerAlive_.load(); }

 private:
  struct HttpState;

  bool Send(const std::vector<uint8_t>& payload);
  bool SendCancel(uint32_t transferId);
  bool SendMissing(const std::vector<uint32_t>& ids);
  bool CanAllocate(uint64_t bytes);
  int GetInt(std::string_view key, int def) const;
  bool GetBool(std::string_view key, bool def) const;
  // The entry for `assetId`, inserted when absent and the catalogue has room;
  // null when full. Catalogue mutex held.
  AssetCatalogEntry* EntryForLocked(uint32_t assetId);
  // A cached file failed its check: the asset is missing again and asked for.
  void OnCachedFileBad(uint32_t assetId);
  void StopHttpWorker();
  void HttpWorker();
  void HttpFetchOne(const AssetMeta& meta, const std::string& base);

  AssetManagerDeps deps_;

  TrackedMutex catalogueMutex_{kLockCatalogue};
  std::unordered_map<uint32_t, AssetCatalogEntry> catalogue_;
  uint32_t manifestsReceived_ = 0;
  uint32_t lastManifestTick_ = 0;
  std::unordered_set<uint32_t> reportedCached_;
  std::unordered_set<uint32_t> reportPending_;

  std::unordered_map<uint32_t, uint32_t> strayChunkCounts_;  // game thread only
  std::atomic<bool> initialised_{false};
  std::atomic<bool> chunkRateAnnounced_{false};
  uint32_t urlMessageCount_ = 0;  // game thread only

  // ---- apply pipeline
  void AnswerFailure(const ApplyRequest& r) { SendApplyResult(r.mode, r.target, 0, 0, 0); }
  void RunRequest(const ApplyRequest& r);
  void QueueApply(ApplyRequest r);
  void RetryLater(ApplyRequest r);
  void LogPerfAsset(const char* label, double ms, int id);
  void LogPerfApply(const char* label, int model, double loadMs, double artMs, const ApplyRequest& r);
  void BindClone(uint16_t vehicleId, int32_t clone);
  void UnbindVehicle(uint16_t vehicleId);
  void EraseArtKeysOf(int32_t clone);
  int CloneRefs(int32_t clone) const;
  void NoteOrphan(int32_t clone);
  bool ReleaseOrphans();
  void RevertToParent(uint32_t vehicle, int32_t clone);
  void AddDeferred(uint16_t vehicleId, int32_t model);
  double NowMs();

  ApplyGame* game_;
  TrackedMutex applyMutex_{kLockApplyQueue};
  std::vector<ApplyRequest> applyQueue_;
  std::unordered_map<int32_t, ApplyRequest> parked_;
  std::unordered_map<uint16_t, int32_t> vehicleBindings_;
  std::vector<SettleEntry> settleList_;
  std::vector<DeferredReskin> deferredReskins_;
  std::unordered_map<uint16_t, RecentRebuild> recentRebuilds_;
  std::unordered_map<std::string, int32_t> artKeyClones_;
  std::unordered_map<int32_t, std::string> cloneArtPaths_;
  std::vector<int32_t> orphanClones_;  // reference count 0, released once no vehicle wears them
  std::atomic<bool> applying_{false};
  std::atomic<bool> requestModelHookArmed_{false};
  bool requestModelHookInstalled_ = false;
  bool requestModelHookFailed_ = false;
  std::atomic<uint32_t> gameThreadId_{0};
  int deferredFrames_ = 0;
  uint32_t nextReclaimTick_ = 0;
  uint32_t lastPerfLogTick_ = 0;
  bool perfLogged_ = false;
  bool f5Warned_ = false;

  std::unique_ptr<HttpState> http_;
  std::atomic<bool> httpWorkerAlive_{false};
};

// Whether a vehicle may be re-skinned in place while occupied (reskin_occupied),
// stored at start for the vehicle refresh.
bool ReskinOccupied();
void SetReskinOccupied(bool enabled);

}  // namespace qv::assets
