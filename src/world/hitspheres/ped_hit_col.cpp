/*
 * Hooks the game's ped hit-sphere animation and, for registered models, moves the spheres that
 * landed in the wrong place. Init checks the game's bone table and installs the hook;
 * CaptureStockReference and NoteModelReplaced then register models. Measurement, started from the
 * hook or from Tick, gives a bit mask of misplaced spheres. BuildFix turns that mask and a
 * reference pose into an anchor and an offset per sphere, and ApplyFix writes the result after a
 * hooked animation. A failed check of the table, hook or memory layout sets disabled_, which
 * nothing here clears.
 */
#include "world/hitspheres/ped_hit_col.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "game/entity.h"
#include "game/fault_report.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/game_services.h"
#include "world/hitspheres/model_queries.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace L = layout;
using qv::core::LogF;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

constexpr char kAnimateName[] = "PedHitCol::AnimatePedColModelSkinned";
// A squared distance: centres within 0.000001 of each other count as the same point.
constexpr float kCoincidentSq = 1e-12f;
constexpr float kRadiusTolerance = 0.0001f;
constexpr float kChestAboveFoot = 0.35f;
constexpr float kHeadAboveChest = 0.15f;
constexpr uint32_t kMinSphereArray = 0x10000;
constexpr uint32_t kSphereArrayLastByte = kHitSphereCount * L::kColSphereSize - 1;
constexpr size_t kNamesMax = 160;
constexpr size_t kNameRoom = 16;

// Where the detour finds its owner and the game's code; the trampoline is in
// place before the hook can run.
std::atomic<PedHitCol*> g_owner{nullptr};
void* g_trampoline = nullptr;

uint32_t TrampolineAddress() {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_trampoline));
}

bool Finite(const GameVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
float DistSq(const GameVector& a, const GameVector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
GameVector Sub(const GameVector& a, const GameVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GameVector Add(const GameVector& a, const GameVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
// The signed difference keeps the order right when the 32-bit tick wraps: now 0x10 against when
// 0xFFFFFFF0 gives +0x20, so the deadline has passed. It holds while the two times are less than
// 2^31 ms apart.
bool Before(uint32_t now, uint32_t when) { return static_cast<int32_t>(now - when) < 0; }

bool BoneIdAllowed(int32_t bone) { return (bone >= 0 && bone <= 54) || bone == 201 || (bone >= 301 && bone <= 303); }

const char* SourceText(uint8_t source) {
  switch (source) {
    case kRefStock: return "this model's stock bind pose";
    case kRefLivePed: return "a live ped of this model";
    case kRefShared: return "another model (shared)";
    default: return "?";
  }
}

}  // namespace

uint32_t Fnv1a32(const char* text) {
  uint32_t h = 0x811C9DC5u;
  if (text == nullptr) return h;
  // Read as unsigned bytes, so a character of 0x80 or above is not sign-extended before the xor.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}

// The detour's body, reached from the x86 detour: the owner's repair, or the
// game's routine alone when no owner is left.
uint32_t PedHitColDetourBody(uint32_t modelInfo, uint32_t clump) {
  if (PedHitCol* owner = g_owner.load(std::memory_order_acquire)) return owner->OnAnimate(modelInfo, clump);
  const routines::AnimatePedColModel game(TrampolineAddress(), routines::kAnimatePedColModelSkinned.Name());
  return game(modelInfo, clump);
}

// Clears the owner only if it is still this instance, so destroying an old instance does not
// unhook a newer one from the detour.
PedHitCol::~PedHitCol() {
  PedHitCol* self = this;
  g_owner.compare_exchange_strong(self, nullptr);
}

const char* PedHitCol::BoneName(int32_t bone) {
  switch (bone) {
    case 0: return "ROOT";
    case 1: return "PELVIS";
    case 2: return "SPINE";
    case 3: return "SPINE1";
    case 4: return "NECK";
    case 5: return "HEAD";
    case 6: return "L_BROW";
    case 7: return "R_BROW";
    case 8: return "JAW";
    case 21: return "R_CLAVICLE";
    case 22: return "R_UPPER_ARM";
    case 23: return "R_FORE_ARM";
    case 24: return "R_HAND";
    case 31: return "L_CLAVICLE";
    case 32: return "L_UPPER_ARM";
    case 33: return "L_FORE_ARM";
    case 34: return "L_HAND";
    case 41: return "L_THIGH";
    case 42: return "L_CALF";
    case 43: return "L_FOOT";
    case 51: return "R_THIGH";
    case 52: return "R_CALF";
    case 53: return "R_FOOT";
    case 201: return "BELLY";
    case 301: return "R_BREAST";
    case 302: return "L_BREAST";
    default: return "?";
  }
}

// Gives the sphere index, 0 to 11, that the table assigns to one of four bones. It is -1 for other
// bones, before validation, or when the table has no row for that bone.
int32_t PedHitCol::NodeIndex(int32_t bone) const {
  switch (bone) {
    case kBoneHead: return head_;
    case kBoneSpine1: return spine1_;
    case kBoneLeftFoot: return leftFoot_;
    case kBoneRightFoot: return rightFoot_;
    default: return -1;
  }
}

bool PedHitCol::Init() {
  // The setting is read once and cached; a missing reader counts as enabled.
  if (enabled_ < 0) {
    enabled_ = (deps_.readEnabled == nullptr || deps_.readEnabled()) ? 1 : 0;
    if (enabled_ == 0) LogF(kLogInf, "PedHitCol: skin_hitbox_fix = 0 - ped hitboxes untouched");
  }
  if (enabled_ == 0 || disabled_) return false;
  if (!ValidateColNodeTable()) {
    disabled_ = true;
    return false;
  }
  if (!hookInstalled_) {
    // The owner is published before the hook goes in, because the game may enter the detour as
    // soon as it is installed.
    g_owner.store(this, std::memory_order_release);
    void* detour = PedHitColDetour();
    if (detour != nullptr && deps_.hook != nullptr &&
        deps_.hook(routines::kAnimatePedColModelSkinned.Address(), detour, &g_trampoline) && g_trampoline) {
      hookInstalled_ = true;
      trampoline_ = TrampolineAddress();
      LogF(kLogInf, "PedHitCol: CPedModelInfo::AnimatePedColModelSkinned hook installed");
    } else {
      LogF(kLogWrn, "PedHitCol: AnimatePedColModelSkinned hook failed - custom skins keep their broken headshot hitbox");
      disabled_ = true;
      return false;
    }
  }
  return true;
}

// Reads the rows into a local copy under the fault guard and checks each one before table_
// changes, so a fault or an implausible row leaves the members as they were. Success is cached.
bool PedHitCol::ValidateColNodeTable() {
  if (tableValidated_) return true;
  ColNodeRow rows[kHitSphereCount];
  const bool read = RunGuarded([&] {
    for (int i = 0; i < kHitSphereCount; ++i) {
      const uint32_t at = L::kColNodeInfos + static_cast<uint32_t>(i) * L::kColNodeInfoSize;
      rows[i].bone = ReadGame<int32_t>(at + L::kColNodeBone);
      rows[i].field = ReadGame<int32_t>(at + L::kColNodeField);
      rows[i].radius = ReadGame<float>(at + L::kColNodeRadius);
    }
  });
  bool valid = read;
  for (int i = 0; valid && i < kHitSphereCount; ++i) {
    const ColNodeRow& r = rows[i];
    valid = BoneIdAllowed(r.bone) && r.field >= 0 && r.field <= 32 && r.radius > 0.01f && r.radius < 1.0f;
  }
  if (!valid) {
    LogF(kLogWrn,
         "PedHitCol: CPedModelInfo::m_pColNodeInfos does not look like the 1.0 US table - skin hitbox repair disabled");
    return false;
  }
  head_ = spine1_ = leftFoot_ = rightFoot_ = -1;
  for (int i = 0; i < kHitSphereCount; ++i) {
    table_[i] = rows[i];
    int32_t* slot = rows[i].bone == kBoneHead        ? &head_
                    : rows[i].bone == kBoneSpine1    ? &spine1_
                    : rows[i].bone == kBoneLeftFoot  ? &leftFoot_
                    : rows[i].bone == kBoneRightFoot ? &rightFoot_
                                                     : nullptr;
    // The first row naming a bone wins; a later duplicate does not move the index.
    if (slot && *slot < 0) *slot = i;
  }
  tableValidated_ = true;
  return true;
}

// The outputs are written only on success, when both the model info and its clump are non-zero. A
// clump of zero means there is nothing to animate, so the model is refused.
bool PedHitCol::ResolvePedModel(int32_t modelId, uint32_t* modelInfo, uint32_t* clump) {
  if (modelId < 0 || modelId >= L::kModelIdCount) return false;
  const uint32_t info = Mem().ReadOr<uint32_t>(L::kModelInfoTable + 4 * static_cast<uint32_t>(modelId), 0);
  if (info == 0) return false;
  const ModelQueries& q = CurrentModelQueries();
  // A calibrated type query can settle the matter: type 7 is accepted whatever the id, and the
  // listed other types are refused. Any other answer, or no calibration, falls back to the id
  // range, where 311 passes and 312 does not.
  bool byRange = true;
  if (q.calibrateModelTypes()) {
    const int32_t type = q.getModelType(info);
    if (type == 7) {
      byRange = false;
    } else if (type == 1 || (type >= 3 && type <= 6) || type == 8) {
      return false;
    }
  }
  if (byRange && !(modelId < 312 && !(modelId >= 400 && modelId <= 611))) return false;
  const uint32_t c = Mem().ReadOr<uint32_t>(info + L::kModelInfoClump, 0);
  if (c == 0) return false;
  *modelInfo = info;
  *clump = c;
  return true;
}

// Entries are keyed by model info address and are never removed or moved, so a returned pointer
// stays valid as long as this object. Null means the 32 places are taken.
HitColModelEntry* PedHitCol::FindOrAddModel(uint32_t modelInfo, int32_t modelId) {
  for (int i = 0; i < count_; ++i)
    if (entries_[i].modelInfo == modelInfo) return &entries_[i];
  if (count_ >= kHitColTableSize) return nullptr;
  HitColModelEntry& e = entries_[count_++];
  e = HitColModelEntry{};
  e.modelInfo = modelInfo;
  e.modelId = modelId;
  return &e;
}

// Goes through the trampoline once hooked; calling the patched entry instead would lead back into
// OnAnimate and recurse. It does not catch faults, so callers wrap it in RunGuarded.
uint32_t PedHitCol::CallGame(uint32_t modelInfo, uint32_t clump) {
  // Unhooked, the game's own entry is the routine itself.
  const uint32_t at = g_trampoline ? TrampolineAddress() : routines::kAnimatePedColModelSkinned.Address();
  const routines::AnimatePedColModel game(at, routines::kAnimatePedColModelSkinned.Name());
  return game(modelInfo, clump);
}

// Copies the centres in table order, so sphere i belongs to row i of table_. On false the output
// may be partly filled, since a fault or a radius mismatch can stop the loop midway.
bool PedHitCol::ReadSpheres(uint32_t colModel, GameVector* centres, bool checkRadius) {
  bool ok = false;
  RunGuarded([&] {
    const uint32_t data = ReadGame<uint32_t>(colModel + L::kColModelData);
    if (data == 0 || ReadGame<int16_t>(data + L::kColDataSphereCount) != kHitSphereCount) return;
    const uint32_t spheres = ReadGame<uint32_t>(data + L::kColDataSpheres);
    if (spheres == 0) return;
    for (int i = 0; i < kHitSphereCount; ++i) {
      const uint32_t at = spheres + static_cast<uint32_t>(i) * L::kColSphereSize;
      centres[i] = ReadGameVector(at);
      if (checkRadius && std::fabs(ReadGame<float>(at + L::kColSphereRadius) - table_[i].radius) > kRadiusTolerance)
        return;
    }
    ok = true;
  });
  return ok;
}

// Runs the game's routine, which rewrites the model's spheres for this clump, then judges the
// result. The mask has bit i set for each sphere i that looks misplaced.
int PedHitCol::SampleColSpheres(uint32_t modelInfo, uint32_t clump, GameVector* centres, uint16_t* mask) {
  *mask = 0;
  uint32_t col = 0;
  bool ok = RunGuarded([&] { col = CallGame(modelInfo, clump); }) && col != 0 &&
            ReadSpheres(col, centres, !layoutConfirmed_);
  for (int i = 0; ok && i < kHitSphereCount; ++i) ok = Finite(centres[i]);
  if (!ok) {
    // Failures count only until one sample has passed the radius check. The third disables the
    // repair; after confirmation a failure merely spoils that one sample.
    if (!layoutConfirmed_ && ++layoutFailures_ == kMaxLayoutFailures) {
      LogF(kLogWrn, "PedHitCol: the ped hit col model does not match the 1.0 US layout - skin hitbox repair disabled");
      disabled_ = true;
    }
    return kSampleFailed;
  }
  layoutConfirmed_ = true;
  uint16_t m = 0;
  // Both spheres of a coincident pair are marked, as the positions do not tell which one is wrong:
  // 2 and 7 at one point give 0x84.
  for (int i = 0; i < kHitSphereCount; ++i)
    for (int j = i + 1; j < kHitSphereCount; ++j)
      if (DistSq(centres[i], centres[j]) <= kCoincidentSq) m |= static_cast<uint16_t>((1u << i) | (1u << j));
  *mask = m;
  // With all twelve at one point there is no sphere left to anchor on, so the caller may try again
  // later instead of accepting the mask.
  if (m == (1u << kHitSphereCount) - 1) return kSampleAllCoincide;
  // Catches a head that sits apart from the other spheres but too low. With foot z -0.9, chest 0.3
  // and head 0.35, the chest is 1.2 above the foot and the head only 0.05 above the chest, so the
  // head is marked. The first test keeps crouched or lying peds from being judged this way.
  if (head_ >= 0 && spine1_ >= 0 && (leftFoot_ >= 0 || rightFoot_ >= 0)) {
    float foot = INFINITY;
    if (leftFoot_ >= 0) foot = centres[leftFoot_].z;
    if (rightFoot_ >= 0) foot = std::fmin(foot, centres[rightFoot_].z);
    if (centres[spine1_].z - foot > kChestAboveFoot && centres[head_].z - centres[spine1_].z < kHeadAboveChest)
      *mask = static_cast<uint16_t>(*mask | (1u << head_));
  }
  return kSampleUsable;
}

// Accepts a pose as a reference only if the body stands and the head is clearly above the chest.
// Without the head, chest and at least one foot in the table it cannot tell, and says no.
bool PedHitCol::IsUprightPose(const GameVector* c) const {
  if (head_ < 0 || spine1_ < 0 || (leftFoot_ < 0 && rightFoot_ < 0)) return false;
  float foot = INFINITY;
  if (leftFoot_ >= 0) foot = c[leftFoot_].z;
  if (rightFoot_ >= 0) foot = std::fmin(foot, c[rightFoot_].z);
  return c[spine1_].z - foot > kChestAboveFoot && c[head_].z - c[spine1_].z > kHeadAboveChest;
}

// Samples whatever clump the model has now, so it must run before the replacement is put in. A
// reference already held is kept, and a pose with any marked sphere is rejected.
void PedHitCol::CaptureStockReference(int32_t modelId) {
  if (!Init()) return;
  uint32_t info = 0, clump = 0;
  if (!ResolvePedModel(modelId, &info, &clump)) return;
  HitColModelEntry* e = FindOrAddModel(info, modelId);
  if (e == nullptr) {
    LogF(kLogWrn, "PedHitCol: tracking table full - this skin keeps the stock hitbox behaviour");
    return;
  }
  if (e->hasReference) return;
  GameVector c[kHitSphereCount];
  uint16_t mask = 0;
  if (SampleColSpheres(info, clump, c, &mask) != kSampleUsable || mask != 0 || !IsUprightPose(c)) return;
  std::memcpy(e->reference, c, sizeof c);
  e->hasReference = 1;
  e->referenceSource = kRefStock;
  // The shared pose serves models that have no reference of their own. A stock pose replaces one
  // taken from a live ped, but the first stock pose then stays.
  if (!sharedSet_ || !sharedFromStock_) {
    std::memcpy(shared_, c, sizeof c);
    sharedSet_ = sharedFromStock_ = true;
  }
}

// Restarts measurement for the model but keeps its reference, which BuildFix needs to place the
// new skeleton's missing spheres.
void PedHitCol::NoteModelReplaced(int32_t modelId, const char* dffPath) {
  if (dffPath == nullptr || *dffPath == '\0') return;
  if (!Init()) return;
  uint32_t info = 0, clump = 0;
  if (!ResolvePedModel(modelId, &info, &clump)) return;
  HitColModelEntry* e = FindOrAddModel(info, modelId);
  if (e == nullptr) return;
  const uint32_t hash = Fnv1a32(dffPath);
  // Only the path is hashed, not the file's content: the same path on an already measured model
  // changes nothing.
  if (e->measured && e->dffHash == hash) return;
  e->dffHash = hash;
  e->fixMask = 0;
  e->attempts = 0;
  e->nextAttempt = 0;
  e->measured = 0;
  e->fixReady = 0;
  LogF(kLogInf, "PedHitCol: custom ped model %d installed - skeleton will be measured on the first live ped of this model",
       modelId);
}

// Checked before the game runs, because its routine writes through this pointer chain. A fault
// while reading leaves the answer false.
bool PedHitCol::SphereArrayUsable(uint32_t modelInfo) {
  bool usable = false;
  RunGuarded([&] {
    const uint32_t hit = ReadGame<uint32_t>(modelInfo + L::kPedModelInfoHitCol);
    // With no hit col model yet there is no array to check, so the call is let through.
    if (hit == 0) {
      usable = true;
      return;
    }
    const uint32_t data = ReadGame<uint32_t>(hit + L::kColModelData);
    if (data == 0) return;
    const uint32_t spheres = ReadGame<uint32_t>(data + L::kColDataSpheres);
    if (spheres < kMinSphereArray) return;
    // Touches the last byte of the twelfth sphere, so an array whose end is unreadable is refused
    // too.
    ReadGame<uint8_t>(spheres + kSphereArrayLastByte);
    usable = true;
  });
  return usable;
}

// Returns the game's own result even when spheres are repaired, and 0 when the call was refused or
// faulted.
uint32_t PedHitCol::OnAnimate(uint32_t modelInfo, uint32_t clump) {
  if (!SphereArrayUsable(modelInfo)) {
    const uint32_t now = deps_.tickMs();
    if (!refusedEver_ || now - lastRefused_ >= kRefusedLineMs) {
      refusedEver_ = true;
      lastRefused_ = now;
      LogF(kLogWrn,
           "PedHitCol: refused to animate the hit col of model info %p - its sphere array is unusable, and the game "
           "would have written 12 spheres through it",
           AsPtr(modelInfo));
    }
    return 0;
  }
  uint32_t result = 0;
  if (!RunGuarded([&] { result = CallGame(modelInfo, clump); })) {
    ReportGtaFault(kAnimateName);
    return 0;
  }
  if (count_ == 0 || result == 0) return result;
  for (int i = 0; i < count_; ++i) {
    HitColModelEntry& e = entries_[i];
    if (e.modelInfo != modelInfo) continue;
    // Measuring animates the same clump again and overwrites the spheres, so it has to come before
    // ApplyFix. The second branch retries a fix that had no reference pose when the mask was
    // found.
    if (!e.measured)
      MeasureOnLivePed(e, clump);
    else if (!e.fixReady && e.fixMask != 0)
      BuildFix(e);
    if (e.fixReady) ApplyFix(result, e);
    break;
  }
  return result;
}

// Shared by the hook and Tick; nextAttempt limits both together to one sample per 250 ms for each
// model.
void PedHitCol::MeasureOnLivePed(HitColModelEntry& e, uint32_t clump) {
  const uint32_t now = deps_.tickMs();
  if (e.nextAttempt != 0 && Before(now, e.nextAttempt)) return;
  e.nextAttempt = now + kMeasureIntervalMs;
  // Sixty samples are allowed and the 61st try gives up, at least 15 seconds after the first.
  // fixMask is still 0 then, so no fix is built.
  if (++e.attempts > kMeasureMaxAttempts) {
    e.measured = 1;
    LogF(kLogWrn, "PedHitCol: gave up measuring ped model %d on a live ped after %d attempts - hitbox left untouched",
         e.modelId, static_cast<int>(kMeasureMaxAttempts));
    return;
  }
  GameVector c[kHitSphereCount];
  uint16_t mask = 0;
  if (SampleColSpheres(e.modelInfo, clump, c, &mask) != kSampleUsable) return;
  // One usable sample settles the model until NoteModelReplaced resets it; failed or
  // all-coincident samples return above and leave it open.
  e.measured = 1;
  e.fixMask = mask;
  if (mask != 0) {
    BuildFix(e);
    return;
  }
  // A complete skeleton in a standing pose also supplies a reference for this model, and for
  // others if no shared pose exists yet.
  if (IsUprightPose(c)) {
    if (!e.hasReference) {
      std::memcpy(e.reference, c, sizeof c);
      e.hasReference = 1;
      e.referenceSource = kRefLivePed;
    }
    if (!sharedSet_) {
      std::memcpy(shared_, c, sizeof c);
      sharedSet_ = true;
    }
  }
  LogF(kLogInf,
       "PedHitCol: custom ped model %d - skeleton complete, all 12 hit spheres resolve on a live ped (headshots work "
       "natively)",
       e.modelId);
}

// Without its own or a shared reference it returns with fixReady still 0, and OnAnimate calls it
// again on later animations.
void PedHitCol::BuildFix(HitColModelEntry& e) {
  if (!e.hasReference) {
    if (!sharedSet_) return;
    std::memcpy(e.reference, shared_, sizeof shared_);
    e.hasReference = 1;
    e.referenceSource = kRefShared;
  }
  // Finds the closest unmarked sphere by distance in the reference pose, not in the live one,
  // where marked positions mean nothing. It gives -1 when no candidate is left.
  auto nearest = [&](int i, bool spineOnly) {
    int best = -1;
    float bestSq = 0.f;
    for (int j = 0; j < kHitSphereCount; ++j) {
      if (e.fixMask & (1u << j)) continue;
      if (spineOnly && table_[j].bone != kBoneSpine && table_[j].bone != kBoneSpine1) continue;
      const float d = DistSq(e.reference[i], e.reference[j]);
      if (best < 0 || d < bestSq) {
        best = j;
        bestSq = d;
      }
    }
    return best;
  };
  int rebuilt = 0;
  for (int i = 0; i < kHitSphereCount; ++i) {
    if (!(e.fixMask & (1u << i))) continue;
    ++rebuilt;
    // The head prefers a spine sphere, so that it follows the torso even if something else, such
    // as a clavicle, is nearer. It falls back to the nearest of all when both spine spheres are
    // marked.
    int j = i == head_ ? nearest(i, true) : -1;
    if (j < 0) j = nearest(i, false);
    e.anchor[i] = j;
    // With the reference head at z 0.75 and its anchor at 0.45 the offset is 0.30; a live anchor
    // at 0.50 later puts the head at 0.80.
    e.offset[i] = j >= 0 ? Sub(e.reference[i], e.reference[j]) : e.reference[i];
  }
  e.fixReady = 1;

  char names[kNamesMax + 1] = "";
  size_t used = 0;
  for (int i = 0; i < kHitSphereCount; ++i) {
    // Stops adding names when fewer than 16 characters remain; the longest name with its separator
    // takes 13, so no name is cut.
    if (!(e.fixMask & (1u << i)) || kNamesMax - used < kNameRoom) continue;
    const int n = std::snprintf(names + used, sizeof names - used, "%s%s", used ? ", " : "", BoneName(table_[i].bone));
    if (n > 0) used = std::min(kNamesMax, used + static_cast<size_t>(n));
  }
  char head[200] = "";
  if (head_ >= 0 && (e.fixMask & (1u << head_))) {
    const int a = e.anchor[head_];
    const GameVector& o = e.offset[head_];
    if (a >= 0)
      std::snprintf(head, sizeof head, " head rides %s at %+.2f m up (%.2f m out), reference from %s;",
                    BoneName(table_[a].bone), o.z, std::sqrt(o.x * o.x + o.y * o.y), SourceText(e.referenceSource));
    else
      std::snprintf(head, sizeof head, " head pinned to the reference pose from %s (nothing else resolves);",
                    SourceText(e.referenceSource));
  }
  LogF(kLogWrn,
       "PedHitCol: custom ped model %d - %d of 12 hit spheres are NOT where they belong (%s);%s they are now rebuilt "
       "from the reference pose, so sniper headshots register again. Fixing the DFF skeleton makes this unnecessary.",
       e.modelId, rebuilt, names, head);
}

// Moves only the centres, leaving each radius as the game set it. A sphere count other than 12 or
// a null pointer leaves the model as it is.
void PedHitCol::ApplyFix(uint32_t colModel, const HitColModelEntry& e) {
  RunGuarded([&] {
    const uint32_t data = ReadGame<uint32_t>(colModel + L::kColModelData);
    if (data == 0 || ReadGame<int16_t>(data + L::kColDataSphereCount) != kHitSphereCount) return;
    const uint32_t spheres = ReadGame<uint32_t>(data + L::kColDataSpheres);
    if (spheres == 0) return;
    GameVector c[kHitSphereCount];
    for (int i = 0; i < kHitSphereCount; ++i) c[i] = ReadGameVector(spheres + static_cast<uint32_t>(i) * L::kColSphereSize);
    for (int i = 0; i < kHitSphereCount; ++i) {
      // Anchors are unmarked spheres, so writing one repaired sphere cannot shift the anchor of
      // the next.
      if (!(e.fixMask & (1u << i))) continue;
      const int a = e.anchor[i];
      // Without a usable anchor the sphere goes to its reference position (an
      // anchored sphere's offset is relative, not a position).
      const GameVector at = a >= 0 && Finite(c[a]) ? Add(c[a], e.offset[i]) : e.reference[i];
      WriteGame(spheres + static_cast<uint32_t>(i) * L::kColSphereSize, at);
    }
  });
}

int PedHitCol::Unmeasured() const {
  int n = 0;
  for (int i = 0; i < count_; ++i) n += entries_[i].measured ? 0 : 1;
  return n;
}

// Matches by model index rather than model info, and a failed lookup of -1 matches no resolved
// model. At most one entry is tried per ped.
void PedHitCol::MeasurePed(uint32_t ped) {
  if (!IsValidEntity(ped)) return;
  const uint32_t clump = Mem().ReadOr<uint32_t>(ped + L::kEntityRwObject, 0);
  if (clump == 0) return;
  const int32_t model = CurrentModelQueries().getEntityModelIndex(ped);
  for (int i = 0; i < count_; ++i) {
    HitColModelEntry& e = entries_[i];
    if (e.measured || e.modelId != model) continue;
    MeasureOnLivePed(e, clump);
    return;
  }
}

void PedHitCol::MeasuringPass() {
  uint32_t local = 0;
  if (RunGuarded([&] { local = FindLocalPlayerPed(); })) MeasurePed(local);
  if (deps_.samp == nullptr) return;
  for (uint16_t id = 0; id < kSampPlayerSlots; ++id) {
    const uint32_t ped = deps_.samp->remotePlayerPed(id);
    if (ped != 0) MeasurePed(ped);
  }
}

// Tick lets a model be measured even when the game is not animating its hit spheres through the
// hook. It does nothing until the hook is in and a model is registered.
void PedHitCol::Tick() {
  if (!hookInstalled_ || disabled_ || count_ == 0) return;
  const uint32_t now = deps_.tickMs();
  // The flag forces the first pass, since comparing the clock with a zero nextPass_ would give an
  // answer that depends on uptime.
  if (!passStarted_ || !Before(now, nextPass_)) {
    passStarted_ = true;
    const int before = Unmeasured();
    if (before > 0) MeasuringPass();
    const int after = Unmeasured();
    // Progress brings the next pass after 500 ms. Passes without progress wait 2 seconds for the
    // first three and 8 seconds from the fourth on, which also covers having nothing left to
    // measure.
    if (after == before) {
      ++idlePasses_;
      nextPass_ = now + (idlePasses_ < kIdlePassesBeforeSleep ? kPassIdleMs : kPassSleepMs);
    } else {
      idlePasses_ = 0;
      nextPass_ = now + kPassBusyMs;
    }
  }
  // The first call only starts the timer, so the earliest line comes 30 seconds later; at most
  // eight are written.
  if (!reportStarted_) {
    reportStarted_ = true;
    nextReport_ = now + kReportEveryMs;
  } else if (!Before(now, nextReport_)) {
    nextReport_ = now + kReportEveryMs;
    const int unmeasured = Unmeasured();
    if (unmeasured > 0 && reports_ < kMaxReports) {
      ++reports_;
      LogF(kLogInf,
           "PedHitCol: %d of %d replaced ped model(s) not measured yet - nobody is wearing those skins anywhere we can "
           "see right now",
           unmeasured, count_);
    }
  }
}

}  // namespace qv::gta
