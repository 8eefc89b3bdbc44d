// A manager put back to its starting state in place, and the comparison that
// proves it (a reset manager against one made anew).
#include "assets/asset_http_state.h"
#include "assets/asset_manager.h"

namespace qv::assets {

// Shutdown runs first, while the tables still hold their entries, and the HTTP worker is stopped
// before its state is touched. initialised_ is not assigned here, so a match with a fresh manager
// relies on Shutdown having cleared it. A new member needs a line both here and in SameStateAs, or
// its leftover value goes unnoticed.
void AssetManager::Reset() {
  Shutdown();
  StopHttpWorker();
  // Either sign is enough to give the state up: a thread not yet joined, or one still marked
  // alive. The old state is freed only when its last holder lets go of the shared pointer.
  if (http_->worker.joinable() || http_->alive.load()) {
    // A worker left behind by a stop still holds the old state: never share it.
    http_ = std::make_shared<HttpState>();
  } else {
    // On this branch no thread is left to join and alive is false, so neither is assigned below
    // and the state object can be reused in place.
    HttpState& h = *http_;
    h.baseUrl.clear();
    h.queue.clear();
    h.queuedIds.clear();
    h.refusedForHttp.clear();
    h.coverageLogged = false;
    h.currentPath.clear();
    h.currentAssetId = 0;
    h.cancel.reset();
    h.inFlight = 0;
    h.completed = 0;
    h.handled = 0;
    h.running = false;
    // The idle value is true, unlike the flags above, because no worker runs at this point.
    h.exited = true;
  }
  // The member tables from here on are cleared without taking a mutex, so no other thread may use
  // the manager during the call.
  catalogue_.clear();
  manifestsReceived_ = 0;
  lastManifestTick_ = 0;
  reportedCached_.clear();
  reportPending_.clear();
  strayChunkCounts_.clear();
  chunkRateAnnounced_ = false;
  urlMessageCount_ = 0;

  applyQueue_.clear();
  parked_.clear();
  vehicleBindings_.clear();
  settleList_.clear();
  deferredReskins_.clear();
  recentRebuilds_.clear();
  artKeyClones_.clear();
  cloneArtPaths_.clear();
  orphanClones_.clear();
  applying_ = false;
  requestModelHookArmed_ = false;
  requestModelHookInstalled_ = false;
  requestModelHookFailed_ = false;
  gameThreadId_ = 0;
  deferredFrames_ = 0;
  nextReclaimTick_ = 0;
  lastPerfLogTick_ = 0;
  perfLogged_ = false;
  f5Warned_ = false;

  // Only the manager's records of bindings and clones go here; these clears make no call into the
  // game.
  skinBindings_.clear();
  objectBindings_.clear();
  outfitBindings_.clear();
  weaponBindings_.clear();
  clearedWeaponKeys_.clear();
  cloneParentSkin_.clear();
  outfitClones_.clear();
  skinPassOnce_.clear();
  instanceClones_.clear();
  pedInstanceClones_.clear();
  entityInstanceClones_.clear();
  // A limiter carries its own timing state, which clearing the tables does not touch, and
  // SameStateAs compares it as well.
  for (platform::IntervalLimiter& l : repeatLogged_) l.Reset();
  wearingLogged_.Reset();
  capLogged_.Reset();
  badEntityLogged_.Reset();
  weaponAddHooked_ = false;
  pedOwners_.clear();
  seenLocalIdChanges_ = 0;
  positionMatches_ = 0;
  parentArt_.clear();
  weaponRetry_.clear();
  weaponLogGate_.clear();
  addOwnCalls_ = addOtherCalls_ = addLines_ = 0;
  lastWeaponCheck_ = 0;
  weaponChecked_ = false;
}

// Sizes are compared first, then limiters, then single values, and the first difference found in
// the arrays decides. Equal sizes do not mean equal contents: one catalogue entry for id 5 matches
// one for id 9. The answer is therefore conclusive for tables only when one side's are empty.
bool AssetManager::SameStateAs(const AssetManager& o) const {
  // Tables by size: a fresh manager's are empty, so a reset one must be too.
  const size_t mine[] = {catalogue_.size(), reportedCached_.size(), reportPending_.size(), strayChunkCounts_.size(),
                         applyQueue_.size(), parked_.size(), vehicleBindings_.size(), settleList_.size(),
                         deferredReskins_.size(), recentRebuilds_.size(), artKeyClones_.size(),
                         cloneArtPaths_.size(), orphanClones_.size(), skinBindings_.size(), objectBindings_.size(),
                         outfitBindings_.size(), weaponBindings_.size(), clearedWeaponKeys_.size(),
                         cloneParentSkin_.size(), outfitClones_.size(), skinPassOnce_.size(), instanceClones_.size(),
                         pedInstanceClones_.size(), entityInstanceClones_.size(), pedOwners_.size(),
                         parentArt_.size(), weaponRetry_.size(), weaponLogGate_.size()};
  // The order must follow the list above, since entries are compared by index.
  const size_t theirs[] = {o.catalogue_.size(), o.reportedCached_.size(), o.reportPending_.size(),
                           o.strayChunkCounts_.size(), o.applyQueue_.size(), o.parked_.size(),
                           o.vehicleBindings_.size(), o.settleList_.size(), o.deferredReskins_.size(),
                           o.recentRebuilds_.size(), o.artKeyClones_.size(), o.cloneArtPaths_.size(),
                           o.orphanClones_.size(), o.skinBindings_.size(), o.objectBindings_.size(),
                           o.outfitBindings_.size(), o.weaponBindings_.size(), o.clearedWeaponKeys_.size(),
                           o.cloneParentSkin_.size(), o.outfitClones_.size(), o.skinPassOnce_.size(),
                           o.instanceClones_.size(), o.pedInstanceClones_.size(), o.entityInstanceClones_.size(),
                           o.pedOwners_.size(), o.parentArt_.size(), o.weaponRetry_.size(), o.weaponLogGate_.size()};
  // Catches a table added to one list only; a table left out of both, or two swapped in one, still
  // compiles.
  static_assert(sizeof mine == sizeof theirs);
  for (size_t i = 0; i < sizeof mine / sizeof mine[0]; ++i)
    if (mine[i] != theirs[i]) return false;
  for (int i = 0; i < 3; ++i)
    if (!(repeatLogged_[i] == o.repeatLogged_[i])) return false;
  // Both managers must hold an HTTP state here. Reset keeps that true, as it either reuses the
  // object or makes a new one.
  const HttpState& h = *http_;
  const HttpState& g = *o.http_;
  // Atomics are loaded one at a time, so the result is a consistent picture only while both
  // managers are idle. The HTTP queue and id sets count by size, the base URL and current path by
  // content. The cancel handle counts only as present or absent, as two managers would hold
  // different objects.
  return manifestsReceived_ == o.manifestsReceived_ && lastManifestTick_ == o.lastManifestTick_ &&
         initialised_.load() == o.initialised_.load() && chunkRateAnnounced_.load() == o.chunkRateAnnounced_.load() &&
         urlMessageCount_ == o.urlMessageCount_ && applying_.load() == o.applying_.load() &&
         requestModelHookArmed_.load() == o.requestModelHookArmed_.load() &&
         requestModelHookInstalled_ == o.requestModelHookInstalled_ &&
         requestModelHookFailed_ == o.requestModelHookFailed_ && gameThreadId_.load() == o.gameThreadId_.load() &&
         deferredFrames_ == o.deferredFrames_ && nextReclaimTick_ == o.nextReclaimTick_ &&
         lastPerfLogTick_ == o.lastPerfLogTick_ && perfLogged_ == o.perfLogged_ && f5Warned_ == o.f5Warned_ &&
         wearingLogged_ == o.wearingLogged_ && capLogged_ == o.capLogged_ && badEntityLogged_ == o.badEntityLogged_ &&
         weaponAddHooked_ == o.weaponAddHooked_ && seenLocalIdChanges_ == o.seenLocalIdChanges_ &&
         positionMatches_ == o.positionMatches_ && addOwnCalls_ == o.addOwnCalls_ &&
         addOtherCalls_ == o.addOtherCalls_ && addLines_ == o.addLines_ && lastWeaponCheck_ == o.lastWeaponCheck_ &&
         weaponChecked_ == o.weaponChecked_ && h.baseUrl == g.baseUrl && h.queue.size() == g.queue.size() &&
         h.queuedIds.size() == g.queuedIds.size() && h.refusedForHttp.size() == g.refusedForHttp.size() &&
         h.coverageLogged == g.coverageLogged && h.currentPath == g.currentPath &&
         h.currentAssetId == g.currentAssetId && (h.cancel == nullptr) == (g.cancel == nullptr) &&
         h.inFlight.load() == g.inFlight.load() && h.completed.load() == g.completed.load() &&
         h.handled.load() == g.handled.load() && h.running.load() == g.running.load() &&
         h.alive.load() == g.alive.load() && h.worker.joinable() == g.worker.joinable() && h.exited == g.exited;
}

}  // namespace qv::assets
