/*
 * Gives the cutscene's main character a body dressed like the player. RegisterCutsceneBody streams
 * csplay.dff into the last slot of the manager's model block and has DressCutsceneBody build the
 * player's clothes into it. BindCsplayCastSlot then points the cast's csplay entry at that slot,
 * once the model is resident, and ReleaseBodyModel gives back the reference that pinned it. The
 * larger steps run under a fault guard, so a fault becomes a log line and a failure result, and
 * the scene can go on with model 1 or without the body.
 */
#include "world/cutscene/cutscene_body.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "world/cutscene/cutscene_layout.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "world/cutscene/game_data.h"
#include "game/game_access.h"
#include "platform/code_patch.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace C = cutscene_layout;
using qv::core::LogF;
using qv::core::kLogErr;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {
// Sizes the id array in RepairShoulderHelpers, and keeps node indices below 256 so that
// RemapShoulderBones can store them in a byte.
constexpr int kMaxNodes = 128;
// Bounds the index buffer: at four influences per vertex it is at most 32768 bytes.
constexpr int kMaxVertices = 8192;
constexpr float kBodyDrawDistance = 2000.f;
constexpr int32_t kStockPlayerModel = 1;
constexpr int32_t kRequestFlags = 0x1C;
}  // namespace

// Reads one byte less than the field into a zeroed buffer, so the name always ends. A bad index or
// failed read gives an empty string, which matches no actor.
std::string CastEntryName(int32_t index) {
  char name[C::kCastNameSize] = {};
  if (index < 0 || index >= C::kCastMax ||
      !Mem().Read(C::kCastNames + C::kCastNameSize * static_cast<uint32_t>(index), name, sizeof(name) - 1))
    return {};
  return std::string(name, strnlen(name, sizeof(name) - 1));
}

int32_t CastEntryModel(int32_t index) {
  if (index < 0 || index >= C::kCastMax) return -1;
  return Mem().ReadOr<int32_t>(C::kCastModels + 4u * static_cast<uint32_t>(index), -1);
}

// An impossible count is treated as an empty cast, not clamped, because the table behind it cannot
// be relied on either.
int32_t CastCount() {
  const int32_t n = Mem().ReadOr<int32_t>(C::kCastCount, 0);
  return n < 0 || n > C::kCastMax ? 0 : n;
}

// --- shoulder helpers ---

ShoulderNodes FindShoulderNodes(const int32_t* boneIds, size_t nodeCount) {
  // Translates bone ids into positions in the hierarchy, because vertex influences hold positions.
  // With ids 0, 22, 301 the result is n22 = 1 and n301 = 2, and RemapShoulderBones then turns each
  // influence of 2 into 1. If an id occurs twice, the later position wins.
  ShoulderNodes n;
  for (size_t i = 0; i < nodeCount; ++i) {
    const int idx = static_cast<int>(i);
    switch (boneIds[i]) {
      case 301: n.n301 = idx; break;
      case 302: n.n302 = idx; break;
      case 22: n.n22 = idx; break;
      case 32: n.n32 = idx; break;
      default: break;
    }
  }
  return n;
}

// Each byte is one influence of one vertex. A side is handled only when both its helper and its
// arm parent were found, so a skeleton with one complete side still gets that side moved. Weights
// are not touched.
int RemapShoulderBones(uint8_t* bytes, size_t count, const ShoulderNodes& n) {
  const bool left = n.n301 >= 0 && n.n22 >= 0;
  const bool right = n.n302 >= 0 && n.n32 >= 0;
  int moved = 0;
  for (size_t i = 0; i < count; ++i) {
    if (left && bytes[i] == n.n301) {
      bytes[i] = static_cast<uint8_t>(n.n22);
      ++moved;
    } else if (right && bytes[i] == n.n302) {
      bytes[i] = static_cast<uint8_t>(n.n32);
      ++moved;
    }
  }
  return moved;
}

// True only if at least one influence moved. Running it again on the same clump finds nothing left
// to move and returns false.
bool RepairShoulderHelpers(int32_t model) {
  if (model < 0) return false;
  const uint32_t clump = ModelClump(model);
  if (!clump) return false;
  ShoulderNodes nodes;
  // Stays -1 until the remap has run, which separates an early exit from a remap that found
  // nothing.
  int moved = -1;
  const bool ok = RunGuarded([&] {
    uint32_t atomic = 0, geometry = 0, hier = 0, skin = 0;
    if (!routines::kClumpFirstAtomic.CallGuarded(&atomic, clump) || !atomic) return;
    geometry = ReadGame<uint32_t>(atomic + C::kAtomicGeometry);
    if (!geometry) return;
    if (!routines::kSkinHierarchy.CallGuarded(&hier, atomic) || !hier) return;
    if (!routines::kGeometrySkin.CallGuarded(&skin, geometry) || !skin) return;
    const int32_t nodeCount = ReadGame<int32_t>(hier + C::kHierNodeCount);
    const int32_t vertices = ReadGame<int32_t>(geometry + C::kGeomVertexCount);
    // Rejects counts that would overrun the id array or ask for a huge buffer, as these values
    // come straight from game memory.
    if (nodeCount < 1 || nodeCount > kMaxNodes || vertices < 1 || vertices > kMaxVertices) return;
    const uint32_t records = ReadGame<uint32_t>(hier + C::kHierNodes);
    const uint32_t indices = ReadGame<uint32_t>(skin + C::kSkinBoneIndices);
    if (!records || !indices) return;
    int32_t ids[kMaxNodes];
    for (int32_t i = 0; i < nodeCount; ++i) ids[i] = ReadGame<int32_t>(records + C::kHierNodeSize * i);
    nodes = FindShoulderNodes(ids, static_cast<size_t>(nodeCount));
    std::vector<uint8_t> bytes(static_cast<size_t>(vertices) * 4);
    // The whole index table is copied out, changed and written back in one piece, and only if
    // something moved. A failed read or write is thrown to the guard, which makes ok false.
    if (!Mem().Read(indices, bytes.data(), bytes.size())) throw GameAccessFault{};
    moved = RemapShoulderBones(bytes.data(), bytes.size(), nodes);
    if (moved > 0 && !Mem().Write(indices, bytes.data(), bytes.size())) throw GameAccessFault{};
  });
  if (!ok || moved < 0) return false;
  LogF(kLogInf, "CutsceneManager: shoulder helpers - bone 301 (node %d) and 302 (node %d) re-pointed at their arm "
                "parents (nodes %d / %d); %d vertex influence(s) moved off the zero-length helpers",
       nodes.n301, nodes.n302, nodes.n22, nodes.n32, moved);
  return moved > 0;
}

// --- the cast parser's immediate ---

void RestoreCastParserImmediate() {
  RunGuarded([] {
    const uint8_t opcode = Mem().ReadOr<uint8_t>(C::kCastParserOpcode, 0);
    uint32_t value = 0;
    // 0xBD is the x86 opcode for loading a 32-bit constant into ebp. Any other byte means this is
    // not the expected instruction, and a value of 1 needs no work.
    if (opcode != 0xBD || !Mem().ReadValue(C::kCastParserImmediate, value) || value == 1) return;
    platform::CodePatch put;
    // The mask compares the opcode only, since the four constant bytes may hold any value. They
    // become 1 in little-endian order: 01 00 00 00.
    put.AddMasked(C::kCastParserOpcode, {0xBD, 0, 0, 0, 0}, {0xFF, 0, 0, 0, 0}, {0xBD, 1, 0, 0, 0});
    if (!put.Apply().ok()) return;
    LogF(kLogWrn, "CutsceneManager: the cast parser's csplay immediate was not 1 - put back (patching it wedges the "
                  "load, see the note above)");
  });
}

// --- the body ---

int32_t CutsceneManager::RegisterCutsceneBody() {
  // Set only at the very end, so each early return below reports -1, which tells the caller there
  // is no body slot.
  int32_t result = -1;
  const bool ok = RunGuarded([&] {
    // The last slot of the block: a base of 19000 with 10 slots would give 19009. ReleaseBodyModel
    // computes it the same way, so the block must not change in between.
    const int32_t slot = block_.base + block_.count - 1;
    if (!HasModelInfo(slot)) {
      // The slot is built by hand only when the normal way fails. The info pointer is read again
      // below, so either way has to prove itself.
      if (!EnsurePedModelSlot(slot)) BuildPedModelSlotByHand(slot);
    }
    const uint32_t info = ModelInfo(slot);
    if (!info) {
      LogF(kLogWrn, "CutsceneManager: could not allocate a model slot for the cutscene body - the scene plays without "
                    "the main character");
      return;
    }
    // The extra reference pins the model. The flag stops a second call from counting it twice, and
    // the reference stays held even if a later step gives up, until ReleaseBodyModel runs.
    if (!bodyRefHeld_) {
      WriteGame<uint16_t>(info + C::kInfoRefs, static_cast<uint16_t>(ReadGame<uint16_t>(info + C::kInfoRefs) + 1));
      bodyRefHeld_ = true;
    }
    const int archive = FindGta3ImgArchive();
    ImgLocation where;
    if (archive < 0 || !FindCsplayInGta3Img(&where)) {
      LogF(kLogWrn, "CutsceneManager: csplay.dff is not in models\\gta3.img on this install - falling back to model 1");
      return;
    }
    WriteGame<uint32_t>(info + C::kInfoKey, GameNameKey("csplay"));
    const int txd = FindPlayerTxdSlot();
    // Without a player dictionary slot the model info keeps the dictionary index it already has.
    if (txd >= 0) WriteGame<int16_t>(info + C::kInfoTxd, static_cast<int16_t>(txd));
    WriteGame<float>(info + C::kInfoDrawDistance, kBodyDrawDistance);
    const uint32_t stream = C::kStreamingInfo + C::kStreamingSize * static_cast<uint32_t>(slot);
    // A resident model's streaming entry is left alone. Otherwise the entry is cleared and pointed
    // at csplay.dff in the archive, with its links set to 0xFFFF because 0 would be a valid index.
    if (StreamingLoadState(slot) != 1) {
      const uint8_t zero[C::kStreamingSize] = {};
      if (!Mem().Write(stream, zero, sizeof(zero))) throw GameAccessFault{};
      WriteGame<uint16_t>(stream + C::kStreamNext, 0xFFFF);
      WriteGame<uint16_t>(stream + C::kStreamPrev, 0xFFFF);
      WriteGame<uint16_t>(stream + C::kStreamNextOnCd, 0xFFFF);
      WriteGame<uint8_t>(stream + C::kStreamArchive, static_cast<uint8_t>(archive));
      WriteGame<uint32_t>(stream + C::kStreamOffset, where.offset);
      WriteGame<uint32_t>(stream + C::kStreamSectors, where.size);
    }
    // The results of both calls are ignored: the clump check that follows decides whether the load
    // worked.
    routines::kRequestModel.CallGuarded<void>(nullptr, slot, kRequestFlags);
    routines::kLoadAllRequestedModels.CallGuarded<void>(nullptr, 0);
    if (!ModelClump(slot)) {
      LogF(kLogWrn, "CutsceneManager: cutscene body csplay.dff (gta3.img %u+%u) did NOT stream into slot %d - falling "
                    "back to model 1",
           where.offset, where.size, slot);
      return;
    }
    // Its result does not matter here. An undressed csplay is still a usable body, so the slot is
    // returned either way.
    DressCutsceneBody(slot);
    LogF(kLogInf, "CutsceneManager: cutscene body 'csplay' registered on slot %d from gta3.img[%d] %u+%u sectors, txd "
                  "'player'=%d - the real cutscene skeleton, not SA:MP's id 1",
         slot, archive, where.offset, where.size, txd);
    result = slot;
  });
  if (!ok) {
    LogF(kLogWrn, "CutsceneManager: registering the cutscene body faulted - falling back to model 1");
    return -1;
  }
  return result;
}

bool CutsceneManager::DressCutsceneBody(int32_t slot) {
  // A slot is needed only for a first build; once a body is assembled the call can still report
  // it.
  if (!bodyAssembled_ && slot < 0) return false;
  // The key is read even once a body is built: a switch-off then cannot put
  // stock csplay back, and the player must be told this run is no control.
  const bool keyOn = Setting("cutscene_dress", true);
  // Nothing in this function sets the flag back to true, so turning the key on again does not by
  // itself resume assembly.
  if (!keyOn) dressAllowed_ = false;
  if (!dressAllowed_) {
    LogF(kLogWrn, "CutsceneManager: body assembly is OFF (cutscene_dress=0) - this scene plays with whatever clump the "
                  "body slot currently holds.");
    if (everAssembled_)
      LogF(kLogWrn, "CutsceneManager: ...but a body WAS assembled earlier in this session, and the assembled clump is "
                    "streamed into the slot and pinned - switching off does not put stock csplay back. This run is NOT "
                    "the control; restart the game with the key off.");
    return bodyAssembled_;
  }
  if (bodyAssembled_) return true;
  bool result = false;
  const bool ok = RunGuarded([&] {
    uint32_t ped = 0;
    routines::kFindPlayerPed.CallGuarded(&ped, -1);
    const uint32_t clothes = deps_.clothesDescription ? deps_.clothesDescription() : 0;
    const uint32_t info = ModelInfo(slot);
    // Kept from before the build, because a changed clump pointer is the only sign below that the
    // assembler replaced the model.
    const uint32_t oldClump = ModelClump(slot);
    if (!ped || !clothes || !info || !oldClump) return;
    float fat = 0.f, muscle = 0.f;
    routines::kGetStatValue.CallGuarded(&fat, 21);
    routines::kGetStatValue.CallGuarded(&muscle, 23);
    // The stats go into the clothes descriptor before the build, since the assembler is handed
    // that descriptor and no separate fat or muscle values.
    WriteGame<float>(clothes + C::kClothesFat, fat);
    WriteGame<float>(clothes + C::kClothesMuscle, muscle);
    // Only chooses the suffix of the log line. The values are already written, and the build goes
    // ahead in both cases.
    const bool sane = std::isfinite(fat) && std::isfinite(muscle) && fat >= -1.f && fat <= 2000.f && muscle >= -1.f &&
                      muscle <= 2000.f;
    LogF(kLogInf, "CutsceneManager: body morph stats - fatness %.3f, muscle %.3f%s", fat, muscle,
         sane ? "" : "  <- NOT SANE; this is what deformed the arms");
    routines::kConstructPedModel(slot, clothes, 0, 1);
    const uint32_t newClump = ModelClump(slot);
    if (!newClump) {
      LogF(kLogWrn, "CutsceneManager: the clothes assembler left the body slot empty - putting nothing there, the scene "
                    "plays without a body");
      return;
    }
    bodyAssembled_ = newClump != oldClump;
    if (bodyAssembled_) {
      // Has to follow the build: the repair edits the clump now in the slot, and any earlier
      // change would be lost with the clump being replaced.
      if (Setting("cutscene_shoulder_fix", true)) RepairShoulderHelpers(slot);
      everAssembled_ = true;
    }
    LogF(kLogInf, "CutsceneManager: player body assembled onto the cutscene skeleton at slot %d (clump %p -> %p)%s",
         slot, AsPtr(oldClump), AsPtr(newClump),
         bodyAssembled_ ? "" : " - unchanged, so the placeholder is still in place");
    result = bodyAssembled_;
  });
  if (!ok) {
    LogF(kLogWrn, "CutsceneManager: assembling the player body faulted - the arrow stays and the cutscene still plays");
    return false;
  }
  return result;
}

bool CutsceneManager::BindCsplayCastSlot() {
  bool result = false;
  const bool ok = RunGuarded([&] {
    // Also keeps the -1 that CastEntryModel returns for an unreadable entry from matching an unset
    // body slot below.
    if (bodySlot_ < 0) return;
    const int32_t n = Mem().ReadOr<int32_t>(C::kCastCount, 0);
    if (n < 1 || n > C::kCastMax) return;
    int32_t bound = -1, intruder = -1;
    // The scan covers the whole cast before anything is changed, so an entry of another name using
    // the slot is noticed even when csplay has it too.
    for (int32_t i = 0; i < n; ++i) {
      if (CastEntryModel(i) != bodySlot_) continue;
      if (UpperAscii(CastEntryName(i)) == "CSPLAY") bound = i;
      else intruder = i;
    }
    if (intruder >= 0) {
      LogF(kLogWrn, "CutsceneManager: cast slot #%d already owns slot %d - the registered cutscene body cannot be used, "
                    "falling back to model 1",
           intruder, bodySlot_);
      RestoreCastParserImmediate();
      // Clearing the slot makes later calls return false at once, so the cast stays on model 1.
      bodySlot_ = -1;
      return;
    }
    if (StreamingLoadState(bodySlot_) != 1) {
      LogF(kLogWrn, "CutsceneManager: the cutscene body is not resident - leaving the cast on model 1 rather than "
                    "stalling the load");
      bodySlot_ = -1;
      return;
    }
    if (bound < 0) {
      for (int32_t i = 0; i < n && bound < 0; ++i) {
        // Both model and name must match: another actor on model 1 is left alone, and so is a
        // csplay entry that already has a different model.
        if (CastEntryModel(i) == kStockPlayerModel && UpperAscii(CastEntryName(i)) == "CSPLAY") {
          WriteGame<int32_t>(C::kCastModels + 4u * static_cast<uint32_t>(i), bodySlot_);
          bound = i;
        }
      }
      // No entry fits, but bodySlot_ is kept, so a later call can try again after the cast table
      // has changed.
      if (bound < 0) return;
    }
    const uint32_t info = ModelInfo(bodySlot_);
    if (info) WriteGame<uint32_t>(info + C::kInfoKey, GameNameKey("csplay"));
    if (!castSlotLogged_) {
      castSlotLogged_ = true;
      LogF(kLogInf, "CutsceneManager: cast slot #%d is 'csplay' on slot %d - the real cutscene body, not model 1", bound,
           bodySlot_);
    }
    result = true;
  });
  return ok && result;
}

bool CutsceneManager::RequestCutscenePlayerModel() {
  if (!HasModelInfo(kStockPlayerModel)) return false;
  // True means that neither call faulted. It does not check that the model is now in memory.
  const bool ok = RunGuarded([] {
    routines::kRequestModel(kStockPlayerModel, kRequestFlags);
    routines::kLoadAllRequestedModels(0);
  });
  if (!ok)
    LogF(kLogWrn, "CutsceneManager: requesting the cutscene player model faulted - the scene will play without the main "
                  "character");
  return ok;
}

void CutsceneManager::ReleaseBodyModel() {
  RestoreCastParserImmediate();
  if (!bodyRefHeld_) return;
  // Cleared before the model info is looked up, so a second call never drops the reference twice.
  bodyRefHeld_ = false;
  const uint32_t info = ModelInfo(block_.base + block_.count - 1);
  if (!info) return;
  const uint16_t refs = Mem().ReadOr<uint16_t>(info + C::kInfoRefs, 0);
  // The test for 0 keeps the 16-bit count from wrapping to 65535, which would pin the model for
  // good.
  if (refs > 0) Mem().WriteValue<uint16_t>(info + C::kInfoRefs, static_cast<uint16_t>(refs - 1));
}

// Turns the actor names from the settings into the model ids that CastDrawWrapper compares at each
// draw. It stores ids, not names, so it belongs after BindCsplayCastSlot: run earlier, a filter
// for csplay would hold model 1 and not the body slot.
void CutsceneManager::ApplyActorFilters(int32_t n) {
  struct Filter {
    const char* key;
    int32_t* model;
    const char* hit;
    const char* miss;
  } filters[] = {
      {"cutscene_skip_actor", &CastDraw().skipActorModel,
       "CutsceneManager: cutscene_skip_actor='%s' -> model %d is NOT BEING DRAWN this scene (A/B test - clear the key "
       "to put it back)",
       "CutsceneManager: cutscene_skip_actor='%s' names nobody in this cast - drawing everything"},
      {"cutscene_only_actor", &CastDraw().onlyActorModel,
       "CutsceneManager: cutscene_only_actor='%s' -> model %d is the ONLY thing drawn this scene; anything else on "
       "screen is not a cast member",
       "CutsceneManager: cutscene_only_actor='%s' names nobody in this cast - drawing everything"},
  };
  for (const Filter& f : filters) {
    // Both filters are reset to -1 on each call, so a name cleared since the last scene, or one
    // missing from this cast, filters nothing.
    const std::string want = deps_.getString ? deps_.getString(f.key) : std::string();
    *f.model = -1;
    if (!want.empty() && n >= 1 && n <= C::kCastMax) {
      for (int32_t i = 0; i < n; ++i) {
        // Case is ignored and the first matching entry wins.
        if (UpperAscii(CastEntryName(i)) == UpperAscii(want)) {
          *f.model = CastEntryModel(i);
          break;
        }
      }
    }
    if (want.empty()) continue;
    // An entry that was found but whose model is negative or unreadable is reported as a miss,
    // which agrees with the wrapper treating a negative id as no filter.
    if (*f.model >= 0) LogF(kLogWrn, f.hit, want.c_str(), *f.model);
    else LogF(kLogWrn, f.miss, want.c_str());
  }
}

}  // namespace qv::gta
