// The building side of the outfit manager: the local outfit into its private
// clone (or through model 0), other players' outfits into clones of their
// own, at most 16 clones recycled by least recent use.
#include <algorithm>
#include <cmath>

#include "core/log/log.h"
#include "game/game_access.h"
#include "world/clothes/clothes_manager.h"

namespace qv::gta {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {
// Shortest gap between two log lines about a deferred rebuild. With Tick running every 250 ms,
// about 12 deferrals in a row share one line.
constexpr uint32_t kDeferLogMs = 3000;
// Shortest gap between two attempts of GuardTemplate to rebuild model 0, so a restore that fails
// is not repeated on every tick.
constexpr uint32_t kTemplateGuardMs = 2000;
// A failed peer build waits 1 s, doubling up to 30 s.
constexpr uint32_t kPeerRetryFirstMs = 1000, kPeerRetryMaxMs = 30000;
constexpr size_t kCheckedPartsLogged = 6;
// The lines are built only for a log that takes them.
void LogProbe(const char* label, const char* moment, const ClumpProbe& p) {
  const core::Log& log = core::Log::Instance();
  if (log.Takes(kLogInf)) LogF(kLogInf, "%s", ProbeShapeLine(label, moment, p).c_str());
  const uint8_t level = ProbeLevel(p);
  if (log.Takes(level)) LogF(level, "%s", ProbeTextureLine(label, moment, p).c_str());
}
}  // namespace

// Turns an outfit into the part list the build calls take, in ascending part order. The shift
// binds tighter than &, so mask 0x5 yields parts 0 and 2. Mask bits at or above kClothesParts are
// ignored.
std::vector<PartKeys> ClothesManager::PartsOf(const Outfit& outfit, uint32_t mask) const {
  std::vector<PartKeys> parts;
  for (int p = 0; p < kClothesParts; ++p)
    if ((mask >> p & 1u) != 0) parts.push_back({static_cast<uint8_t>(p), outfit[p].textureKey, outfit[p].modelKey});
  return parts;
}

// Hands out a clone id in three steps: a returned id first, then a new one while the cap allows,
// then one taken from a peer. Returns -1 when none can be had. The caller owns the id until
// DropPeerClone puts it back in freeClones_.
int32_t ClothesManager::AllocateClothesClone() {
  if (!freeClones_.empty()) {
    const int32_t id = freeClones_.back();
    freeClones_.pop_back();
    return id;
  }
  // The cap counts the ids created since the last Shutdown, including those now lying in
  // freeClones_ and the local player's clone, because ids are not removed from this list when they
  // are returned.
  if (allocatedClones_.size() < kClothesClonesMax) {
    const int32_t id = game_.CreateClothesClone();
    // A failed creation is not recorded, so it uses up none of the cap and a later call may try
    // again.
    if (id <= 0) return -1;
    allocatedClones_.push_back(id);
    return id;
  }
  // All in use: the peer used longest ago gives its clone up (the local one never does).
  auto oldest = peers_.end();
  // Only entries holding a clone are candidates. The peer asking for a clone has none at this
  // point, so it cannot be picked itself, and the local clone is not in peers_ at all.
  for (auto it = peers_.begin(); it != peers_.end(); ++it)
    if (it->second.cloneId > 0 && (oldest == peers_.end() || it->second.lastUse < oldest->second.lastUse)) oldest = it;
  if (oldest == peers_.end()) return -1;
  LogF(kLogInf,
       "ClothesManager: %d clothes model slots in use - recycling player %u's to make room (they fall back to a stock "
       "CJ)",
       static_cast<int>(kClothesClonesMax), oldest->first);
  // This puts the id into freeClones_, from which it is taken below. The entry stays in the map,
  // which keeps the iteration in ProcessPeers valid, and the rebuild mark queues that peer for a
  // new clone.
  DropPeerClone(oldest->first, oldest->second);
  oldest->second.rebuild = 1;
  if (freeClones_.empty()) return -1;
  const int32_t id = freeClones_.back();
  freeClones_.pop_back();
  return id;
}

// Returns the undressed body that outfits are laid over, chosen once and then cached: the saved
// local snapshot, else the local ped's descriptor, else the stock outfit. Fat and muscle are
// zeroed in each case, so the local player's build does not leak into other bodies. Null means no
// source was available, and the next call tries again.
const ClothesDescription* ClothesManager::GetPeerBase() {
  if (peerBaseReady_) return &peerBase_;
  if (templateSaved_) {
    peerBase_ = templateSnapshot_;
    peerBase_.fat = peerBase_.muscle = 0;
    peerBaseReady_ = 1;
    LogF(kLogInf, "ClothesManager: peer bodies will be built on the local player's own default CJ descriptor");
    return &peerBase_;
  }
  const uint32_t ped = game_.LocalPed();
  // The live descriptor serves as a base only while the player wears no server parts and stands on
  // model 0; otherwise it could already contain the outfit.
  if (localMask_ == 0 && ped != 0 && game_.PedModel(ped) == 0) {
    const uint32_t address = game_.PedDescriptionAddress(ped);
    if (address != 0 && game_.ReadDescription(address, &peerBase_)) {
      peerBase_.fat = peerBase_.muscle = 0;
      peerBaseReady_ = 1;
      return &peerBase_;
    }
  }
  if (!game_.StockDefaultOutfit(&peerBase_)) return nullptr;
  peerBase_.fat = peerBase_.muscle = 0;
  peerBaseReady_ = 1;
  LogF(kLogInf, "ClothesManager: no local CJ descriptor to copy - peer bodies will be built on the stock default outfit");
  return &peerBase_;
}

// Drops entries that have nothing left to show, then tries at most one marked peer. The mark is
// cleared before the build, and BuildPeer sets it again for failures worth retrying, which is how
// a retry is told from a build that was not needed.
void ClothesManager::ProcessPeers(uint32_t now) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    // Neither parts nor a body remain, so the clone goes back for reuse. erase returns the next
    // iterator; advancing the erased one would be undefined.
    if (it->second.rebuild && it->second.mask == 0 && !it->second.bodySet) {
      DropPeerClone(it->first, it->second);
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [player, e] : peers_) {
    if (!e.rebuild) continue;
    // The signed difference keeps this right when the millisecond counter wraps: with retryAfter
    // 0xFFFFFFF0 and now 5 the difference is 21, so the retry is due. A waiting peer is passed
    // over and does not use up the pass.
    if (e.retryAfter != 0 && static_cast<int32_t>(now - e.retryAfter) < 0) continue;
    e.rebuild = 0;
    const bool built = BuildPeer(player, e);
    if (built) {
      e.lastUse = now;
      lastPeerBuildTick_ = game_.Now();
      e.retryAfter = 0;
      e.backoffMs = 0;
    } else if (e.rebuild) {
      // Failed: the mark stays and the build is tried again after a back-off.
      e.backoffMs = e.backoffMs == 0 ? kPeerRetryFirstMs : std::min(e.backoffMs * 2, kPeerRetryMaxMs);
      // Repeated failures wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms. Zero means no wait
      // is set, so a sum that wraps to exactly 0 is moved to 1.
      e.retryAfter = now + e.backoffMs;
      if (e.retryAfter == 0) e.retryAfter = 1;
    }
    return;  // one peer per pass
  }
}

// Builds one peer's outfit into its clone and puts the ped on it. True means the clone was built,
// even if the ped could not be switched to it. False with e.rebuild set asks ProcessPeers for a
// retry; false without it ends the request.
bool ClothesManager::BuildPeer(uint16_t player, PeerOutfit& e) {
  if (!peersEnabled_) return false;
  const ClothesDescription* base = GetPeerBase();
  if (base == nullptr) return false;
  const uint32_t h = OutfitFingerprint(e);
  // Same fingerprint and the clone still has its clump, so the work is skipped. The clump test
  // matters because the model's geometry may be gone although the hash still matches.
  if (e.built && e.buildHash == h && e.cloneId > 0 && game_.ModelHasClump(e.cloneId)) return false;
  // An existing clone is reused, so a changed outfit is built over the old one under the same id.
  if (e.cloneId < 1) e.cloneId = AllocateClothesClone();
  if (e.cloneId < 1) {
    e.cloneId = -1;
    e.rebuild = 1;
    return false;
  }
  // The parts go onto a copy, so the cached base stays undressed for the next build.
  ClothesDescription desc{};
  if (!game_.ApplyParts(&desc, *base, PartsOf(e.outfit, e.mask))) {
    e.rebuild = 1;  // retried after the back-off like the other failures
    return false;
  }
  // Applied after the parts; without a body command the zero fat and muscle of the base remain.
  if (e.bodySet) {
    desc.fat = e.fat;
    desc.muscle = e.muscle;
  }
  if (!game_.LoadModel(e.cloneId) || !game_.BuildOutfitIntoModel(e.cloneId, desc)) {
    // Gives the id back, so the retry starts by allocating again, and a clone with a failed build
    // does not stay bound to the player.
    DropPeerClone(player, e);
    e.rebuild = 1;
    return false;
  }
  if (game_.GetBool("clothes_shoulder_fix", true) && !game_.RepairShoulderHelpers(e.cloneId))
    LogF(kLogInf,
         "ClothesManager: peer %u - the shoulder-helper repair moved nothing on clone %d (no 301/302 nodes, or no skin "
         "to repair)",
         player, e.cloneId);
  const ClumpProbe probe = game_.ProbeModel(e.cloneId);
  LogF(kLogInf, "ClothesManager: peer %u built into clone %d - clump %p %d vert(s) %d mat(s), mask 0x%08X%s", player,
       e.cloneId, AsPtr(probe.clump), probe.vertices, probe.materials, e.mask,
       probe.vertices < 0 ? "   <-- NO GEOMETRY" : "");
  // Recorded before the binding, so a player kept on another skin still counts as built and the
  // same outfit is not assembled again.
  e.built = 1;
  e.buildHash = h;
  // An APPLY skin wins over the outfit: the ped is then left on it.
  if (!game_.BindOutfitClone(player, e.cloneId)) return true;
  // Without a ped at the moment, the clone is built and bound but there is no one to re-instance.
  const uint32_t ped = game_.PeerPed(player);
  if (ped != 0) {
    if (game_.ReinstancePedOnModel(ped, e.cloneId)) {
      game_.MarkOutfitRedressed(player);
    } else {
      LogF(kLogWrn,
           "ClothesManager: peer %u - klon %d je hotovy, ale prevleknuti peda se nepovedlo; obleceni se objevi az pri "
           "pristim stream-inu",
           player, e.cloneId);
    }
  }
  return true;
}

// Builds the local outfit into a clone of its own, leaving model 0 alone. True tells RebuildLocal
// that the request is dealt with; false sends it on to the model 0 path. A failed re-instance
// still returns true, since the server is told through kClothesRedressFailed.
bool ClothesManager::BuildLocalClone(uint32_t ped, const std::vector<PartKeys>& parts) {
  const ClothesDescription* base = GetPeerBase();
  if (base == nullptr) return false;
  // With no parts and no body set, no clone is made; the request is simply marked as done.
  if (parts.empty() && !localBodySet_) {
    localCloneBuilt_ = 1;
    builtMask_ = localMask_;
    rebuildRequested_ = 0;
    return true;
  }
  ClothesDescription desc{};
  if (!game_.ApplyParts(&desc, *base, parts)) return false;
  if (localBodySet_) {
    desc.fat = localFat_;
    desc.muscle = localMuscle_;
  }
  // The id is kept across rebuilds, so this allocates once and later outfits reuse the same clone.
  // With all clones in use, the allocation can take one from a peer.
  if (localClone_ < 1) localClone_ = AllocateClothesClone();
  if (localClone_ < 1) {
    localClone_ = -1;
    LogF(kLogWrn, "ClothesManager: nedostal jsem slot pro vlastni klon - vracim se na starou cestu pres model 0");
    return false;
  }
  if (!game_.LoadModel(localClone_) || !game_.BuildOutfitIntoModel(localClone_, desc)) {
    LogF(kLogWrn, "ClothesManager: telo se do vlastniho klonu postavit nepodarilo");
    return false;
  }
  game_.RepairShoulderHelpers(localClone_);
  const int localId = game_.LocalPlayerId();
  // A clone is bound by player id, so without an id the build cannot be put on the ped.
  if (localId < 0) return false;
  const bool bound = game_.BindOutfitClone(static_cast<uint16_t>(localId), localClone_);
  if (bound) game_.MarkOutfitRedressed(static_cast<uint16_t>(localId));
  // Records what the clone wears. In clone mode Tick compares these fields with localMask_ and the
  // wanted texture keys to see whether a rebuild is due.
  localCloneBuilt_ = 1;
  builtMask_ = localMask_;
  for (int p = 0; p < kClothesParts; ++p) builtTextureKeys_[p] = localOutfit_[p].textureKey;
  LogF(kLogInf, "ClothesManager: outfit postaven do vlastniho klonu %d - maska 0x%08X, %d cast(i) a nasazen",
       localClone_, localMask_, static_cast<int>(parts.size()));
  LogProbe("klon   ", "po sestaveni", game_.ProbeModel(localClone_));
  if (core::Log::Instance().Takes(kLogInf))
    LogF(kLogInf, "%s", TextureListLine("klon", game_.ModelTextures(localClone_)).c_str());
  // The clump watch in Tick belongs to the model 0 path, so it is switched off here.
  watching_ = 0;
  redressAttempts_ = 0;
  rebuildRequested_ = 0;
  if (!bound) {
    // An APPLY skin wins: the ped stays on it and nothing is dressed.
    SendStatus(kClothesOtherSkin);
    return true;
  }
  if (!game_.ReinstancePedOnModel(ped, localClone_)) {
    LogF(kLogWrn, "ClothesManager: prevleknuti na vlastni klon selhalo, zadam server o SetPlayerSkin");
    SendStatus(kClothesRedressFailed);
  } else {
    SendStatus(kClothesOn);
  }
  return true;
}

// Dresses the local player, through the private clone if possible and through model 0 otherwise.
// The order matters: the undressed descriptor has to be saved before any part is applied, because
// both the restore of model 0 and GetPeerBase rely on it.
void ClothesManager::RebuildLocal() {
  const uint32_t ped = game_.LocalPed();
  if (ped == 0) return;
  const int32_t model = game_.PedModel(ped);
  // Besides model 0, the player's own clone is accepted; it is where an earlier build left him,
  // not a foreign skin.
  const bool onClone = localClone_ >= 1 && model == localClone_;
  if (model != 0 && !onClone) {
    // Logs once per skin change, while SendStatus does its own filtering of repeats.
    if (static_cast<uint16_t>(model) != lastSkinLogged_) {
      lastSkinLogged_ = static_cast<uint16_t>(model);
      LogF(kLogInf,
           "ClothesManager: not dressing - the player is on skin %u, and only CJ (0) is assembled from clothes pieces",
           static_cast<unsigned>(model));
    }
    SendStatus(kClothesOtherSkin);
    return;
  }
  const uint32_t address = game_.PedDescriptionAddress(ped);
  if (address == 0) {
    SendStatus(kClothesNoDescriptor);
    return;
  }
  // A different ped on model 0 brings a new descriptor, so the old snapshot is dropped and taken
  // again below. On the clone the descriptor may already describe the dressed body, so the
  // snapshot is left as it is.
  if (ped != dressedPed_ && !onClone) templateSaved_ = 0;
  if (!templateSaved_ && !onClone) {
    if (!game_.ReadDescription(address, &templateSnapshot_)) {
      SendStatus(kClothesNoDescriptor);
      return;
    }
    dressedPed_ = ped;
    templateSaved_ = 1;
  }
  const std::vector<PartKeys> parts = PartsOf(localOutfit_, localMask_);
  const uint32_t now = game_.Now();
  // Leaves rebuildRequested_ and lastRebuildTick_ untouched, so a pending request is tried again
  // on the next tick without waiting out the rebuild gap.
  if (!game_.CanRebuildNow(ped)) {
    if (!deferLogged_ || now - lastDeferLog_ > kDeferLogMs) {
      deferLogged_ = true;
      lastDeferLog_ = now;
      LogF(kLogInf,
           "ClothesManager: rebuild deferred one tick - the ped's task has no sub-task yet and the game would fault "
           "aborting it");
    }
    return;
  }
  // The clone is preferred; everything below is the fallback when the setting is off or the clone
  // could not be built.
  if (game_.GetBool("clothes_local_clone", true) && BuildLocalClone(ped, parts)) return;
  // Taken before the build because LogBuildTrace judges success by comparing it with the probe
  // made afterwards.
  const ClumpProbe model0Before = LogRoad2Probes(ped, "before the rebuild");
  BuildTrace trace;
  if (!game_.BuildOnModel0(ped, templateSnapshot_, parts, &trace)) {
    // Forgets the snapshot after a failure, so the next attempt reads the descriptor afresh.
    templateSaved_ = 0;
    dressedPed_ = 0;
    return;
  }
  const ClumpProbe model0After = LogRoad2Probes(ped, "after the rebuild ");
  LogBuildTrace(trace, model0Before, model0After);
  if (!parts.empty() && templateSaved_) {
    if (restoreTemplate_) {
      // The ped has its new body by now, so model 0 can be rebuilt from the undressed snapshot.
      // Without this, other peds created from model 0 would wear the player's outfit.
      game_.BuildOutfitIntoPlayerModel(templateSnapshot_);
    } else if (!leftOnModel0Warned_) {
      leftOnModel0Warned_ = true;
      LogF(kLogWrn,
           "ClothesManager: clothes_restore_template=0 - model 0 is LEFT wearing this outfit. Every other CJ that "
           "streams in inherits it; this is a bisect, not a setting to ship with.");
    }
  }
  LogRoad2Probes(ped, "after the restore ");
  LogDescriptorCheck(ped, address, parts);
  // Probed last, after the restore, so the baseline is the state the ped is left in. Tick compares
  // clump and vertex count with it to notice that the ped was re-instanced.
  const ClumpProbe probe = game_.ProbePed(ped);
  watchClump_ = probe.clump;
  watchVertices_ = probe.vertices;
  watchSince_ = now;
  watching_ = 1;
  lastRebuildTick_ = now;
  rebuildRequested_ = 0;
  SendStatus(kClothesOn);
}

// Probes the ped and model 0 for the log and returns the model 0 probe, so RebuildLocal can
// compare it before and after the build.
ClumpProbe ClothesManager::LogRoad2Probes(uint32_t ped, const char* moment) {
  LogProbe("body   ", moment, game_.ProbePed(ped));
  const ClumpProbe model0 = game_.ProbeModel(0);
  LogProbe("model 0", moment, model0);
  return model0;
}

// Turns the recorded steps of a model 0 build into log lines and raises to a warning those that
// show a step had no effect. It changes no state.
void ClothesManager::LogBuildTrace(const BuildTrace& t, const ClumpProbe& before, const ClumpProbe& after) {
  // All ones is what a fill with 0xFF bytes leaves behind; any other value means the fill did not
  // reach the last word.
  const bool landed = t.lastDescriptionWord == 0xFFFFFFFFu;
  LogF(landed ? kLogInf : kLogWrn, "ClothesManager:   0xBC1C78 read back as %08X after the memset%s",
       t.lastDescriptionWord, landed ? "" : "   <-- THE WRITE DID NOT LAND");
  // Index 0 is the state before the two direct builds and index 2 the state after them. A
  // different clump, vertex count or material count counts as a change, and the result is called
  // built only if the call reported success as well.
  const bool changed = t.model0Clump[0] != t.model0Clump[2] || t.model0Vertices[0] != t.model0Vertices[2] ||
                       t.model0MaterialsBefore != t.model0MaterialsAfter;
  const bool built = t.built && changed;
  LogF(built ? kLogInf : kLogWrn,
       "ClothesManager:   our own ConstructPedModel(0) x2: model 0 %d vert(s)/%d mat(s) -> %d -> %d/%d  [clump %p -> %p "
       "-> %p]%s",
       t.model0Vertices[0], t.model0MaterialsBefore, t.model0Vertices[1], t.model0Vertices[2], t.model0MaterialsAfter,
       AsPtr(t.model0Clump[0]), AsPtr(t.model0Clump[1]), AsPtr(t.model0Clump[2]),
       built ? "   (BUILT)" : "   <-- REFUSED, model 0 untouched");
  LogF(kLogInf, "ClothesManager:   after RebuildPlayer: model 0 clump %p", AsPtr(t.model0ClumpAfterRebuild));
  LogF(kLogInf, "ClothesManager:   ped clump %p -> %p after RebuildPlayer%s -> %p final", AsPtr(t.pedClumpBefore),
       AsPtr(t.pedClumpAfterRebuild), t.reinstanceForced ? ", RE-INSTANCE FORCED" : "", AsPtr(t.pedClumpFinal));
  // Model 0 got a new clump while the ped kept his old one, so the new body exists but he is not
  // wearing it.
  if (t.pedClumpFinal == t.pedClumpBefore && before.clump != after.clump)
    LogF(kLogWrn,
         "ClothesManager: the body was BUILT but the ped still holds the old clump even after a forced re-instance - "
         "he is wearing the previous outfit and its textures are orphaned.");
  // Clump, geometry and texture must all be unchanged before the build is reported as having done
  // nothing.
  if (before.clump == after.clump && before.geometry == after.geometry && before.texture == after.texture) {
    LogF(kLogWrn,
         "ClothesManager: NOTHING WAS BUILT - model 0 is unchanged (clump %p, %d vert(s)), so the ped was re-instanced "
         "from an UNDRESSED model. Both our direct ConstructPedModel and RebuildPlayer left it alone.",
         AsPtr(after.clump), after.vertices);
  } else {
    LogF(kLogInf, "ClothesManager: a NEW BODY was built into model 0 (clump %p -> %p, %d -> %d vert(s))",
         AsPtr(before.clump), AsPtr(after.clump), before.vertices, after.vertices);
  }
}

// Reads the ped's descriptor back after a build and compares it with what was asked for. Purely
// diagnostic: a mismatch raises the log level and nothing is corrected.
void ClothesManager::LogDescriptorCheck(uint32_t ped, uint32_t address, const std::vector<PartKeys>& parts) {
  ClothesDescription d{};
  const bool readable = game_.ReadDescription(address, &d);
  LogF(kLogInf, "ClothesManager: applied %d part(s) on ped %p (mask 0x%08X)%s", static_cast<int>(parts.size()),
       AsPtr(ped), localMask_, readable ? "" : "  - descriptor unreadable");
  if (!readable) return;
  for (size_t i = 0; i < parts.size() && i < kCheckedPartsLogged; ++i) {
    const PartKeys& p = parts[i];
    // The descriptor is indexed by part number, not by position in the list, as the list skips
    // unset parts.
    const uint32_t now = d.textureKeys[p.part];
    LogF(now == p.textureKey ? kLogInf : kLogWrn,
         "ClothesManager:   part %-2d asked tex 0x%08X model 0x%08X, descriptor now reads 0x%08X%s", p.part,
         p.textureKey, p.modelKey, now, now == p.textureKey ? "" : "   <-- THE WRITE DID NOT STICK");
  }
  const uint32_t* k = d.modelKeys;
  LogF(kLogInf, "ClothesManager:   model keys %08X %08X %08X %08X %08X %08X %08X %08X %08X %08X", k[0], k[1], k[2],
       k[3], k[4], k[5], k[6], k[7], k[8], k[9]);
  float fat = 0, muscle = 0;
  if (!game_.ReadCStats(&fat, &muscle)) return;
  // Exact comparison on purpose: both sides should hold the same stored value, so any difference
  // means one of them was not updated.
  const bool agree = fat == d.fat && muscle == d.muscle;
  LogF(agree ? kLogInf : kLogWrn, "ClothesManager:   body stats - CStats %.1f/%.1f, descriptor %.1f/%.1f%s", fat,
       muscle, d.fat, d.muscle, agree ? "" : "   <-- THE GAME WILL REBUILD HIM AGAIN NEXT FRAME");
}

// Copies the commanded fat and muscle into the ped's descriptor, in clone mode only. The whole
// descriptor is read, two fields are changed and it is written back, which keeps the clothes keys;
// if both values already match, nothing is written.
void ClothesManager::PushBodyStats() {
  if (!localBodySet_ || !game_.GetBool("clothes_local_clone", true)) return;
  const uint32_t ped = game_.LocalPed();
  const uint32_t address = ped == 0 ? 0 : game_.PedDescriptionAddress(ped);
  ClothesDescription d{};
  if (address == 0 || !game_.ReadDescription(address, &d)) return;
  if (d.fat == localFat_ && d.muscle == localMuscle_) return;
  d.fat = localFat_;
  d.muscle = localMuscle_;
  game_.WriteDescription(address, d);
}

// Watches the descriptor model 0 was last built from and restores the stock body when it carries
// fat or muscle. Runs only in clone mode with a commanded body and the template restore enabled.
void ClothesManager::GuardTemplate(uint32_t now) {
  if (!localBodySet_ || !restoreTemplate_ || !game_.GetBool("clothes_local_clone", true)) return;
  ClothesDescription last{};
  if (!game_.ReadDescription(kLastModel0Description, &last)) return;
  // Fat and muscle both 0 is the body GetPeerBase supplies, so there is nothing to undo; NaN is
  // treated as no usable reading.
  if (std::isnan(last.fat) || std::isnan(last.muscle) || (last.fat == 0 && last.muscle == 0)) return;
  if (now - lastTemplateAttempt_ < kTemplateGuardMs) return;
  // Set before the build, so a failed attempt also waits 2 s. The timer moves only when a restore
  // is actually tried.
  lastTemplateAttempt_ = now;
  const ClothesDescription* base = GetPeerBase();
  if (base != nullptr && game_.BuildOutfitIntoPlayerModel(*base)) {
    LogF(kLogWrn,
         "ClothesManager: hra prestavela sablonu CJ (model 0) s telem %.0f/%.0f - vraceno do stocku, at ostatni CJove "
         "nededi tvoji postavu",
         last.fat, last.muscle);
    // Repeated after the rebuild, in case the ped's own descriptor no longer holds the commanded
    // body.
    PushBodyStats();
  } else {
    LogF(kLogWrn,
         "ClothesManager: sablona CJ (model 0) nese telo %.0f/%.0f a vratit ji do stocku se nepodarilo (model 0 neni "
         "nacteny?) - zkusim znovu",
         last.fat, last.muscle);
  }
}

// Address of the local ped's clothes descriptor, or 0 while there is no ped.
uint32_t ClothesManager::LocalClothesDescription() {
  const uint32_t ped = game_.LocalPed();
  return ped == 0 ? 0 : game_.PedDescriptionAddress(ped);
}

}  // namespace qv::gta
