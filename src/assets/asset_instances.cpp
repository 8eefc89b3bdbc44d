// INSTANCE applies on objects, player skins and weapons: one clone per
// distinct art, bindings that SA:MP's creation messages are rewritten to,
// and the outfit clones of the clothes code.
#include <algorithm>
#include <cstdio>

#include "assets/apply_game.h"
#include "assets/asset_manager.h"
#include "assets/rw/rw_layer.h"
#include "core/log/log.h"

namespace qv::assets {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {

// SA:MP's player ids end at 1000; object ids stay below 4096 in every
// SA:MP server we talk to, and a bigger one is a hostile id, not an object.
constexpr uint16_t kMaxPlayerId = 1000;
constexpr uint16_t kObjectIdLimit = 4096;
// Parent model ids are accepted from 1 up to and including this value, so zero and negative ids
// are turned away before the hint is cast to unsigned.
constexpr int32_t kModelHintMax = 19999;
// Bounds the list of cleared weapon keys. Once it is full, a further clear still drops its
// binding, but its key is not added.
constexpr size_t kClearedWeaponKeysMax = 64;

// The values start at 1, so the per-kind log limiters in repeatLogged_ are indexed with kind - 1.
// Keep them contiguous when adding a kind.
enum Kind : uint8_t { kObject = 1, kPlayer = 2, kWeapon = 3 };

const char* Label(uint8_t kind) {
  switch (kind) {
    case kObject: return "object";
    case kPlayer: return "player";
    default: return "weapon of player";
  }
}
// Anything that is not an object or player counts as a weapon here, so the kind must have been
// checked first, as ApplyEntityInstance does.
rw::ModelCategory CategoryOf(uint8_t kind) {
  switch (kind) {
    case kObject: return rw::ModelCategory::kObject;
    case kPlayer: return rw::ModelCategory::kPed;
    default: return rw::ModelCategory::kWeapon;
  }
}
const char* HintText(uint8_t kind) {
  switch (kind) {
    case kPlayer: return "call SetPlayerSkin to apply it now";
    case kObject: return "destroy + recreate the object to apply it now";
    default: return "it appears the next time that weapon is drawn";
  }
}

}  // namespace

// Runs the cheap checks first, then finds a clone with the same art or builds one, binds the
// entity to it and reports the clone's model id. Each early exit sends its own answer, through
// AnswerFailure, ClearInstance or SendApplyResult, so a new exit must answer too.
void AssetManager::ApplyEntityInstance(const ApplyRequest& r) {
  // The entity id is the low 16 bits of the target: 0x00030005 gives id 5. The answers carry the
  // whole target back.
  const uint16_t id = static_cast<uint16_t>(r.target & 0xFFFF);
  const uint8_t kind = r.entityKind;
  // Weapons are addressed by the player who carries them, so they share the player range. An
  // unknown kind fails both halves, which also keeps the kind - 1 index below within bounds.
  const bool idOk = (kind == kObject && id < kObjectIdLimit) || ((kind == kPlayer || kind == kWeapon) && id <= kMaxPlayerId);
  if (!idOk) {
    if (badEntityLogged_.ShouldLog(instanceGame_->Now()))
      LogF(kLogWrn, "AssetManager: instance APPLY for %s %u refused - the entity id is out of range", Label(kind), id);
    AnswerFailure(r);
    return;
  }
  // Two empty paths mean "take the custom art off". This is tested before the model hint, so a
  // clear does not need a valid parent model.
  if (r.dffPath.empty() && r.txdPath.empty()) {
    ClearInstance(r);
    return;
  }
  if (r.modelHint < 1 || r.modelHint > kModelHintMax) {
    LogF(kLogWrn,
         "AssetManager: instance APPLY on a non-vehicle needs the parent model id in the apply (modelHint) - cannot "
         "resolve it from the entity");
    AnswerFailure(r);
    return;
  }
  if (game_->Classify(static_cast<uint32_t>(r.modelHint)) != CategoryOf(kind)) {
    LogF(kLogWrn, "AssetManager: instance APPLY for %s %u refused - model %d is not a %s model", Label(kind), id,
         r.modelHint, Label(kind));
    AnswerFailure(r);
    return;
  }
  char head[16];
  std::snprintf(head, sizeof head, "%d|", r.modelHint);
  // Parent model and both paths together identify the art, for example "7|a.dff|a.txd". Two
  // players asking for that same combination share one clone, while the same files on another
  // parent get their own.
  const std::string key = head + r.dffPath + "|" + r.txdPath;
  int32_t clone = 0;
  const auto known = artKeyClones_.find(key);
  if (known != artKeyClones_.end()) {
    clone = known->second;
    // Weapons have no map keyed by entity id alone, since one player can have a different clone
    // for each weapon model. They leave the pointer null and are looked up by WeaponKey instead.
    const IdBindings* map = kind == kPlayer ? &skinBindings_ : kind == kObject ? &objectBindings_ : nullptr;
    bool already = false;
    if (map != nullptr) {
      const auto it = map->find(id);
      already = it != map->end() && it->second == clone;
    } else {
      const auto it = weaponBindings_.find(WeaponKey(id, r.modelHint));
      already = it != weaponBindings_.end() && it->second == clone;
    }
    if (already) {
      if (repeatLogged_[kind - 1].ShouldLog(instanceGame_->Now()))
        LogF(kLogInf,
             "AssetManager: %s %u is already wearing clone %d - ignoring the repeated apply (re-applying rebuilds the "
             "entity)",
             Label(kind), id, clone);
      // A repeat still counts as success and returns the model of the existing clone, so the
      // server gets an answer to every apply.
      SendApplyResult(1, r.target, 1, static_cast<uint32_t>(clone), 0);
      return;
    }
  } else {
    // The key is stored only after a successful build, so a failed one leaves nothing behind and
    // the next apply with the same art tries again.
    clone = BuildInstanceClone(r, Label(kind));
    if (clone <= 0) {
      AnswerFailure(r);
      return;
    }
    artKeyClones_[key] = clone;
  }
  // Binding can drop the art entries of the clone this entity had before. The path stored right
  // after it is what LookupBoundClone later passes to EnsureCloneArt.
  BindInstance(r, clone);
  cloneArtPaths_[clone] = r.dffPath;
  if (kind == kWeapon) ResyncWeaponInHand(id, r.modelHint);
  LogF(kLogInf, "AssetManager: %s %u -> clone model %d (parent %d). It takes effect when the entity is next created - %s.",
       Label(kind), id, clone, r.modelHint, HintText(kind));
  SendApplyResult(1, r.target, 1, static_cast<uint32_t>(clone), 0);
}

// Returns a positive model id, or 0 on failure. The caller sends the failure answer, so this
// function must not send one itself.
int32_t AssetManager::BuildInstanceClone(const ApplyRequest& r, const char* label) {
  // Only new art reaches this check. At the cap, an apply whose key is already known can still
  // bind to its existing clone.
  if (instanceClones_.size() >= deps_.instanceCloneCap) {
    if (capLogged_.ShouldLog(instanceGame_->Now()))
      LogF(kLogWrn, "AssetManager: instance APPLY for %s refused - %zu per-instance clones are live (cap %u)", label,
           instanceClones_.size(), deps_.instanceCloneCap);
    return 0;
  }
  const uint32_t hint = static_cast<uint32_t>(r.modelHint);
  if (!game_->EnsureModelLoaded(hint)) {
    LogF(kLogWrn, "AssetManager: instance APPLY - parent model would not load");
    return 0;
  }
  const int32_t clone = game_->AllocateClone(hint);
  if (clone <= 0) return 0;
  const uint32_t id = static_cast<uint32_t>(clone);
  // From here until the clone is registered below, nothing else records its id, so each failure
  // path has to release it by hand.
  if (!instanceGame_->GiveCloneTxd(clone, r.txdPath.c_str())) {
    LogF(kLogWrn,
         "AssetManager: instance APPLY refused - the clone could not get its own TXD slot, and sharing the parent's "
         "would repaint every stock copy of that model");
    game_->ReleaseClone(id);
    return 0;
  }
  bool ok = false;
  switch (r.entityKind) {
    case kPlayer: ok = game_->ReplacePedModel(r.dffPath.c_str(), id, r.txdPath.c_str()); break;
    case kObject: ok = game_->ReplaceObjectModel(r.dffPath.c_str(), id, r.txdPath.c_str()); break;
    default: ok = game_->ReplaceWeaponModel(r.dffPath.c_str(), id, r.txdPath.c_str()); break;
  }
  if (!ok) {
    game_->ReleaseClone(id);
    return 0;
  }
  // Registered only once the art is in place. The second set decides which cleanup applies later:
  // ForgetUnboundPedClone for players, ForgetUnboundEntityClone for objects and weapons.
  instanceClones_.insert(clone);
  if (r.entityKind == kPlayer) {
    pedInstanceClones_.insert(clone);
  } else {
    entityInstanceClones_.insert(clone);
  }
  return clone;
}

// The new binding is written before the old clone is examined. The other way round, the scan would
// still find this player on the old clone and keep its art key. An old value of 0 means there was
// no binding.
void AssetManager::SetSkinBinding(uint16_t playerId, int32_t clone) {
  const auto it = skinBindings_.find(playerId);
  const int32_t old = it == skinBindings_.end() ? 0 : it->second;
  skinBindings_[playerId] = clone;
  if (old != clone) ForgetUnboundPedClone(old);
}

// The clone id is copied out before the erase, which invalidates the iterator, and the erase comes
// before the scan so that this player no longer counts as a user.
void AssetManager::DropSkinBinding(uint16_t playerId) {
  const auto it = skinBindings_.find(playerId);
  if (it == skinBindings_.end()) return;
  const int32_t old = it->second;
  skinBindings_.erase(it);
  ForgetUnboundPedClone(old);
}

// Ids outside pedInstanceClones_, 0 included, and outfit clones are left alone. The clone stays in
// instanceClones_ here, so it still counts against the cap.
void AssetManager::ForgetUnboundPedClone(int32_t clone) {
  if (pedInstanceClones_.count(clone) == 0 || outfitClones_.count(clone) != 0) return;
  for (const auto& [player, c] : skinBindings_)
    if (c == clone) return;
  // No player is bound to it any more: its art key goes, and the reclaim
  // cadence releases it once no ped wears it.
  cloneArtPaths_.erase(clone);
  // Without this, a later apply of the same art would find the key and bind an entity to a clone
  // that is already up for release.
  EraseArtKeysOf(clone);
}

// Object and weapon clones share one set, so both binding maps have to be free of the clone before
// its art entries go.
void AssetManager::ForgetUnboundEntityClone(int32_t clone) {
  if (entityInstanceClones_.count(clone) == 0) return;
  for (const auto& [object, c] : objectBindings_)
    if (c == clone) return;
  for (const auto& [key, c] : weaponBindings_)
    if (c == clone) return;
  // Nothing is bound to it any more: its art key goes, and the reclaim cadence
  // releases it once no object or weapon in hand is made from it.
  cloneArtPaths_.erase(clone);
  EraseArtKeysOf(clone);
}

void AssetManager::BindInstance(const ApplyRequest& r, int32_t clone) {
  const uint16_t id = static_cast<uint16_t>(r.target & 0xFFFF);
  switch (r.entityKind) {
    case kPlayer:
      cloneParentSkin_[clone] = r.modelHint;
      SetSkinBinding(id, clone);
      break;
    case kObject: {
      const auto it = objectBindings_.find(id);
      const int32_t old = it == objectBindings_.end() ? 0 : it->second;
      objectBindings_[id] = clone;
      if (old != clone) ForgetUnboundEntityClone(old);
      break;
    }
    default: {
      const uint32_t key = WeaponKey(id, r.modelHint);
      const auto it = weaponBindings_.find(key);
      const int32_t old = it == weaponBindings_.end() ? 0 : it->second;
      weaponBindings_[key] = clone;
      if (old != clone) ForgetUnboundEntityClone(old);
      // A new binding cancels an earlier clear of the same player and weapon model, so the key
      // must not stay in the cleared list.
      std::erase(clearedWeaponKeys_, key);
      InstallWeaponHooks();
      break;
    }
  }
}

// Every kind ends in a success answer with model 0, even if nothing was bound. Clearing twice is
// therefore harmless to the caller.
void AssetManager::ClearInstance(const ApplyRequest& r) {
  const uint16_t id = static_cast<uint16_t>(r.target & 0xFFFF);
  switch (r.entityKind) {
    case kPlayer: {
      // Removing an instance skin uncovers the player's clothes outfit if one is recorded; without
      // one, the binding goes altogether.
      const auto outfit = outfitBindings_.find(id);
      if (outfit != outfitBindings_.end() && outfit->second >= 1) {
        SetSkinBinding(id, outfit->second);
      } else {
        DropSkinBinding(id);
      }
      break;
    }
    case kObject: {
      const auto it = objectBindings_.find(id);
      if (it == objectBindings_.end()) break;
      const int32_t old = it->second;
      objectBindings_.erase(it);
      ForgetUnboundEntityClone(old);
      break;
    }
    default: {
      const uint32_t key = WeaponKey(id, r.modelHint);
      const auto bound = weaponBindings_.find(key);
      if (bound != weaponBindings_.end()) {
        const int32_t old = bound->second;
        weaponBindings_.erase(bound);
        ForgetUnboundEntityClone(old);
      }
      // A key is listed once, however often the clear is repeated.
      if (clearedWeaponKeys_.size() < kClearedWeaponKeysMax &&
          std::find(clearedWeaponKeys_.begin(), clearedWeaponKeys_.end(), key) == clearedWeaponKeys_.end())
        clearedWeaponKeys_.push_back(key);
      // Only a weapon of this parent model that is in the hand now is rebuilt. A player without a
      // ped, or with another weapon drawn, is left as is.
      if (r.modelHint > 0) {
        const uint32_t ped = FindPlayerPed(id);
        if (ped != 0 && instanceGame_->WeaponModelInHand(ped) == r.modelHint)
          instanceGame_->RebuildWeaponInHand(ped, r.modelHint);
      }
      break;
    }
  }
  LogF(kLogInf, "AssetManager: %s %u instance skin cleared", Label(r.entityKind), id);
  SendApplyResult(1, r.target, 1, 0, 0);
}

// Returns 0 when there is no binding or when the clone's art cannot be ensured. In the second case
// the binding stays, so a later lookup tries again.
int32_t AssetManager::LookupBoundClone(const IdBindings& bindings,
                                       const std::unordered_map<int32_t, std::string>& artPaths, uint16_t entityId,
                                       const std::unordered_set<int32_t>* outfitSet) {
  const auto it = bindings.find(entityId);
  if (it == bindings.end() || it->second <= 0) return 0;
  const int32_t clone = it->second;
  // Outfit clones skip the art check, because they are not tied to a DFF path in artPaths.
  if (outfitSet != nullptr && outfitSet->count(clone) != 0) return clone;
  const auto path = artPaths.find(clone);
  const std::string dff = path == artPaths.end() ? std::string() : path->second;
  return game_->EnsureCloneArt(static_cast<uint32_t>(clone), dff.c_str()) ? clone : 0;
}

int32_t AssetManager::LookupSkinClone(uint16_t playerId) {
  return LookupBoundClone(skinBindings_, cloneArtPaths_, playerId, &outfitClones_);
}

int32_t AssetManager::LookupObjectClone(uint16_t objectId) {
  return LookupBoundClone(objectBindings_, cloneArtPaths_, objectId, nullptr);
}

bool AssetManager::BindOutfitClone(uint16_t playerId, int32_t clone) {
  if (clone < 1) return false;
  const auto it = skinBindings_.find(playerId);
  // A per-instance skin wins over clothes. The refusal applies only to a different clone that is
  // not itself an outfit, so one outfit can replace another.
  if (it != skinBindings_.end() && it->second > 0 && it->second != clone && outfitClones_.count(it->second) == 0) {
    LogF(kLogInf, "AssetManager: player %u already wears per-instance skin model %d - the CJ outfit is not applied over it",
         playerId, it->second);
    return false;
  }
  SetSkinBinding(playerId, clone);
  outfitClones_.insert(clone);
  cloneParentSkin_[clone] = 0;
  // Kept apart from skinBindings_, so the outfit is still known after an instance skin takes the
  // binding over and ClearInstance can put it back.
  outfitBindings_[playerId] = clone;
  return true;
}

void AssetManager::UnbindOutfitClone(uint16_t playerId) {
  const auto it = skinBindings_.find(playerId);
  if (it == skinBindings_.end()) return;
  const int32_t clone = it->second;
  // The player may be wearing an instance skin by now; that binding does not belong to the clothes
  // code and is not touched.
  if (outfitClones_.count(clone) == 0) return;
  skinBindings_.erase(it);
  outfitBindings_.erase(playerId);
  // Several players can share an outfit clone. It loses its outfit mark only when the last binding
  // to it is gone.
  for (const auto& [player, c] : skinBindings_)
    if (c == clone) return;
  outfitClones_.erase(clone);
}

void AssetManager::MarkOutfitRedressed(uint16_t playerId) { skinPassOnce_.insert(playerId); }

bool AssetManager::PedWearsModel(uint32_t ped, int32_t model) {
  return ped != 0 && instanceGame_->PedModelIndex(ped) == model;
}

}  // namespace qv::assets
