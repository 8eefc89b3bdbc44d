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
#include "assets/instance_game.h"
#include "platform/http/http_get.h"
#include "platform/rate_limit.h"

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

// The setting that lets downloads reach loopback, link-local and private
// addresses when turned off (on by default).
inline constexpr char kHttpBlockLocalSetting[] = "asset_http_block_local";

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
  InstanceGame* instanceGame = nullptr;  // null: the game itself
  // Per-instance clones (object, skin, weapon art) at most; server-chosen art
  // must not exhaust the game's model and TXD slots.
  uint32_t instanceCloneCap = 1024;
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
  // Back to what a manager made with the same deps holds (shut down first,
  // HTTP worker stopped), keeping its tables' storage: a fuzz target's
  // per-input start, where building one anew was a fifth of every input.
  // Hooks it placed through its games stay theirs: it asks for them again.
  void Reset();
  // Whether every table, flag, counter and limiter, and the HTTP route's
  // state, equals `other`'s (the deps and games are not compared).
  bool SameStateAs(const AssetManager& other) const;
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
  // RPC 153: the skin becomes the bound clone, or the message is withheld
  // when the ped already wears it (SA:MP would rebuild the whole ped).
  void OnSetPlayerSkin(RakNet::BitStream& bs);

  // ---- per-instance clones (game thread)
  using IdBindings = std::unordered_map<uint16_t, int32_t>;
  // The entity's clone when its art is there (rebuilt if the game dropped
  // it), else 0; clones in `outfitSet` are taken as they are.
  int32_t LookupBoundClone(const IdBindings& bindings, const std::unordered_map<int32_t, std::string>& artPaths,
                           uint16_t entityId, const std::unordered_set<int32_t>* outfitSet);
  // The lookup the RPC 32/44 rewrites use: skin (with outfits) or object.
  int32_t LookupSkinClone(uint16_t playerId);
  int32_t LookupObjectClone(uint16_t objectId);
  // The clothes code's outfit clone for a player; false when an APPLY skin wins.
  bool BindOutfitClone(uint16_t playerId, int32_t clone);
  void UnbindOutfitClone(uint16_t playerId);
  // The player's outfit clone was rebuilt: the next SetPlayerSkin passes.
  void MarkOutfitRedressed(uint16_t playerId);
  const IdBindings& SkinBindings() const { return skinBindings_; }
  const IdBindings& ObjectBindings() const { return objectBindings_; }
  const std::unordered_map<uint32_t, int32_t>& WeaponBindings() const { return weaponBindings_; }
  const std::vector<uint32_t>& ClearedWeaponKeys() const { return clearedWeaponKeys_; }
  const std::unordered_set<int32_t>& OutfitClones() const { return outfitClones_; }
  bool InSkinPassOnce(uint16_t playerId) const { return skinPassOnce_.count(playerId) != 0; }
  size_t InstanceCloneCount() const { return instanceClones_.size(); }

  // ---- per-player weapon skins (game thread)
  void InstallWeaponHooks();
  int32_t ResolveWeaponModel(uint32_t ped, int32_t model);
  int32_t FindPedOwner(uint32_t ped);
  uint32_t FindPlayerPed(uint16_t playerId);
  void ResyncWeaponInHand(uint16_t playerId, int32_t weaponModel);
  size_t PedOwnerCacheSize() const { return pedOwners_.size(); }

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
  // The catalogue's entry count and how many of them `isCached` accepts by
  // state byte; only the catalogue mutex is taken, briefly.
  void CountCatalogue(bool (*isCached)(uint8_t state), size_t* known, size_t* cached);

  // ---- apply pipeline (game thread)
  void OnApply(RakNet::BitStream& bs);
  bool CheckApplyHeadroom(const ApplyRequest& request);
  void ApplyGlobal(const ApplyRequest& request);
  void ReplaceGlobalModel(const ApplyRequest& request, rw::ModelCategory category);
  void ApplyVehicleInstance(const ApplyRequest& request);
  // Object, skin and weapon instances (asset_instances.cpp).
  void ApplyEntityInstance(const ApplyRequest& request);
  void CheckWeaponSkins();
  void RunApplyNow(const ApplyRequest& request);
  void FlushPlayerSkinApplies(uint16_t playerId);
  void OnModelRequested(int32_t model);
  // The parked request for `model`, taken out of the park (false: none).
  bool TakeParked(int32_t model, ApplyRequest* out);
  void RunTakenRequest(ApplyRequest& request, int32_t model);
  // The RequestModel detour's own work: runs in the game's call, so a fault in
  // it is caught and the work skipped instead of taking the game down.
  void OnModelRequestedGuarded(int32_t model);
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
  bool HttpWorkerRunning() const;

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
  // The worker holds the state it shares with the manager, so a worker left
  // behind by a stop may outlive the manager; once stopped it touches nothing else.
  void HttpWorker(const std::shared_ptr<HttpState>& state);
  void HttpFetchOne(HttpState& h, const AssetMeta& meta, const std::string& base);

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
  void RetryModelLoad(const ApplyRequest& r, int model);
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

  // ---- per-instance clones
  struct PedOwner {
    int32_t player;
    uint32_t tick;
    bool byPosition;
  };
  struct ParentArt {
    uint32_t object;
    int32_t txd;
  };
  struct WeaponRetryRecord {
    uint32_t ped;
    int32_t expected;
    uint8_t attempts;
    uint32_t retryAfter;
  };
  void BindInstance(const ApplyRequest& r, int32_t clone);
  void ClearInstance(const ApplyRequest& r);
  int32_t BuildInstanceClone(const ApplyRequest& r, const char* label);
  void SetSkinBinding(uint16_t playerId, int32_t clone);
  void DropSkinBinding(uint16_t playerId);
  void ForgetUnboundPedClone(int32_t clone);
  void ForgetUnboundEntityClone(int32_t clone);
  bool PedWearsModel(uint32_t ped, int32_t model);
  bool WeaponGateLets(uint32_t key, uint8_t code);
  int32_t MatchByPosition(uint32_t ped);

  InstanceGame* instanceGame_;
  IdBindings skinBindings_, objectBindings_, outfitBindings_;
  std::unordered_map<uint32_t, int32_t> weaponBindings_;
  std::vector<uint32_t> clearedWeaponKeys_;
  std::unordered_map<int32_t, int32_t> cloneParentSkin_;
  std::unordered_set<int32_t> outfitClones_;
  std::unordered_set<uint16_t> skinPassOnce_;
  std::unordered_set<int32_t> instanceClones_;  // counted against the cap
  std::unordered_set<int32_t> pedInstanceClones_;  // released once no ped wears them
  // Object and weapon clones: released once no object or weapon in hand is made from them.
  std::unordered_set<int32_t> entityInstanceClones_;
  platform::IntervalLimiter repeatLogged_[3]{platform::IntervalLimiter(30000), platform::IntervalLimiter(30000),
                                             platform::IntervalLimiter(30000)};
  platform::IntervalLimiter wearingLogged_{30000};
  platform::IntervalLimiter capLogged_{10000};
  platform::IntervalLimiter badEntityLogged_{10000};
  bool weaponAddHooked_ = false;
  std::unordered_map<uint32_t, PedOwner> pedOwners_;
  uint32_t seenLocalIdChanges_ = 0;
  uint32_t positionMatches_ = 0;
  std::unordered_map<int32_t, ParentArt> parentArt_;
  std::unordered_map<uint32_t, WeaponRetryRecord> weaponRetry_;
  std::unordered_map<uint32_t, uint8_t> weaponLogGate_;
  uint32_t addOwnCalls_ = 0, addOtherCalls_ = 0, addLines_ = 0;
  uint32_t lastWeaponCheck_ = 0;
  bool weaponChecked_ = false;

  std::shared_ptr<HttpState> http_;
};

// Whether a vehicle may be re-skinned in place while occupied (reskin_occupied),
// stored at start for the vehicle refresh.
bool ReskinOccupied();
void SetReskinOccupied(bool enabled);

}  // namespace qv::assets
