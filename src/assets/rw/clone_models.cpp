/*
 * Creates clones, copies of game models under free ids, so that one entity can have its own art
 * while the stock model stays as it is. AllocateCloneModel copies the parent's info, BuildCloneArt
 * adds a private TXD and clump, EnsureCloneArt rebuilds a clump the game unloaded, and
 * ReleaseCloneModel takes the clone apart. allocated_, privateTxd_ and privateCol_ record what a
 * clone owns; rw_ holds the pins and the known clumps. A back-off shared by building and
 * rebuilding pauses both after certain failures.
 */
#include "assets/rw/clone_models.h"

#include <cstdio>
#include <cstring>

#include "assets/rw/game_addresses.h"
#include "core/log/log.h"
#include "world/cutscene/cutscene_routines.h"
#include "game/game_access.h"
#include "game/game_blocks.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

// Streaming entry fields.
constexpr uint32_t kStrNext = 0, kStrPrev = 2, kStrNextOnDisc = 4, kStrArchive = 7, kStrPosition = 8, kStrSize = 12,
                   kStrLoadState = 16;
// Used for both the collision model and its data header.
constexpr uint32_t kColCopyBytes = 48;
constexpr uint32_t kCopyWithStructure = 96;  // a copy this long reaches the vehicle-structure pointer
constexpr uint8_t kColFlagShared = 0x02;
// GetSetClumpSlot treats a vtable entry equal to one of these as no SetClump at all.
constexpr uint32_t kSetClumpBase1 = 0x4C6230, kSetClumpBase2 = 0x4C6250;
// A vtable entry must lie in this range to be accepted as a function address.
constexpr uint32_t kCodeBegin = 0x401000, kCodeLast = 0x8FFFFF;
constexpr int kSetClumpWarningsMax = 3;

// Copies through a local buffer and throws when either side fails, so it belongs inside
// RunGuarded.
void CopyGame(uint32_t to, uint32_t from, uint32_t n) {
  std::vector<uint8_t> bytes(n);
  if (!Mem().Read(from, bytes.data(), n) || !Mem().Write(to, bytes.data(), n)) throw qv::gta::GameAccessFault{};
}

// An entry the game never streams: no links, nothing on disc.
void ResetStreamingLinks(uint32_t entry) {
  // Clears the whole entry, with archive, position, size and load state; fields that are needed
  // must be written after this call.
  for (uint32_t i = 0; i < A::kStreamingEntrySize; i += 4) WriteGame<uint32_t>(entry + i, 0);
  WriteGame<int16_t>(entry + kStrNext, -1);
  WriteGame<int16_t>(entry + kStrPrev, -1);
  WriteGame<int16_t>(entry + kStrNextOnDisc, -1);
}

uint32_t Now() { return qv::platform::Os().TickCount(); }

}  // namespace

CloneModels& CloneModels::Instance() {
  static CloneModels clones(RwLayer::Instance(), SuspensionLines::Instance());
  return clones;
}

int32_t CloneModels::AllocateCloneSlot(uint32_t parentId, uint32_t copySize) {
  const uint32_t parentInfo = RwLayer::ModelInfo(parentId);
  if (parentInfo == 0 || copySize > kCloneBlockSize) return -1;
  int32_t id = -1;
  // An unreadable table cell reads as 1 and so counts as taken. kCloneIdLow must stay above 0, or
  // the unsigned c would wrap and the loop would not end.
  for (uint32_t c = kCloneIdHigh; c >= kCloneIdLow; --c) {
    if (Mem().ReadOr<uint32_t>(A::kModelInfoTable + 4 * c, 1) == 0) {
      id = static_cast<int32_t>(c);
      break;
    }
  }
  if (id < 0) return -1;
  const uint32_t block = qv::gta::GameBlocks().Allocate(kCloneBlockSize);
  if (block == 0) return -1;
  const uint32_t slot = A::kModelInfoTable + 4 * static_cast<uint32_t>(id);
  const bool ok = RunGuarded([&] {
    CopyGame(block, parentInfo, copySize);
    // The copied bytes still describe the parent. References, object info and RenderWare object
    // are reset so that the clone does not claim what belongs to the parent.
    WriteGame<uint16_t>(block + A::kInfoRefCount, 0);
    WriteGame<int16_t>(block + A::kInfoObjectInfo, -1);
    WriteGame<uint32_t>(block + A::kInfoRwObject, 0);
    // Left in place, this pointer would make parent and clone share one vehicle structure.
    if (copySize >= kCopyWithStructure) WriteGame<uint32_t>(block + A::kVehicleInfoStructure, 0);
    const uint32_t entry = RwLayer::StreamingEntry(static_cast<uint32_t>(id));
    const uint32_t parentEntry = RwLayer::StreamingEntry(parentId);
    const uint8_t archive = ReadGame<uint8_t>(parentEntry + kStrArchive);
    const uint32_t position = ReadGame<uint32_t>(parentEntry + kStrPosition);
    const uint32_t size = ReadGame<uint32_t>(parentEntry + kStrSize);
    ResetStreamingLinks(entry);
    // With the parent's archive, position and size the clone streams the same data from disc as
    // its parent.
    WriteGame<uint8_t>(entry + kStrArchive, archive);
    WriteGame<uint32_t>(entry + kStrPosition, position);
    WriteGame<uint32_t>(entry + kStrSize, size);
    WriteGame<uint32_t>(slot, block);  // last: a fault before leaves the table as it was
  });
  if (!ok) {
    // The table does not point at the block yet, so it can go back at once.
    qv::gta::GameBlocks().Free(block);
    return -1;
  }
  return id;
}

int32_t CloneModels::AllocateCloneModel(uint32_t parentId) {
  if (parentId > kCloneIdHigh) return -1;
  const uint32_t parentInfo = RwLayer::ModelInfo(parentId);
  if (parentInfo == 0) {
    LogF(kLogWrn, "RenderWare: refusing to clone model %d - unknown model-info class", static_cast<int>(parentId));
    return -1;
  }
  uint32_t size = 0;
  // The calibrated type gives the copy size; when it is unavailable or yields 0, the size is
  // chosen by the parent's id.
  if (rw_.CalibrateModelTypes()) size = CloneCopySizeOfType(rw_.GetModelType(parentInfo));
  if (size == 0) size = CloneCopySizeOfId(parentId);
  const int32_t id = AllocateCloneSlot(parentId, size);
  if (id < 1) {
    LogF(kLogWrn, "RenderWare: clone allocation FAILED (parent %d)", static_cast<int>(parentId));
    return id;
  }
  LogF(kLogInf, "RenderWare: allocated clone model %d (parent %d)", id, static_cast<int>(parentId));
  allocated_.insert(id);
  // The copied info still refers to the parent's collision and TXD slot, so the parent is pinned
  // as well.
  rw_.PinModel(parentInfo, static_cast<int32_t>(parentId));
  // Optional: when it fails, the clone is still returned and goes on with the parent's collision.
  if (rw_.Classify(parentId) == ModelCategory::kVehicle) GivePrivateCollision(id, parentId);
  return id;
}

// Builds a private collision model, data header and line array, and switches the clone's info over
// near the end. The exits before that free the new blocks and leave the clone on the parent's
// collision.
void CloneModels::GivePrivateCollision(int32_t cloneId, uint32_t parentId) {
  const uint32_t info = RwLayer::ModelInfo(static_cast<uint32_t>(cloneId));
  const uint32_t parentCol = Mem().ReadOr<uint32_t>(info + A::kInfoColModel, 0);
  if (info == 0 || parentCol == 0) return;
  PrivateCol col;
  std::vector<uint8_t> backup;
  uint8_t count = 0;
  bool keptShared = false;
  auto freeAll = [&] {
    for (uint32_t b : {col.colModel, col.header, col.lines, col.backup})
      if (b != 0) qv::gta::GameBlocks().Free(b);
  };
  const bool ok = RunGuarded([&] {
    col.colModel = qv::gta::GameBlocks().Allocate(A::kColModelSize);
    if (col.colModel == 0) throw qv::gta::GameAccessFault{};
    CopyGame(col.colModel, parentCol, kColCopyBytes);
    // The copied bytes still carry the parent's slot and shared flag; both are rewritten for the
    // copy.
    WriteGame<uint8_t>(col.colModel + A::kColSlot, A::kColSlotCustom);
    WriteGame<uint8_t>(col.colModel + A::kColFlag,
                       static_cast<uint8_t>(ReadGame<uint8_t>(col.colModel + A::kColFlag) & ~kColFlagShared));
    const uint32_t data = ReadGame<uint32_t>(parentCol + A::kColData);
    // Without collision data only the model itself is copied; count stays 0 and no watch is set
    // below.
    if (data != 0) {
      count = ReadGame<uint8_t>(data + A::kColDataLineCount);
      const uint32_t lines = ReadGame<uint32_t>(data + A::kColDataLines);
      if (count == 0 || lines == 0) {
        // Not a fault: the lambda ends normally, and keptShared then selects the branch that gives
        // the copy up.
        keptShared = true;
        return;
      }
      col.header = qv::gta::GameBlocks().Allocate(kColCopyBytes);
      const uint32_t bytes = count * A::kLineSize;
      col.lines = qv::gta::GameBlocks().Allocate(bytes);
      col.backup = qv::gta::GameBlocks().Allocate(bytes);
      if (col.header == 0 || col.lines == 0 || col.backup == 0) throw qv::gta::GameAccessFault{};
      CopyGame(col.header, data, kColCopyBytes);
      CopyGame(col.lines, lines, bytes);
      CopyGame(col.backup, lines, bytes);
      // The lines are read from the parent, so this backup holds the values from before the marks.
      backup.resize(bytes);
      if (!Mem().Read(lines, backup.data(), bytes)) throw qv::gta::GameAccessFault{};
      WriteGame<uint32_t>(col.lines + A::kLineStartZ, kSuspensionMarkBits);
      // With a single line this write would land past the end of the array.
      if (count > 1) WriteGame<uint32_t>(col.lines + A::kLineSize + A::kLineStartZ, kSuspensionMarkBits);
      // Linked from the inside out: lines into header, header into model, and only then the model
      // into the info, so the clone does not see a half-built copy.
      WriteGame<uint32_t>(col.header + A::kColDataLines, col.lines);
      WriteGame<uint32_t>(col.colModel + A::kColData, col.header);
    }
    WriteGame<uint32_t>(info + A::kInfoColModel, col.colModel);
    WriteGame<uint16_t>(info + A::kInfoFlags, static_cast<uint16_t>(ReadGame<uint16_t>(info + A::kInfoFlags) &
                                                                    ~A::kInfoFlagsClearedByCollision));
  });
  if (!ok) {
    freeAll();
    LogF(kLogWrn,
         "RenderWare: private clone col faulted - clone keeps the SHARED col (a stock instance streaming in may move "
         "a reskinned bike's wheel)");
    return;
  }
  if (keptShared) {
    freeAll();
    LogF(kLogWrn,
         "RenderWare: clone %d keeps the parent's collision - model %d has no suspension lines loaded right now, and a "
         "private copy without them is what blocked bike reskins entirely",
         cloneId, static_cast<int>(parentId));
    return;
  }
  // The watch gets the unmarked lines; a count of 0 leaves nothing to watch.
  if (count > 0) lines_.AddSuspensionWatch(static_cast<uint32_t>(cloneId), count, backup.data(), kPrivateColWatchMs);
  // From here on the blocks belong to this entry, and FreePrivateCol gives them back.
  privateCol_[cloneId] = col;
  LogF(kLogInf, "RenderWare: clone %d got a private suspension col (parent %d keeps its own) ", cloneId,
       static_cast<int>(parentId));
}

// Puts the dictionary into a slot left over from DestroyPrivateTxd, or into a new one when the
// free list is empty. Returns the slot, or -1.
int32_t CloneModels::InstallDictionary(uint32_t dictionary, const char* name) {
  int32_t slot = -1;
  bool reused = false;
  if (!freeTxdSlots_.empty()) {
    slot = freeTxdSlots_.back();
    reused = true;
  } else {
    if (!RunGuarded([&] { slot = R::kAddTxdSlot(name); })) slot = -1;
    if (slot < 0) {
      LogF(kLogWrn, "RenderWare: CTxdStore::AddTxdSlot failed (TXD pool full?)");
      // No slot will own the dictionary, so it is destroyed here.
      RunGuarded([&] { R::kRwTexDictionaryDestroy(dictionary); });
      return -1;
    }
  }
  const bool ok = RunGuarded([&] {
    if (!rw_.SetTxdDictionary(slot, dictionary)) throw qv::gta::GameAccessFault{};
    // A reused slot still has the reference from its first use, because DestroyPrivateTxd does not
    // take it off.
    if (!reused) R::kAddTxdRef(slot);
    const uint32_t entry = RwLayer::StreamingEntry(A::kStreamingTxdBase + static_cast<uint32_t>(slot));
    if (entry == 0) throw qv::gta::GameAccessFault{};
    ResetStreamingLinks(entry);
    // Written after the reset, which has just set the load state to 0.
    WriteGame<uint32_t>(entry + kStrLoadState, 1);
  });
  if (!ok) return -1;
  // The slot leaves the free list only now, so a fault above keeps it available.
  if (reused) freeTxdSlots_.pop_back();
  return slot;
}

// The slot is not entered in privateTxd_, so ReleaseCloneModel does not destroy it; the caller has
// to keep track of it.
int32_t CloneModels::CreatePrivateTxdSlot(const char* name) {
  uint32_t dictionary = 0;
  if (!RunGuarded([&] { dictionary = R::kRwTexDictionaryCreate(); })) return -1;
  if (dictionary == 0) {
    LogF(kLogWrn, "RenderWare: RwTexDictionaryCreate failed");
    return -1;
  }
  return InstallDictionary(dictionary, name);
}

// Records the new slot as the clone's own but does not write it into the model info; both callers
// do that next.
int32_t CloneModels::LoadCloneTxd(int32_t cloneId, const char* txdPath) {
  int32_t slot = -1;
  const bool ok = RunGuarded([&] {
    const uint32_t dictionary = rw_.ReadTXD(txdPath);
    if (dictionary == 0) {
      LogF(kLogWrn, "RenderWare: clone TXD read failed (ReadTXD)");
      return;
    }
    char name[24];
    // The prefix has 5 characters and an int32 at most 11, so 24 bytes hold the name of any id.
    std::snprintf(name, sizeof name, "qv_cl%d", cloneId);
    slot = InstallDictionary(dictionary, name);
  });
  if (!ok) return -1;
  if (slot >= 0) {
    // A second dictionary for the same clone: the first goes back to the free list.
    if (privateTxd_.count(cloneId) != 0) DestroyPrivateTxd(cloneId);
    // Set after DestroyPrivateTxd, which erases the old entry under the same key.
    privateTxd_[cloneId] = slot;
  }
  return slot;
}

bool CloneModels::GiveCloneTxd(int32_t cloneId, const char* txdPath) {
  // No path means nothing to do: the clone keeps the TXD slot copied from its parent, and that
  // counts as success.
  if (txdPath == nullptr || txdPath[0] == '\0') return true;
  const uint32_t info = RwLayer::ModelInfo(static_cast<uint32_t>(cloneId));
  if (info == 0) return false;
  const int32_t slot = LoadCloneTxd(cloneId, txdPath);
  if (slot < 0 || !Mem().WriteValue<int16_t>(info + A::kInfoTxdSlot, static_cast<int16_t>(slot))) return false;
  LogF(kLogInf, "RenderWare: clone %d given its own TXD slot %d - the parent model's textures are untouched", cloneId,
       slot);
  return true;
}

// Returns 0 when the vtable is null, the read faults, or the entry is one of the two base
// addresses or lies outside the code range. BuildCloneClump skips the rebuild on 0.
uint32_t CloneModels::GetSetClumpSlot(uint32_t modelInfo) {
  uint32_t fn = 0;
  RunGuarded([&] {
    const uint32_t vtable = ReadGame<uint32_t>(modelInfo + A::kInfoVtable);
    if (vtable == 0) return;
    const uint32_t entry = ReadGame<uint32_t>(vtable + 4 * A::kVirtualSetClump);
    if (entry == kSetClumpBase1 || entry == kSetClumpBase2 || entry < kCodeBegin || entry > kCodeLast) return;
    fn = entry;
  });
  return fn;
}

int CloneModels::BuildCloneClump(uint32_t modelInfo, uint32_t cloneId, const char* dffPath) {
  const bool calibrated = rw_.CalibrateModelTypes();
  const int32_t type = calibrated ? rw_.GetModelType(modelInfo) : -1;
  // A calibrated type from 1 to 8, except 2, decides alone; otherwise the id range has a say.
  // Uncalibrated, id 411 counts as a vehicle and id 300 does not.
  const bool byId = !calibrated || type == 2 || type < 1 || type > 8;
  const bool vehicle = type == A::kTypeVehicle || (byId && cloneId >= 400 && cloneId <= 611);
  if (vehicle) return rw_.ReplaceVehicleDff(static_cast<int32_t>(cloneId), modelInfo, dffPath);
  const uint32_t setClump = GetSetClumpSlot(modelInfo);
  if (setClump == 0) {
    // The warning appears at most three times, while the status is returned on each call.
    if (setClumpWarnings_ < kSetClumpWarningsMax) {
      ++setClumpWarnings_;
      LogF(kLogWrn, "RenderWare: clone %d has no usable SetClump in its vtable - skipping the rebuild",
           static_cast<int>(cloneId));
    }
    return kNoSetClump;
  }
  return rw_.ReplaceClumpDff(static_cast<int32_t>(cloneId), modelInfo, dffPath, setClump);
}

bool CloneModels::CloneModelUsable(uint32_t modelId) {
  if (modelId < 1 || modelId > kCloneIdHigh) return false;
  const uint32_t info = RwLayer::ModelInfo(modelId);
  if (info == 0 || Mem().ReadOr<uint32_t>(info + A::kInfoRwObject, 0) == 0) return false;
  if (rw_.Classify(modelId) != ModelCategory::kVehicle) return true;
  // AllocateCloneSlot cleared this pointer, so for a vehicle a RenderWare object alone is not
  // enough: the structure must have been set again.
  return Mem().ReadOr<uint32_t>(info + A::kVehicleInfoStructure, 0) != 0;
}

// A recognised type settles the answer either way. Only a missing info, failed calibration or
// unlisted type falls back to the stock vehicle ids 400 to 611.
bool CloneModels::IsVehicleModel(uint32_t modelId) {
  const uint32_t info = RwLayer::ModelInfo(modelId);
  if (info != 0 && rw_.CalibrateModelTypes()) {
    switch (rw_.GetModelType(info)) {
      case A::kTypeVehicle: return true;
      case A::kTypeAtomic: case A::kTypeTimed: case A::kTypeWeapon: case A::kTypeClump: case A::kTypePed:
      case A::kTypeLod: return false;
      default: break;
    }
  }
  return modelId >= 400 && modelId <= 611;
}

bool CloneModels::IsBackOffActive() { return TickBefore(Now(), backOffDeadline_); }

void CloneModels::ArmBackOff() {
  // Read before the deadline moves, so arming again during a pause extends it without a second log
  // line.
  const bool wasActive = IsBackOffActive();
  backOffDeadline_ = Now() + kBackOffMs;
  if (backOffDeadline_ == 0) backOffDeadline_ = 1;  // 0 means never armed
  if (!wasActive)
    LogF(kLogWrn,
         "RenderWare: CVehicleStructure pool exhausted - backing off clone rebuilds 30s (skins paused) so first-chance "
         "AVs don't trip SA:MP's crash counter");
}

// Loads the model, then sets the private TXD, then replaces the clump, and pins the clone only
// when the result is usable. Refuses at once while the back-off runs.
bool CloneModels::BuildCloneArt(const char* dffPath, uint32_t cloneId, const char* txdPath) {
  if (cloneId < 1 || cloneId > kCloneIdHigh || IsBackOffActive()) return false;
  const uint32_t info = RwLayer::ModelInfo(cloneId);
  if (info == 0) return false;
  if (!rw_.EnsureModelLoaded(cloneId)) {
    LogF(kLogWrn, "RenderWare: clone slot failed to stream in");
    return false;
  }
  const bool haveDff = dffPath != nullptr && dffPath[0] != '\0';
  const bool haveTxd = txdPath != nullptr && txdPath[0] != '\0';
  const int32_t id = static_cast<int32_t>(cloneId);
  if (haveTxd) {
    const int32_t slot = LoadCloneTxd(id, txdPath);
    if (slot < 0 || !Mem().WriteValue<int16_t>(info + A::kInfoTxdSlot, static_cast<int16_t>(slot))) {
      LogF(kLogWrn, "RenderWare: private TXD slot creation failed");
      return false;
    }
  }
  int status = kArtOk;
  bool mayBackOff = true;
  if (haveDff) {
    status = BuildCloneClump(info, cloneId, dffPath);
  } else if (haveTxd) {
    // With a TXD alone the model is loaded again, so that it takes its textures from the new slot.
    // A failure here is no clump problem and does not arm the back-off.
    if (!rw_.ReloadModel(cloneId) || !rw_.IsModelLoaded(cloneId)) {
      status = kArtAtomicLost;
      mayBackOff = false;
    }
  }
  // Checked only after success, so an earlier error keeps its own status.
  if (status == kArtOk && !CloneModelUsable(cloneId)) status = kCloneUnusable;
  // Other failures, kNoSetClump for one, leave further rebuilds allowed.
  if (mayBackOff && (status == kCloneUnusable || status == kArtClumpFault)) ArmBackOff();
  if (status == kArtOk) {
    rw_.PinModel(info, id);
    LogF(kLogInf, "RenderWare: clone %d replace %s (status %d)", id, "OK", status);
    return true;
  }
  LogF(kLogWrn, "RenderWare: clone %d replace %s (status %d)", id, "FAILED", status);
  return false;
}

void CloneModels::Unpin(int32_t modelId, uint32_t modelInfo) {
  // Without a pin nothing happens, so a second call cannot take off another reference.
  if (rw_.PinnedModelsForRelease().erase(modelId) == 0) return;
  // The pin's reference goes with it, so a later PinModel does not count it twice.
  RunGuarded([&] {
    const uint16_t refs = ReadGame<uint16_t>(modelInfo + A::kInfoRefCount);
    // The test keeps the unsigned count from wrapping from 0 to 65535.
    if (refs > 0) WriteGame<uint16_t>(modelInfo + A::kInfoRefCount, static_cast<uint16_t>(refs - 1));
  });
}

// Returns true at once while our clump is still in place. Otherwise it drops the pin, loads the
// model again, replaces the clump and pins it anew.
bool CloneModels::EnsureCloneArt(uint32_t cloneId, const char* dffPath) {
  bool result = false;
  RunGuarded([&] {
    if (cloneId < 1 || cloneId > kCloneIdHigh) return;
    const uint32_t info = RwLayer::ModelInfo(cloneId);
    if (info == 0) return;
    const int32_t id = static_cast<int32_t>(cloneId);
    // Being loaded is not enough: the game may have streamed the clone in again with the parent's
    // art, which IsOurClump tells apart.
    if (rw_.IsModelLoaded(cloneId) && CloneModelUsable(cloneId) && rw_.IsOurClump(id, info)) {
      result = true;
      return;
    }
    // Comes after the check above, so an intact clone is still reported as good during a back-off.
    if (IsBackOffActive()) return;
    LogF(kLogInf, "RenderWare: clone model was unloaded - rebuilding custom clump");
    Unpin(id, info);
    if (!rw_.EnsureModelLoaded(cloneId)) return;
    const bool vehicle = IsVehicleModel(cloneId);
    // Without a DFF path the load above is the whole rebuild.
    if (dffPath != nullptr && dffPath[0] != '\0') {
      const int status = BuildCloneClump(info, cloneId, dffPath);
      if (status != kArtOk) {
        LogF(kLogWrn, "RenderWare: clone clump rebuild FAILED (status %d, %s clone)", status,
             vehicle ? "vehicle" : "non-vehicle");
        // Only a vehicle arms the back-off here, while BuildCloneArt does it for any kind of
        // clone.
        if (status == kArtClumpFault && vehicle) ArmBackOff();
        return;
      }
    }
    rw_.PinModel(info, id);
    result = CloneModelUsable(cloneId);
    if (vehicle && !result) ArmBackOff();
  });
  return result;
}

// The game must have let go of these blocks first; ReleaseCloneModel calls this after the model is
// removed and its table cell is cleared.
void CloneModels::FreePrivateCol(int32_t cloneId) {
  const auto it = privateCol_.find(cloneId);
  if (it == privateCol_.end()) return;
  for (uint32_t b : {it->second.colModel, it->second.header, it->second.lines, it->second.backup})
    if (b != 0) qv::gta::GameBlocks().Free(b);
  privateCol_.erase(it);
}

void CloneModels::DestroyPrivateTxd(int32_t cloneId) {
  const auto it = privateTxd_.find(cloneId);
  if (it == privateTxd_.end()) return;
  const int32_t slot = it->second;
  privateTxd_.erase(it);
  const uint32_t entry = RwLayer::TxdEntry(slot);
  const uint32_t dictionary = Mem().ReadOr<uint32_t>(entry + A::kTxdEntryDictionary, 0);
  if (entry == 0) return;
  // The slot lets go of the dictionary before it is destroyed, so the game cannot reach a freed
  // one through it.
  rw_.SetTxdDictionary(slot, 0);
  if (dictionary != 0) RunGuarded([&] { R::kRwTexDictionaryDestroy(dictionary); });
  // The slot is not returned to the game but kept, with its reference, for the next
  // InstallDictionary.
  freeTxdSlots_.push_back(slot);
}

void CloneModels::ReleaseCloneModel(uint32_t cloneId) {
  const int32_t id = static_cast<int32_t>(cloneId);
  if (cloneId < 1 || cloneId > kCloneIdHigh) return;
  // Only ids handed out by AllocateCloneModel pass, so a stock model or a second release is
  // refused.
  if (allocated_.count(id) == 0) {
    LogF(kLogWrn, "RenderWare: refusing to release model %d - it is not a live clone", id);
    return;
  }
  const uint32_t info = RwLayer::ModelInfo(cloneId);
  if (info == 0) return;
  const bool ok = RunGuarded([&] {
    lines_.DropSuspensionWatch(cloneId);
    // The model is removed while its info, TXD and table cell still exist; these go afterwards,
    // the cell last.
    R::kRemoveModel(id);
    DestroyPrivateTxd(id);
    // Erased without lowering the reference count, unlike Unpin, because the info block itself is
    // about to be freed.
    rw_.PinnedModelsForRelease().erase(id);
    WriteGame<uint32_t>(A::kModelInfoTable + 4 * cloneId, 0);
  });
  // After a fault the game may still point at the blocks, so they stay allocated and the id stays
  // in allocated_.
  if (!ok) return;
  FreePrivateCol(id);
  qv::gta::GameBlocks().Free(info);
  rw_.OurClumps().erase(id);
  allocated_.erase(id);
  LogF(kLogInf, "RenderWare: released clone slot %d", id);
}

// Has the game build a clothed ped into a model that is already loaded. The routine takes the
// current and the previous description from game memory, hence the two temporary blocks.
bool CloneModels::BuildOutfitIntoModel(uint32_t modelId, const uint32_t* description) {
  if (description == nullptr || modelId > kCloneIdHigh) return false;
  const uint32_t info = RwLayer::ModelInfo(modelId);
  if (info == 0 || Mem().ReadOr<uint32_t>(info + A::kInfoRwObject, 0) == 0) return false;
  const uint32_t bytes = kClothesWords * 4;
  const uint32_t now = qv::gta::GameBlocks().Allocate(bytes), previous = qv::gta::GameBlocks().Allocate(bytes);
  bool result = false;
  if (now != 0 && previous != 0) {
    RunGuarded([&] {
      if (!Mem().Write(now, description, bytes)) throw qv::gta::GameAccessFault{};
      const std::vector<uint8_t> unset(bytes, 0xFF);
      for (int pass = 0; pass < 2; ++pass) {
        // Written before each pass, so the second starts from the same unset previous outfit as
        // the first.
        if (!Mem().Write(previous, unset.data(), bytes)) throw qv::gta::GameAccessFault{};
        qv::gta::routines::kConstructPedModel(static_cast<int32_t>(modelId), now, previous, 0);
      }
      const uint32_t clump = ReadGame<uint32_t>(info + A::kInfoRwObject);
      if (clump == 0) return;
      rw_.OurClumps()[static_cast<int32_t>(modelId)] = clump;
      rw_.PinModel(info, static_cast<int32_t>(modelId));
      result = true;
    });
  }
  // Runs on every outcome, also when only one of the two allocations succeeded.
  for (uint32_t b : {now, previous})
    if (b != 0) qv::gta::GameBlocks().Free(b);
  return result;
}

// The same build for model 0, but in a single pass, without a pin and without an entry among our
// clumps.
bool CloneModels::BuildOutfitIntoPlayerModel(const uint32_t* description) {
  if (description == nullptr) return false;
  const uint32_t info = RwLayer::ModelInfo(0);
  if (info == 0 || Mem().ReadOr<uint32_t>(info + A::kInfoRwObject, 0) == 0) return false;
  const uint32_t bytes = kClothesWords * 4;
  const uint32_t now = qv::gta::GameBlocks().Allocate(bytes), previous = qv::gta::GameBlocks().Allocate(bytes);
  bool result = false;
  if (now != 0 && previous != 0) {
    result = RunGuarded([&] {
      const std::vector<uint8_t> unset(bytes, 0xFF);
      if (!Mem().Write(now, description, bytes) || !Mem().Write(previous, unset.data(), bytes))
        throw qv::gta::GameAccessFault{};
      qv::gta::routines::kConstructPedModel(0, now, previous, 0);
      // Keeps the game's record of the last description for model 0 in step with what was just
      // built; a fault in the build skips it.
      if (!Mem().Write(gta::layout::kLastModel0Description, description, bytes)) throw qv::gta::GameAccessFault{};
    });
  }
  for (uint32_t b : {now, previous})
    if (b != 0) qv::gta::GameBlocks().Free(b);
  return result;
}

}  // namespace qv::assets::rw
