/*
 * Turns the server's clothes commands into outfit state and decides when that state has to be
 * built. OnClothesRpc stores parts and body values and sets rebuild marks; Tick, at most once per
 * 250 ms, lets ProcessPeers try one peer and then checks the local ped, whose rebuild goes through
 * RebuildLocal. Init has to run first, since commands and ticks are ignored until then. Local
 * state lives in localOutfit_ and localMask_, each peer's in its peers_ entry, and clones pass
 * between peers through freeClones_.
 */
#include "world/clothes/clothes_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/ascii_case.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"

namespace qv::gta {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {

constexpr uint32_t kTickMs = 250;
// Shortest gap between local rebuilds, measured from the last one that completed through model 0.
constexpr uint32_t kRebuildMs = 250;
// How many times Tick dresses the ped again after he loses the outfit before it waits for a new
// command; without a limit this could loop forever.
constexpr uint8_t kRedressMax = 2;
constexpr float kBodyMax = 1000.0f;

// The values are the command bytes on the wire, counted from 0 (kSetPart) to 7 (kPeerBody), so
// reordering or inserting entries breaks the protocol.
enum Op : uint8_t { kSetPart, kClearPartOp, kApply, kPeerSet, kPeerClear, kPeerGone, kLocalBody, kPeerBody };

// NaN is handled first, because clamp would let it through and NaN never equals itself, which
// would make the unchanged checks fail every time. So -5 becomes 0 and 1500 becomes 1000.
float ClampBody(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, kBodyMax); }
bool SameNames(const ClothesPart& p, const std::string& t, const std::string& m) {
  return p.textureName == t && p.modelName == m;
}
// The bit pattern of a float for hashing; memcpy avoids the undefined behaviour of a pointer cast.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

// Allows ASCII letters, digits, underscore and hyphen up to kClothesNameMax characters. An empty
// name passes too, since it stands for no texture or no model.
bool IsValidClothesName(const std::string& name) {
  if (name.size() > kClothesNameMax) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// True when the whole name, ignoring case, is one of the body skin textures; a longer name that
// merely contains one does not match.
bool IsBodySkinTexture(const std::string& name) {
  static constexpr std::string_view kSkins[] = {"torso", "player_torso", "legs", "player_legs",
                                                "feet",  "foot",         "player_feet"};
  // Compared in place: no lower-case copy per part.
  return std::any_of(std::begin(kSkins), std::end(kSkins),
                     [&](std::string_view skin) { return platform::EqualsIgnoringCase(name, skin); });
}

// Hashes everything that shapes a peer's body, so BuildPeer can skip an outfit it has already
// built. Arithmetic wraps at 32 bits: mask 2 starts from 0x3C6EF362. Fat and muscle enter only
// when a body was set.
uint32_t OutfitFingerprint(const PeerOutfit& e) {
  uint32_t h = e.mask * 0x9E3779B1u;
  for (const ClothesPart& p : e.outfit) h = (h * 31u + p.textureKey) * 31u + p.modelKey;
  if (e.bodySet) h = (h * 31u + Bits(e.fat)) * 31u + Bits(e.muscle);
  return h;
}

// Five bytes: the status, then the mask with its lowest byte first, so mask 0x00020001 goes out as
// 01 00 02 00.
std::vector<uint8_t> ClothesStatusPayload(uint8_t status, uint32_t mask) {
  std::vector<uint8_t> out{status};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(mask >> (8 * i)));
  return out;
}

void ClothesManager::Init() {
  clothesEnabled_ = game_.GetBool("clothes", true) ? 1 : 0;
  restoreTemplate_ = game_.GetBool("clothes_restore_template", true) ? 1 : 0;
  peersEnabled_ = game_.GetBool("clothes_peers", true) ? 1 : 0;
  if (!peersEnabled_)
    LogF(kLogInf,
         "ClothesManager: clothes_peers=0 - other players stay in their stock skin; only this client's own outfit is "
         "applied.");
  if (!restoreTemplate_)
    LogF(kLogWrn,
         "ClothesManager: clothes_restore_template=0 - the outfit is left on model 0 and every other CJ inherits it. "
         "Bisect only.");
  // Set even when clothes are disabled, because OnClothesRpc must get past its first check to
  // answer with kClothesDisabled.
  initialised_ = 1;
  LogF(kLogInf, clothesEnabled_ ? "ClothesManager: ready (CJ clothes on the local player)"
                                : "ClothesManager: disabled by config (clothes=0)");
}

// Reports to the server only when the status or the mask changed since the last report.
// kClothesRedressFailed is exempt, as each such failure asks the server to act.
void ClothesManager::SendStatus(uint8_t status) {
  if (status != kClothesRedressFailed && status == lastStatus_ && localMask_ == lastReportedMask_) return;
  lastStatus_ = status;
  lastReportedMask_ = localMask_;
  game_.SendReport(status, localMask_);
}

void ClothesManager::StorePart(ClothesPart& p, const std::string& texture, const std::string& model) {
  p.textureName = texture;
  p.modelName = model;
  // Key 0 means nothing in the slot. A body skin texture gets 0 as well, but its name is kept, so
  // SameNames still recognises the same command when it is repeated.
  p.textureKey = IsBodySkinTexture(texture) || texture.empty() ? 0 : game_.NameKey(texture);
  p.modelKey = model.empty() ? 0 : game_.NameKey(model);
}

// Stores one local part and requests a rebuild. False means the input was rejected; a repeat of
// the current names returns true without a rebuild, and two empty names clear the part.
bool ClothesManager::SetPart(uint8_t part, const std::string& texture, const std::string& model) {
  if (part >= kClothesParts || !IsValidClothesName(texture) || !IsValidClothesName(model)) return false;
  if (texture.empty() && model.empty()) return ClearPart(part);
  ClothesPart& p = localOutfit_[part];
  if (SameNames(p, texture, model)) return true;
  if (IsBodySkinTexture(texture))
    LogF(kLogInf,
         "ClothesManager: cast %u dostala '%s', coz je kuze tela, ne obleceni - beru to jako 'nic na slotu', aby "
         "zustala videt tetovani",
         part, texture.c_str());
  StorePart(p, texture, model);
  localMask_ |= 1u << part;
  // A new command earns a fresh set of redress attempts.
  redressAttempts_ = 0;
  rebuildRequested_ = 1;
  return true;
}

// Clears one part or, with kClearAllParts, the whole outfit. A rebuild is requested only if the
// mask changed, so clearing an empty slot costs nothing.
bool ClothesManager::ClearPart(uint8_t part) {
  const uint32_t before = localMask_;
  if (part == kClearAllParts) {
    localOutfit_ = Outfit{};
    localMask_ = 0;
  } else if (part >= kClothesParts) {
    return false;
  } else {
    localOutfit_[part] = ClothesPart{};
    localMask_ &= ~(1u << part);
  }
  if (localMask_ != before) {
    redressAttempts_ = 0;
    rebuildRequested_ = 1;
  }
  return true;
}

// Creates the entry if the player has none, so callers that must not create one have to look in
// peers_ first.
PeerOutfit& ClothesManager::PeerEntry(uint16_t player) {
  PeerOutfit& e = peers_[player];
  // The player's command ends any back-off of a failed build.
  e.retryAfter = 0;
  e.backoffMs = 0;
  return e;
}

// The peer counterpart of SetPart: stores the part and marks the peer for ProcessPeers, which does
// the building.
bool ClothesManager::SetPeerPart(uint16_t player, uint8_t part, const std::string& texture, const std::string& model) {
  if (part >= kClothesParts || !IsValidClothesName(texture) || !IsValidClothesName(model)) return false;
  if (texture.empty() && model.empty()) {
    ClearPeerPart(player, part);
    return true;
  }
  PeerOutfit& e = PeerEntry(player);
  // Updated even when the part turns out unchanged, so peers still being addressed are the last to
  // lose their clone.
  e.lastUse = game_.Now();
  ClothesPart& p = e.outfit[part];
  if (SameNames(p, texture, model)) return true;
  StorePart(p, texture, model);
  e.rebuild = 1;
  e.mask |= 1u << part;
  return true;
}

void ClothesManager::ClearPeerPart(uint16_t player, uint8_t part) {
  // Checked before PeerEntry, which would otherwise create an empty entry for an unknown player.
  if (peers_.count(player) == 0) return;
  PeerOutfit& e = PeerEntry(player);
  e.lastUse = game_.Now();
  const uint32_t before = e.mask;
  if (part == kClearAllParts) {
    e.outfit = Outfit{};
    e.mask = 0;
  } else if (part >= kClothesParts) {
    return;
  } else {
    e.outfit[part] = ClothesPart{};
    e.mask &= ~(1u << part);
  }
  if (e.mask != before) e.rebuild = 1;
}

// Unbinds the player from his clone and returns the id for reuse. The outfit and the rebuild mark
// are left alone, so the caller decides whether the peer is built again.
void ClothesManager::DropPeerClone(uint16_t player, PeerOutfit& e) {
  if (e.cloneId > 0) {
    game_.UnbindOutfitClone(player);
    // An id listed twice would be handed to two players, who would then overwrite each other's
    // body.
    if (std::find(freeClones_.begin(), freeClones_.end(), e.cloneId) == freeClones_.end())
      freeClones_.push_back(e.cloneId);
  }
  e.cloneId = -1;
}

// Reads an operation byte and then the fields of that operation. A message that ends early is
// dropped before it changes any state.
void ClothesManager::OnClothesRpc(RakNet::BitStream& bs) {
  if (!initialised_) return;
  if (!clothesEnabled_) {
    SendStatus(kClothesDisabled);
    return;
  }
  uint8_t op = 0;
  if (!bs.Read(op)) return;
  uint8_t part = 0;
  uint16_t player = 0;
  std::string texture, model;
  float fat = 0, muscle = 0;
  // Both names are length-limited while being read; their characters are checked later by SetPart
  // and SetPeerPart.
  const auto readNames = [&] {
    return network::ReadString8(&bs, texture, kClothesNameMax) && network::ReadString8(&bs, model, kClothesNameMax);
  };
  switch (op) {
    case kSetPart:
      if (!bs.Read(part) || !readNames()) return;
      if (SetPart(part, texture, model)) {
        LogF(kLogInf, "ClothesManager: prijata cast %u tex='%s' model='%s' -> maska 0x%08X", part, texture.c_str(),
             model.c_str(), localMask_);
      } else {
        LogF(kLogWrn,
             "ClothesManager: rejected part %u tex='%s' model='%s' (bad part index or a name that is not a player.img "
             "entry)",
             part, texture.c_str(), model.c_str());
      }
      return;
    case kClearPartOp:
      if (bs.Read(part)) ClearPart(part);
      return;
    // Asks for a rebuild even if no part has changed.
    case kApply: rebuildRequested_ = 1; return;
    case kPeerSet:
      if (!bs.Read(player) || !bs.Read(part) || !readNames()) return;
      if (player >= kClothesPeerIdLimit) return;
      SetPeerPart(player, part, texture, model);
      return;
    case kPeerClear:
      if (!bs.Read(player) || !bs.Read(part) || player >= kClothesPeerIdLimit) return;
      ClearPeerPart(player, part);
      return;
    case kPeerGone: {
      if (!bs.Read(player) || player >= kClothesPeerIdLimit) return;
      const auto it = peers_.find(player);
      if (it == peers_.end()) return;
      // The clone has to be returned before the entry is erased, since the entry is the only
      // record of who holds it.
      DropPeerClone(player, it->second);
      peers_.erase(it);
      return;
    }
    case kLocalBody: {
      if (!bs.Read(fat) || !bs.Read(muscle)) return;
      fat = ClampBody(fat);
      muscle = ClampBody(muscle);
      // Compared after clamping, so 1500 followed by 1000 counts as the same body.
      if (localBodySet_ && fat == localFat_ && muscle == localMuscle_) return;
      localBodySet_ = 1;
      localFat_ = fat;
      localMuscle_ = muscle;
      // If the stats cannot be written now, the values are already stored and Tick keeps trying to
      // bring the game in line with them.
      if (game_.WriteCStats(fat, muscle)) {
        PushBodyStats();
        redressAttempts_ = 0;
        rebuildRequested_ = 1;
      }
      return;
    }
    case kPeerBody: {
      if (!bs.Read(player) || !bs.Read(fat) || !bs.Read(muscle) || player >= kClothesPeerIdLimit) return;
      fat = ClampBody(fat);
      muscle = ClampBody(muscle);
      PeerOutfit& e = PeerEntry(player);
      e.lastUse = game_.Now();
      if (e.bodySet && e.fat == fat && e.muscle == muscle) return;
      e.bodySet = 1;
      e.fat = fat;
      e.muscle = muscle;
      e.rebuild = 1;
      return;
    }
    default: return;
  }
}

// Periodic driver, in this order: throttle, peers, watch on the local ped, body stats, and finally
// the decision whether to rebuild. The watch comes before that decision because it may request a
// rebuild itself.
void ClothesManager::Tick() {
  if (!initialised_ || !clothesEnabled_) return;
  const bool active = localMask_ != 0 || rebuildRequested_ || localBodySet_;
  if (!active && peers_.empty()) return;
  const uint32_t now = game_.Now();
  // Unsigned subtraction stays correct when the counter wraps, and tickedOnce_ lets the first call
  // through whatever the clock says.
  if (tickedOnce_ && now - lastTick_ < kTickMs) return;
  tickedOnce_ = true;
  lastTick_ = now;
  ProcessPeers(now);
  if (!active) return;

  const uint32_t ped = game_.LocalPed();
  if (watching_) {
    bool unchanged = false;
    // The watched ped is gone or replaced, so the comparison means nothing; the watch ends and the
    // redress count starts over.
    if (ped == 0 || ped != dressedPed_) {
      redressAttempts_ = 0;
    } else {
      const ClumpProbe probe = game_.ProbePed(ped);
      if (probe.clump == watchClump_ && probe.vertices == watchVertices_) {
        unchanged = true;
      } else {
        // Fewer vertices than right after dressing means the outfit is gone: 900 against a
        // baseline of 1200, say. A negative count means no geometry was read and is not taken as a
        // loss.
        const bool lost = probe.vertices >= 0 && probe.vertices < watchVertices_;
        char tail[64];
        if (lastPeerBuildTick_ != 0) {
          std::snprintf(tail, sizeof tail, "  (posledni peer build pred %u ms)", now - lastPeerBuildTick_);
        } else {
          std::snprintf(tail, sizeof tail, "  (peer build: v tomhle sezeni zadny)");
        }
        LogF(kLogWrn,
             "ClothesManager: the local ped was RE-INSTANCED %u ms after the outfit went on - clump %p/%d vert(s) is "
             "now %p/%d. Something outside this module rebuilt him from model 0.%s%s",
             now - watchSince_, AsPtr(watchClump_), watchVertices_, AsPtr(probe.clump), probe.vertices,
             lost ? "  He lost the outfit - dressing him again." : "  Geometry is intact, leaving him alone.", tail);
        if (lost && localMask_ != 0) {
          if (redressAttempts_ < kRedressMax) {
            rebuildRequested_ = 1;
            ++redressAttempts_;
          } else {
            LogF(kLogWrn,
                 "ClothesManager: telo se po obleceni znovu srazilo na stockove - nechavam to byt, dalsi pokus az na "
                 "novy prikaz ze serveru (jinak by to slo dokola)");
          }
        }
      }
    }
    // One observed change ends the watch; the next rebuild through model 0 starts it again with a
    // new baseline.
    if (!unchanged) watching_ = 0;
  }

  // Runs on each active tick, since the game may change its stats or rebuild model 0 between
  // ticks.
  if (localBodySet_) {
    float fat = 0, muscle = 0;
    if (game_.ReadCStats(&fat, &muscle) && (fat != localFat_ || muscle != localMuscle_))
      game_.WriteCStats(localFat_, localMuscle_);
    PushBodyStats();
    GuardTemplate(now);
  }

  bool due = rebuildRequested_ != 0;
  if (!due) {
    if (ped == 0) return;
    // Once a clone has been built, the record of that build is compared rather than the ped's
    // descriptor.
    const bool cloneMode = game_.GetBool("clothes_local_clone", true) && localClone_ >= 1 && localCloneBuilt_;
    if (cloneMode) {
      due = builtMask_ != localMask_;
      for (int p = 0; p < kClothesParts && !due; ++p)
        due = (localMask_ >> p & 1u) != 0 && builtTextureKeys_[p] != localOutfit_[p].textureKey;
    } else if (ped != dressedPed_) {
      // A different ped than the one dressed last wears nothing of the outfit yet.
      due = true;
    } else {
      // Same ped in model 0 mode: the descriptor is compared with the wanted texture keys, for the
      // parts set in the mask only. An unreadable descriptor triggers no rebuild.
      ClothesDescription d{};
      const uint32_t address = game_.PedDescriptionAddress(ped);
      if (address != 0 && game_.ReadDescription(address, &d))
        for (int p = 0; p < kClothesParts && !due; ++p)
          due = (localMask_ >> p & 1u) != 0 && d.textureKeys[p] != localOutfit_[p].textureKey;
    }
  }
  // A rebuild held back by the gap is not lost: the request flag stays set or the comparison finds
  // the difference again on a later tick.
  if (due && now - lastRebuildTick_ >= kRebuildMs) RebuildLocal();
}

// Ends all peer bindings and forgets the outfits. Clearing initialised_ first makes a second call
// return at once.
void ClothesManager::Shutdown() {
  const uint8_t was = initialised_;
  initialised_ = 0;
  if (!was) return;
  // Players are unbound while their entries still exist, because the entries hold the clone ids.
  for (auto& [player, e] : peers_)
    if (e.cloneId > 0) game_.UnbindOutfitClone(player);
  peers_.clear();
  freeClones_.clear();
  allocatedClones_.clear();
  localOutfit_ = Outfit{};
  localMask_ = 0;
  templateSaved_ = 0;
  dressedPed_ = 0;
  rebuildRequested_ = 0;
}

}  // namespace qv::gta
