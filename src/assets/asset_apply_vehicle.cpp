// Vehicle INSTANCE applies: a vehicle bound to a clone model, rebuilt in
// place, settled, retried while occupied; clones counted by their bindings
// and art keys and released once nothing refers to them or wears them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "assets/apply_game.h"
#include "assets/asset_manager.h"
#include "core/log/log.h"
#include "platform/os_env.h"
#include "platform/os_tick.h"
#include "wire/bitstream.h"

namespace qv::assets {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;
using rw::RefreshResult;

namespace {
// Gives single vehicles their own look by binding them to clone models. ApplyVehicleInstance finds
// or builds the clone, binds the vehicle and rebuilds it; SettlePass does a second rebuild on a
// later frame, and RetryDeferredReskins repeats those that had to wait. vehicleBindings_ decides
// which clone a vehicle should wear, so late work checks it before putting a clone on. A clone
// that loses its last reference goes to orphanClones_, and ReleaseOrphans frees it when nothing
// wears it. These maps have no lock here, so the calls must stay on one thread.
constexpr int32_t kFirstVehicle = 400, kLastVehicle = 611;
bool IsStockVehicle(int32_t m) { return m >= kFirstVehicle && m <= kLastVehicle; }
}  // namespace

// Adds up the references in the five maps that can name a clone; one art key and two vehicles make
// 3. A new kind of binding has to be counted here too, or ReleaseOrphans could free a clone that
// is still bound.
int AssetManager::CloneRefs(int32_t clone) const {
  int n = 0;
  for (const auto& [vehicle, c] : vehicleBindings_) n += c == clone;
  for (const auto& [key, c] : artKeyClones_) n += c == clone;
  for (const auto& [player, c] : skinBindings_) n += c == clone;
  for (const auto& [object, c] : objectBindings_) n += c == clone;
  for (const auto& [key, c] : weaponBindings_) n += c == clone;
  return n;
}

// Call it after the reference is gone, because a clone that still has one is ignored. Zero stands
// for no clone, and the search keeps duplicates out, so a clone isn't released twice.
void AssetManager::NoteOrphan(int32_t clone) {
  if (clone > 0 && CloneRefs(clone) == 0 &&
      std::find(orphanClones_.begin(), orphanClones_.end(), clone) == orphanClones_.end())
    orphanClones_.push_back(clone);
}

// In the predicate, true takes the clone off the list and false leaves it for the next pass. The
// result says that the list shrank, which also happens when a clone was merely bound again.
bool AssetManager::ReleaseOrphans() {
  const size_t before = orphanClones_.size();
  std::erase_if(orphanClones_, [&](int32_t clone) {
    if (CloneRefs(clone) != 0) return true;  // bound again meanwhile: no longer an orphan
    // Each clone is probed where the game makes things from it: peds, objects
    // and weapons in hand, or vehicles.
    const uint32_t model = static_cast<uint32_t>(clone);
    const bool inUse = pedInstanceClones_.count(clone) != 0      ? game_->IsPedModelInUse(model)
                       : entityInstanceClones_.count(clone) != 0 ? game_->IsObjectModelInUse(model)
                                                                 : game_->IsVehicleModelInUse(model);
    if (inUse) return false;
    // A waiting rebuild still names this model, and releasing it now would leave that entry
    // pointing at a freed clone.
    for (const DeferredReskin& d : deferredReskins_)
      if (d.model == clone) return false;
    cloneArtPaths_.erase(clone);
    cloneParentSkin_.erase(clone);
    // This also frees a place under the clone cap that ApplyVehicleInstance tests.
    instanceClones_.erase(clone);
    pedInstanceClones_.erase(clone);
    entityInstanceClones_.erase(clone);
    game_->ReleaseClone(static_cast<uint32_t>(clone));
    return true;
  });
  return orphanClones_.size() != before;
}

void AssetManager::BindClone(uint16_t vehicleId, int32_t clone) {
  const auto it = vehicleBindings_.find(vehicleId);
  const int32_t old = it == vehicleBindings_.end() ? 0 : it->second;
  // Written before the old clone is looked at, otherwise CloneRefs would still count this vehicle
  // and the clone would never be noted as an orphan.
  vehicleBindings_[vehicleId] = clone;
  if (old != clone) NoteOrphan(old);
}

void AssetManager::UnbindVehicle(uint16_t vehicleId) {
  const auto it = vehicleBindings_.find(vehicleId);
  if (it == vehicleBindings_.end()) return;
  const int32_t old = it->second;
  vehicleBindings_.erase(it);
  NoteOrphan(old);
}

// Without its keys the clone can't be found by a later apply, which then builds a new one. It
// becomes an orphan only if no binding holds it.
void AssetManager::EraseArtKeysOf(int32_t clone) {
  std::erase_if(artKeyClones_, [&](const auto& kv) { return kv.second == clone; });
  NoteOrphan(clone);
}

void AssetManager::AddDeferred(uint16_t vehicleId, int32_t model) { deferredReskins_.push_back({vehicleId, model, 0}); }

// Reads the parent back from the start of the art key: strtol stops at the bar, so
// "411|a.dff|a.txd" gives 411. Once the clone's keys are erased, the answer is -1.
int32_t AssetManager::ParentOfClone(int32_t clone) const {
  for (const auto& [key, c] : artKeyClones_) {
    if (c != clone) continue;
    return static_cast<int32_t>(std::strtol(key.c_str(), nullptr, 10));
  }
  return -1;
}

// The probe handed to the reclaim pass. Where it can't ask, it says in use: ids 312 to 399, and
// higher ids that are neither ped nor vehicle, give true.
bool AssetManager::IsModelInUse(int32_t model) {
  if (model < 0) return false;
  if (model <= 311) return game_->IsPedModelInUse(static_cast<uint32_t>(model));
  if (model <= 399) return true;
  if (IsStockVehicle(model)) return game_->IsVehicleModelInUse(static_cast<uint32_t>(model));
  // Clone and object ids share the range above: ask by what the model is.
  switch (game_->Classify(static_cast<uint32_t>(model))) {
    case rw::ModelCategory::kPed: return game_->IsPedModelInUse(static_cast<uint32_t>(model));
    case rw::ModelCategory::kVehicle: return game_->IsVehicleModelInUse(static_cast<uint32_t>(model));
    default: return true;
  }
}

// Needs the clone's art key to be there still; without a parent it does nothing.
void AssetManager::RevertToParent(uint32_t vehicle, int32_t clone) {
  const int32_t parent = ParentOfClone(clone);
  if (parent > 0) game_->Refresh(vehicle, parent);
}

void AssetManager::ApplyVehicleInstance(const ApplyRequest& r) {
  const uint16_t vehicleId = static_cast<uint16_t>(r.target & 0xFFFF);
  const uint32_t vehicle = game_->VehiclePtr(vehicleId);
  // The id may have no vehicle in the game right now. Restores and bindings go through all the
  // same, and only the rebuild is left out.
  const bool live = vehicle != 0 && game_->IsValidEntity(vehicle);

  if (r.dffPath.empty() && r.txdPath.empty()) {
    const auto bound = vehicleBindings_.find(vehicleId);
    const int32_t oldClone = bound == vehicleBindings_.end() ? 0 : bound->second;
    // Older pending work goes first. A deferred entry for a stock model isn't checked against the
    // binding, so it would still run after this restore. Clearing must also come before
    // AddDeferred below, or it would wipe the new entry.
    std::erase_if(deferredReskins_, [&](const DeferredReskin& d) { return d.vehicleId == vehicleId; });
    std::erase_if(settleList_, [&](const SettleEntry& s) { return s.vehicleId == vehicleId; });
    bool inPlace = false;
    if (IsStockVehicle(r.modelHint) && live) {
      const RefreshResult result = game_->Refresh(vehicle, r.modelHint);
      inPlace = result == RefreshResult::kRefreshed;
      if (result == RefreshResult::kOccupied || result == RefreshResult::kModelNotLoaded)
        AddDeferred(vehicleId, r.modelHint);
    }
    // Erased before the search below, so this vehicle no longer counts as a user of its old clone.
    if (bound != vehicleBindings_.end()) vehicleBindings_.erase(bound);
    if (oldClone > 0 && std::none_of(vehicleBindings_.begin(), vehicleBindings_.end(),
                                     [&](const auto& kv) { return kv.second == oldClone; })) {
      // No other vehicle is bound to it: its art keys go, and it is released
      // on the reclaim cadence once no live vehicle wears it.
      cloneArtPaths_.erase(oldClone);
      EraseArtKeysOf(oldClone);
    }
    LogF(kLogInf, "AssetManager: vehicle %u restored to stock model%s", vehicleId, inPlace ? " (in place)" : " (queued)");
    SendApplyResult(1, r.target, 1, 0, inPlace ? 1 : 0);
    return;
  }

  // A hint within 400..611 wins; otherwise a live vehicle's own model is taken. A vehicle already
  // on a clone reports an id outside that range, so it needs the hint.
  int32_t parent = IsStockVehicle(r.modelHint) ? r.modelHint : -1;
  if (parent < 0 && live) parent = game_->EntityModel(vehicle);
  if (!IsStockVehicle(parent)) {
    LogF(kLogWrn, "AssetManager: instance APPLY - cannot resolve parent model");
    AnswerFailure(r);
    return;
  }
  char head[16];
  std::snprintf(head, sizeof head, "%d|", parent);
  // Vehicles with the same parent and files share one clone, while the same files on another
  // parent get a different one. The parent must stay in front, where ParentOfClone reads it.
  const std::string key = head + r.dffPath + "|" + r.txdPath;
  int32_t clone = 0;
  const auto known = artKeyClones_.find(key);
  if (known != artKeyClones_.end()) {
    // A known clone is used again only if its art can still be ensured. If not, its key is dropped
    // and the code goes on as for an unknown key.
    if (game_->EnsureCloneArt(static_cast<uint32_t>(known->second), r.dffPath.c_str())) {
      clone = known->second;
    } else {
      const int32_t failed = known->second;
      artKeyClones_.erase(known);
      NoteOrphan(failed);
    }
  }
  if (clone == 0) {
    // The cap is on clones, not on vehicles: an apply that found its clone by key doesn't come
    // here, so any number of vehicles can share one.
    if (instanceClones_.size() >= deps_.instanceCloneCap) {
      if (capLogged_.ShouldLog(platform::OsTickCount()))
        LogF(kLogWrn, "AssetManager: instance APPLY for %s refused - %zu per-instance clones are live (cap %u)",
             "vehicle", instanceClones_.size(), deps_.instanceCloneCap);
      AnswerFailure(r);
      return;
    }
    clone = game_->AllocateClone(static_cast<uint32_t>(parent));
    if (clone <= 0) {
      AnswerFailure(r);
      return;
    }
    if (!game_->BuildCloneArt(r.dffPath.c_str(), static_cast<uint32_t>(clone), r.txdPath.c_str())) {
      // No key or binding names this clone yet, so it is released directly and not through the
      // orphan list.
      game_->ReleaseClone(static_cast<uint32_t>(clone));
      AnswerFailure(r);
      return;
    }
    // Recorded only after the art is built, so a later apply can't find a half-made clone under
    // this key.
    artKeyClones_[key] = clone;
    instanceClones_.insert(clone);
  }
  const bool special = IsSpecialVehicleModel(parent);
  if (special) game_->InstallBrackets(clone, parent);
  if (!f5Warned_ && !game_->F5FixInstalled()) {
    f5Warned_ = true;
    LogF(kLogWrn,
         "AssetManager: a clone model id is now live in a vehicle, but the SA:MP F5 netstats histogram fix did NOT "
         "install on this samp.dll (signature not found at startup). Pressing F5 with a reskinned vehicle streamed in "
         "can overflow SA:MP's 400..611 model histogram. The signature needs updating for this build.");
  }
  // Done even when the vehicle isn't live: OnWorldVehicleAdd looks up this binding when the
  // vehicle is announced.
  BindClone(vehicleId, clone);
  cloneArtPaths_[clone] = r.dffPath;
  LogF(kLogInf, "AssetManager: vehicle %u → clone model %d (parent %d)", vehicleId, clone, parent);
  if (!live) {
    SendApplyResult(1, r.target, 1, static_cast<uint32_t>(clone), 0);
    return;
  }
  // Read before the rebuild, because afterwards it can't be told whether the model really changed.
  const int32_t before = game_->EntityModel(vehicle);
  const uint32_t now = platform::OsTickCount();
  RefreshResult result;
  const auto recent = recentRebuilds_.find(vehicleId);
  // The same clone within 1500 ms is not rebuilt: after a rebuild at tick 10000, a repeat at 11000
  // is skipped and one at 11500 runs. A different clone isn't held back.
  if (recent != recentRebuilds_.end() && recent->second.clone == clone && now - recent->second.tick < kRepeatRebuildMs) {
    LogF(kLogInf,
         "AssetManager: vehicle was rebuilt for this same skin a moment ago - skipping the repeat (each one re-seats "
         "the occupants)");
    result = RefreshResult::kRefreshed;
  } else {
    result = game_->Refresh(vehicle, clone);
    recentRebuilds_[vehicleId] = {clone, now};
  }
  LogF(kLogInf, "AssetManager: RefreshVehicleInPlace(veh=%u, clone=%d%s) first-try result=%s", vehicleId, clone,
       special ? ", special-behaviour model" : "", rw::RefreshResultName(result));
  game_->VerifyVehicleArt(vehicle, clone);
  const uint32_t cloneId = static_cast<uint32_t>(clone);
  switch (result) {
    case RefreshResult::kRefreshed:
      if (game_->HasSuspensionLines(vehicle)) {
        // Only a change of model queues the settle rebuild, so repeated applies of one clone don't
        // add more.
        if (before != clone) {
          settleList_.push_back({vehicleId, clone});
          LogF(kLogInf,
               "AssetManager: settle pass queued for the next frame - the wheel/suspension bookkeeping finishes on a "
               "second rebuild");
        }
        SendApplyResult(1, r.target, 1, cloneId, 1);
      } else {
        LogF(kLogWrn,
             "AssetManager: vehicle %u came back from the clone %d rebuild without suspension lines - reverting it to "
             "the stock model rather than letting the physics fault on the missing data",
             vehicleId, clone);
        RevertToParent(vehicle, clone);
        // The skin is not on the vehicle: say so.
        SendApplyResult(1, r.target, 0, cloneId, 0);
      }
      return;
    case RefreshResult::kOccupied:
    case RefreshResult::kModelNotLoaded:
      // The binding already stands, so success is answered now, with a last argument of 0 because
      // the vehicle hasn't been rebuilt.
      AddDeferred(vehicleId, clone);
      if (result == RefreshResult::kOccupied)
        LogF(kLogInf,
             "AssetManager: skin is ready but the vehicle is occupied - it will apply automatically once everyone is "
             "out of it");
      SendApplyResult(1, r.target, 1, cloneId, 0);
      return;
    case RefreshResult::kUnsupportedClass:
      LogF(kLogWrn,
           "AssetManager: INSTANCE apply on vehicle %u CANNOT be bound - in-place rebuild has no verified construction "
           "sequence for this vehicle class. Supported: cars, monster trucks, quads, helis, planes, boats, trailers, "
           "bikes and BMXs; trains are not. The clone (%d) has the art, but nothing can put it on the vehicle since the "
           "WorldVehicleAdd model-id rewrite was removed. Reporting failure so the server does NOT restream (that would "
           "eject the occupant and change nothing). See docs/instance-apply.md.",
           vehicleId, clone);
      SendApplyResult(1, r.target, 0, cloneId, 0);
      return;
    default:
      // The vehicle vanished or the rebuild faulted: the skin is not on it.
      SendApplyResult(1, r.target, 0, cloneId, 0);
      return;
  }
}

void AssetManager::SettlePass() {
  if (settleList_.empty()) return;
  std::vector<SettleEntry> list;
  // Swapped out first, so the list is empty for entries that later applies add.
  list.swap(settleList_);
  for (const SettleEntry& e : list) {
    const auto bound = vehicleBindings_.find(e.vehicleId);
    // The vehicle was restored or given another clone since it was queued, and the old skin must
    // not come back.
    if (bound == vehicleBindings_.end() || bound->second != e.clone) continue;
    const uint32_t vehicle = game_->VehiclePtr(e.vehicleId);
    if (vehicle == 0 || !game_->IsValidEntity(vehicle)) continue;
    const RefreshResult result = game_->Refresh(vehicle, e.clone);
    if (result == RefreshResult::kRefreshed && !game_->HasSuspensionLines(vehicle)) {
      LogF(kLogWrn,
           "AssetManager: settle pass left vehicle %u (clone %d) without suspension lines - reverting it to the stock "
           "model rather than letting the physics fault on the missing data",
           e.vehicleId, e.clone);
      RevertToParent(vehicle, e.clone);
      continue;
    }
    LogF(kLogInf, "AssetManager: settle pass %s (veh=%u, clone=%d)",
         result == RefreshResult::kRefreshed ? "applied" : "did not complete", e.vehicleId, e.clone);
    // Goes to the slower retry list, not back to the settle list, which would try again on every
    // frame.
    if (result == RefreshResult::kOccupied || result == RefreshResult::kModelNotLoaded) AddDeferred(e.vehicleId, e.clone);
  }
}

void AssetManager::RetryDeferredReskins() {
  std::vector<DeferredReskin> keep;
  for (DeferredReskin e : deferredReskins_) {
    const auto bound = vehicleBindings_.find(e.vehicleId);
    const uint32_t vehicle = game_->VehiclePtr(e.vehicleId);
    // Ids above 611 are clones and must still match the binding. Stock ids come from restores and
    // GLOBAL applies, which have no binding to match. Entries whose vehicle is gone are dropped as
    // well.
    if ((e.model > kLastVehicle && (bound == vehicleBindings_.end() || bound->second != e.model)) || vehicle == 0 ||
        !game_->IsValidEntity(vehicle))
      continue;
    const RefreshResult result = game_->Refresh(vehicle, e.model);
    if (result == RefreshResult::kRefreshed) {
      LogF(kLogInf, "AssetManager: deferred re-skin applied (veh=%u, clone=%d) after %d attempts", e.vehicleId,
           e.model, e.attempts + 1);
      game_->VerifyVehicleArt(vehicle, e.model);
      continue;
    }
    if (result == RefreshResult::kOccupied || result == RefreshResult::kModelNotLoaded) {
      const int32_t limit = result == RefreshResult::kOccupied ? kDeferredOccupiedLimit : kDeferredNotLoadedLimit;
      // With one try every 30 frames, 1200 tries on an occupied vehicle last 36,000 frames, or ten
      // minutes at 60 a second; the 40 tries for a model that isn't loaded last about 20 seconds.
      if (++e.attempts < limit) {
        keep.push_back(e);
      } else {
        LogF(kLogWrn, "AssetManager: giving up on deferred re-skin (veh=%u, clone=%d) - still %s after %d attempts",
             e.vehicleId, e.model, rw::RefreshResultName(result), e.attempts);
      }
      continue;
    }
    LogF(kLogWrn, "AssetManager: deferred re-skin abandoned (veh=%u, clone=%d) - %s", e.vehicleId, e.model,
         rw::RefreshResultName(result));
  }
  // Replaces the whole list with the entries worth another try and their raised counts. Nothing
  // may be added to deferredReskins_ during the loop: it would upset the iteration and be lost
  // here.
  deferredReskins_.swap(keep);
}

// Makes sure the bound clone's art is ready when the server announces the vehicle; it neither
// rebuilds nor rebinds. Short messages, id 0, ids above 2000 and unbound vehicles are left alone.
void AssetManager::OnWorldVehicleAdd(RakNet::BitStream& bs) {
  uint16_t vehicleId = 0;
  if (!bs.Read(vehicleId) || vehicleId == 0 || vehicleId > kMaxObservedVehicleId) return;
  const auto bound = vehicleBindings_.find(vehicleId);
  if (bound == vehicleBindings_.end()) return;
  const int32_t clone = bound->second;
  const auto path = cloneArtPaths_.find(clone);
  const std::string art = path == cloneArtPaths_.end() ? std::string() : path->second;
  if (game_->EnsureCloneArt(static_cast<uint32_t>(clone), art.c_str())) {
    LogF(kLogInf, "AssetManager: WorldVehicleAdd %u → clone %d art ensured", vehicleId, clone);
  } else {
    LogF(kLogWrn,
         "AssetManager: WorldVehicleAdd %u - clone %d not usable (no vehicle structure), leaving vehicle on stock model",
         vehicleId, clone);
  }
}

}  // namespace qv::assets
