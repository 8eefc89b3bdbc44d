// Per-player weapon skins: which player a ped belongs to, the model the
// weapon detours pass on, and the per-frame repair of weapons in hand.
#include <algorithm>
#include <cmath>

#include "assets/apply_game.h"
#include "assets/asset_manager.h"
#include "core/log/log.h"

namespace qv::assets {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {

constexpr size_t kPeerSamplesMax = 64;
// Both radii are squared to match d2, which spares a square root.
constexpr float kAloneRadiusSq = 36.0f;  // 6 m
constexpr float kMatchRadiusSq = 6.25f;  // 2.5 m
// The cache is emptied when an insert finds more than this many entries, so it holds at most 512.
constexpr size_t kOwnerCacheMax = 511;
constexpr uint32_t kNoOwnerTrustMs = 1000;
constexpr uint32_t kPositionMatchLines = 4;
constexpr size_t kLogGateKeys = 24;
constexpr uint32_t kWeaponCheckMs = 500;
// After this many failed rebuilds a weapon is left alone for kRebuildPauseMs, so one that cannot
// be fixed is not rebuilt on every check.
constexpr uint8_t kRebuildsPerRound = 3;
constexpr uint32_t kRebuildPauseMs = 15000;
constexpr uint16_t kSampPlayerLimit = 1004;

void* AsPtr(uint32_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

}  // namespace

// Names a player only when exactly one remote peer is within 6 m of the ped and that peer is also
// within 2.5 m. A lone peer 2 m away (d2 = 4) matches; a second one at 5 m (25) makes it
// ambiguous, and a lone one at 3 m (9) is too far, so both give -1. Only the first 64 samples are
// looked at.
int32_t MatchPedByPosition(const float pos[3], const std::vector<PeerSample>& peers, int localId, uint32_t ped,
                           const std::function<uint32_t(uint16_t)>& pedOfPlayer) {
  if (!std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2])) return -1;
  // A ped exactly at the origin is treated as having no position.
  if (pos[0] == 0.0f && pos[1] == 0.0f && pos[2] == 0.0f) return -1;
  int alone = 0;
  int32_t nearest = -1;
  float best = kMatchRadiusSq;
  const size_t n = std::min(peers.size(), kPeerSamplesMax);
  for (size_t i = 0; i < n; ++i) {
    const PeerSample& p = peers[i];
    if (static_cast<int>(p.playerId) == localId) continue;
    const float dx = p.x - pos[0], dy = p.y - pos[1], dz = p.z - pos[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    // Written as a negated test so that a NaN distance is skipped too; d2 > kAloneRadiusSq would
    // let it through and count it.
    if (!(d2 <= kAloneRadiusSq)) continue;
    ++alone;
    if (d2 <= best) {
      best = d2;
      nearest = p.playerId;
    }
  }
  if (alone != 1 || nearest < 0) return -1;
  // The pool has a veto: if it gives this player a different ped, the match is dropped. 0 means it
  // has no answer, and the distance alone decides.
  const uint32_t samp = pedOfPlayer ? pedOfPlayer(static_cast<uint16_t>(nearest)) : 0;
  return samp == 0 || samp == ped ? nearest : -1;
}

int32_t AssetManager::MatchByPosition(uint32_t ped) {
  float pos[3] = {0, 0, 0};
  if (!instanceGame_->PedPosition(ped, pos)) return -1;
  return MatchPedByPosition(pos, instanceGame_->LivePeers(), instanceGame_->LocalPlayerId(), ped,
                            [this](uint16_t id) { return instanceGame_->RemotePlayerPed(id); });
}

void AssetManager::InstallWeaponHooks() {
  // Left unset for kHookKitDown and kAddFailed, so a later call tries those again.
  if (weaponAddHooked_) return;
  switch (instanceGame_->InstallWeaponHooks()) {
    case WeaponHookStatus::kBoth:
      weaponAddHooked_ = true;
      LogF(kLogInf, "AssetManager: CPed::AddWeaponModel + RemoveWeaponModel hooked - per-instance weapon skins ready");
      break;
    case WeaponHookStatus::kRemoveFailed:
      weaponAddHooked_ = true;
      LogF(kLogWrn,
           "AssetManager: CPed::RemoveWeaponModel could not be hooked - weapon skins stay OFF, or switching to fists "
           "would leave the gun in hand");
      break;
    case WeaponHookStatus::kHookKitDown:
      LogF(kLogWrn, "AssetManager: MinHook unavailable - per-instance weapon skins are off");
      break;
    case WeaponHookStatus::kAddFailed:
      LogF(kLogWrn,
           "AssetManager: could not hook CPed::AddWeaponModel - per-instance weapon skins are off (global weapon "
           "replacement is unaffected)");
      break;
  }
}

// Lets a line through when the outcome for a key differs from the last one logged, so a steady
// state is logged once. Once 24 keys are held, new keys stay silent while known ones still report
// changes.
bool AssetManager::WeaponGateLets(uint32_t key, uint8_t code) {
  const auto it = weaponLogGate_.find(key);
  if (it != weaponLogGate_.end()) {
    if (it->second == code) return false;
    it->second = code;
    return true;
  }
  if (weaponLogGate_.size() >= kLogGateKeys) return false;
  weaponLogGate_[key] = code;
  return true;
}

// Returns the clone bound to the ped's player and this weapon, or the model unchanged if the owner
// is unknown, nothing is bound or the clone's art does not load. The art bookkeeping comes before
// the early return, so it also runs with no bindings at all.
int32_t AssetManager::ResolveWeaponModel(uint32_t ped, int32_t model) {
  const uint32_t localPed = instanceGame_->LocalPlayerPed();
  if (ped != 0) {
    (ped == localPed ? addOwnCalls_ : addOtherCalls_)++;
    const uint32_t total = addOwnCalls_ + addOtherCalls_;
    // Logs the first four calls, then each 25th; those four count toward the limit of 20 lines.
    if (total <= 4 || (total % 25 == 0 && addLines_ < 20)) {
      ++addLines_;
      LogF(kLogInf, "AssetManager: CPed::AddWeaponModel volan %ux na nas ped a %ux na CIZI peda (posledni %p model %d)",
           addOwnCalls_, addOtherCalls_, AsPtr(ped), model);
    }
  }
  uint32_t object = 0;
  int32_t txd = 0;
  if (model >= 1 && instanceGame_->GetModelArt(model, &object, &txd) && object != 0) {
    const auto seen = parentArt_.find(model);
    if (seen == parentArt_.end()) {
      // Keeps the art first seen on the stock model as the reference. On a change the reference
      // moves to the new art, so one change gives one warning.
      parentArt_[model] = {object, txd};
    } else if (seen->second.object != object || seen->second.txd != txd) {
      LogF(kLogWrn,
           "AssetManager: GRAFIKA RODICOVSKEHO MODELU %d SE ZMENILA - clump %p -> %p, TXD %u -> %u. Takhle by skin "
           "videl KAZDY, i hrac bez vazby.",
           model, AsPtr(seen->second.object), AsPtr(object), static_cast<unsigned>(seen->second.txd),
           static_cast<unsigned>(txd));
      seen->second = {object, txd};
    }
  }
  if (weaponBindings_.empty() || ped == 0 || model < 1) return model;
  const int local = instanceGame_->LocalPlayerId();
  // Mixes model and ped so that each pair has its own log state; a collision could only cost a log
  // line.
  const uint32_t gateKey = static_cast<uint32_t>(model) ^ (ped * 131u);
  const int32_t player = FindPedOwner(ped);
  if (player < 0) {
    if (WeaponGateLets(gateKey, 1))
      LogF(kLogInf,
           "AssetManager: weapon model %d on ped %p stays STOCK - SA:MP does not own up to this ped (no player id) "
           "[localPed=%p localId=%d]",
           model, AsPtr(ped), AsPtr(localPed), local);
    return model;
  }
  const char* whose = ped == localPed ? "OUR OWN ped" : "a REMOTE ped";
  const auto bound = weaponBindings_.find(WeaponKey(static_cast<uint16_t>(player), model));
  if (bound == weaponBindings_.end()) {
    if (WeaponGateLets(gateKey, 4))
      LogF(kLogInf,
           "AssetManager: weapon model %d for player %d stays STOCK - no skin is bound to that (player, weapon) pair "
           "(%zu binding(s) registered) [ped=%p %s, localPed=%p, localId=%d]",
           model, player, weaponBindings_.size(), AsPtr(ped), whose, AsPtr(localPed), local);
    return model;
  }
  const int32_t clone = bound->second;
  const auto path = cloneArtPaths_.find(clone);
  const std::string dff = path == cloneArtPaths_.end() ? std::string() : path->second;
  // The clone id goes out only once its art is in place; until then the ped keeps the stock model.
  if (game_->EnsureCloneArt(static_cast<uint32_t>(clone), dff.c_str())) {
    if (WeaponGateLets(gateKey, 3))
      LogF(kLogInf, "AssetManager: weapon model %d for player %d -> clone %d (skin applied) [ped=%p %s, localId=%d]",
           model, player, clone, AsPtr(ped), whose, local);
    return clone;
  }
  if (WeaponGateLets(gateKey, 2))
    LogF(kLogWrn,
         "AssetManager: weapon model %d for player %d stays STOCK - clone %d is bound but its art would not load (dff "
         "'%s')",
         model, player, clone, dff.empty() ? "(none)" : dff.c_str());
  return model;
}

// Answers from the cache when the entry still holds, then tries the local ped, the SA:MP lookup
// and last the position match. -1 means no known owner, and that answer is cached as well.
int32_t AssetManager::FindPedOwner(uint32_t ped) {
  if (ped == 0) return -1;
  const uint32_t changes = instanceGame_->LocalIdChanges();
  // Entries are judged against the local player id, so a change of that id makes the whole cache
  // unreliable.
  if (changes != seenLocalIdChanges_) {
    pedOwners_.clear();
    seenLocalIdChanges_ = changes;
  }
  const int local = instanceGame_->LocalPlayerId();
  const uint32_t localPed = instanceGame_->LocalPlayerPed();
  const uint32_t now = instanceGame_->Now();
  const auto cached = pedOwners_.find(ped);
  if (cached != pedOwners_.end()) {
    const PedOwner e = cached->second;
    if (e.player >= 0) {
      // A cached owner is proved again on each use, because a ped address can pass to another
      // player. The local ped must map to the local id, and any other ped must not; a remote owner
      // needs the pool to still give this ped, or, if found by position, the same position match
      // again.
      const bool trusted =
          (ped == localPed && e.player == local) ||
          (e.player != local && ((e.byPosition && MatchByPosition(ped) == e.player) ||
                                 instanceGame_->RemotePlayerPed(static_cast<uint16_t>(e.player)) == ped));
      if (trusted) return e.player;
    } else if (now - e.tick < kNoOwnerTrustMs) {
      // An unknown owner stays unknown for under a second: asked again after 400 ms it is still
      // -1, after 1000 ms the full search runs. This spares repeated searches for peds that belong
      // to nobody.
      return -1;
    }
    pedOwners_.erase(ped);
  }
  int32_t player = -1;
  bool byPosition = false;
  if (ped == localPed) {
    player = local;
  } else {
    player = instanceGame_->FindPlayerIdByPed(ped);
    // The local id for a ped that is not the local one contradicts itself, so it counts as no
    // answer.
    if (player < 0 || player == local) {
      player = MatchByPosition(ped);
      byPosition = player >= 0;
      if (byPosition && positionMatches_ < kPositionMatchLines) {
        ++positionMatches_;
        LogF(kLogInf, "AssetManager: SA:MP could not name the owner of ped %p - matched player %d by live position instead",
             AsPtr(ped), player);
      }
    }
  }
  if (pedOwners_.size() > kOwnerCacheMax) pedOwners_.clear();
  pedOwners_[ped] = {player, now, byPosition};
  return player;
}

// The reverse of FindPedOwner: the local player first, then the pool, and the owner cache only
// when the pool is unreadable or the id is out of its range. A readable pool's answer is final,
// even 0.
uint32_t AssetManager::FindPlayerPed(uint16_t playerId) {
  const int local = instanceGame_->LocalPlayerId();
  if (local >= 0 && playerId == local) return instanceGame_->LocalPlayerPed();
  if (playerId < kSampPlayerLimit && instanceGame_->PlayerPoolReadable())
    return instanceGame_->RemotePlayerPed(playerId);
  for (const auto& [ped, owner] : pedOwners_)
    if (owner.player == playerId) return ped;
  return 0;
}

void AssetManager::ResyncWeaponInHand(uint16_t playerId, int32_t weaponModel) {
  if (weaponModel <= 0) return;
  const uint32_t ped = FindPlayerPed(playerId);
  // A player holding another weapon is left alone, as there is nothing in hand to rebuild for this
  // one.
  if (ped != 0 && instanceGame_->WeaponModelInHand(ped) == weaponModel)
    instanceGame_->RebuildWeaponInHand(ped, weaponModel);
}

// Compares the model of the weapon object in each bound player's hand with the expected one and
// rebuilds it on a mismatch. Bound keys expect their clone; keys whose binding was cleared expect
// the stock model and stay listed until that is seen.
void AssetManager::CheckWeaponSkins() {
  if (weaponBindings_.empty() && clearedWeaponKeys_.empty()) return;
  const uint32_t now = instanceGame_->Now();
  // weaponChecked_ lets the first pass run whatever the clock says.
  if (weaponChecked_ && now - lastWeaponCheck_ < kWeaponCheckMs) return;
  weaponChecked_ = true;
  lastWeaponCheck_ = now;
  struct Work {
    uint32_t key;
    int32_t expected;
    bool cleared;
  };
  // Collected up front because the loop below erases from clearedWeaponKeys_, which would break an
  // iteration over it.
  std::vector<Work> work;
  for (const auto& [key, clone] : weaponBindings_) work.push_back({key, clone, false});
  // A key that was cleared and then bound again is already listed with its clone; adding it here
  // would set two expectations against each other.
  for (uint32_t key : clearedWeaponKeys_)
    if (weaponBindings_.count(key) == 0) work.push_back({key, static_cast<int32_t>(key & 0xFFFF), true});
  for (const Work& w : work) {
    // The key holds the player in the upper 16 bits and the weapon model in the lower: 328035 is
    // player 5 with model 355.
    const int32_t weapon = static_cast<int32_t>(w.key & 0xFFFF);
    const uint16_t player = static_cast<uint16_t>(w.key >> 16);
    if (weapon == 0) continue;
    const uint32_t ped = FindPlayerPed(player);
    if (ped == 0 || instanceGame_->WeaponModelInHand(ped) != weapon) continue;
    const int32_t before = instanceGame_->WeaponObjectModel(ped);
    if (before == w.expected) {
      weaponRetry_.erase(w.key);
      if (w.cleared) std::erase(clearedWeaponKeys_, w.key);
      continue;
    }
    WeaponRetryRecord& retry = weaponRetry_[w.key];
    // A new ped or a new expected model is a new problem, so the attempts and any pause start
    // over.
    if (retry.ped != ped || retry.expected != w.expected) retry = {ped, w.expected, 0, 0};
    // The signed difference keeps the order right when the clock wraps: a retryAfter of 10 seen at
    // 0xFFFFFFF0 is 26 ms ahead, so the pause holds. 0 stands for no pause.
    if (retry.retryAfter != 0 && static_cast<int32_t>(retry.retryAfter - now) > 0) continue;
    retry.retryAfter = 0;
    if (retry.attempts < kRebuildsPerRound) {
      ++retry.attempts;
      instanceGame_->RebuildWeaponInHand(ped, weapon);
      // Read back from the ped, so success is judged by the model now in hand and not by the call
      // having returned.
      const int32_t after = instanceGame_->WeaponObjectModel(ped);
      const bool fixed = after == w.expected;
      LogF(fixed ? kLogInf : kLogWrn,
           "AssetManager: zbran %d hrace %u v ruce mela model %d, ma mit %d - po prestaveni %s (pokus %u, ped %p)",
           weapon, player, before, w.expected, fixed ? "SEDI" : "PORAD NESEDI", retry.attempts, AsPtr(ped));
      if (fixed) {
        weaponRetry_.erase(w.key);
        if (w.cleared) std::erase(clearedWeaponKeys_, w.key);
      } else if (retry.attempts >= kRebuildsPerRound) {
        // Failures at 0, 500 and 1000 ms use up the round; the next try comes at 16000 ms at the
        // earliest, with a full set of three attempts.
        retry.attempts = 0;
        retry.retryAfter = now + kRebuildPauseMs;
      }
    }
  }
}

}  // namespace qv::assets
