// The model-art primitives: textures moved into a model's dictionary, a new
// clump put into a model info, and the bookkeeping of what this layer put where.
#include <cstdint>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "game/game_blocks.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::RunGuarded;

namespace {

// A dictionary list longer than this is taken as corrupt and not walked further.
constexpr uint32_t kMaxTexturesWalked = 65536;

bool Empty(const char* path) { return path == nullptr || *path == '\0'; }

// Takes a list link out of its list (inside a guard).
void Unlink(uint32_t link) {
  // Both neighbours are read before either is written. The link's own two fields keep their old
  // values, so whoever still needs the link after it must have fetched that first.
  const uint32_t next = ReadGame<uint32_t>(link + A::kLinkNext);
  const uint32_t prev = ReadGame<uint32_t>(link + A::kLinkPrevious);
  WriteGame<uint32_t>(prev + A::kLinkNext, next);
  WriteGame<uint32_t>(next + A::kLinkPrevious, prev);
}

// The merge itself, inside a guard.
void MergeBody(uint32_t source, uint32_t destination) {
  // The list is circular and its head lies inside the dictionary itself, so coming back to that
  // address is the normal end of the walk. A zero link or reaching kMaxTexturesWalked also ends
  // it.
  const uint32_t head = source + A::kDictTextureList;
  uint32_t link = ReadGame<uint32_t>(head + A::kLinkNext);
  for (uint32_t i = 0; link != head && link != 0 && i < kMaxTexturesWalked; ++i) {
    // Fetched before the texture moves: once it is added to the destination its link belongs to
    // that list, and following it would walk the wrong dictionary.
    const uint32_t next = ReadGame<uint32_t>(link + A::kLinkNext);
    // List links point at the link field inside a texture, not at its start, so the field's offset
    // is taken off to get the texture.
    const uint32_t texture = link - A::kTexLink;
    const uint32_t old = R::kRwTexDictionaryFindNamedTexture(destination, texture + A::kTexName);
    // A texture of the same name in the destination gives way to the incoming one. Finding the
    // very texture being moved means source and destination are the same dictionary, and then
    // there is nothing to displace.
    if (old != 0 && old != texture) {
      // Live instances may still draw the old texture: it leaves the list but is not destroyed.
      Unlink(old + A::kTexLink);
      WriteGame<uint32_t>(old + A::kTexDictionary, 0);
    }
    // The texture leaves its old list and loses its owner before the add, so it is never linked
    // into two dictionaries at once.
    Unlink(link);
    WriteGame<uint32_t>(texture + A::kTexDictionary, 0);
    R::kRwTexDictionaryAddTexture(destination, texture);
    link = next;
  }
}

// A fault counts as zero atomics, so callers refuse a clump that cannot be inspected just as they
// refuse an empty one.
int32_t AtomicCount(uint32_t clump) {
  int32_t n = 0;
  if (!RunGuarded([&] { n = R::kRpClumpGetNumAtomics(clump); })) n = 0;
  return n;
}

void DestroyClump(uint32_t clump) {
  RunGuarded([&] { R::kRpClumpDestroy(clump); });
}

// The SetClump to call: the given routine, or the model info's virtual one.
void CallSetClump(uint32_t setClump, uint32_t modelInfo, uint32_t clump) {
  // Zero selects the model info's own virtual: its table's address is read first, then entry
  // kVirtualSetClump, at 4 bytes an entry because game pointers are 32-bit. There is no guard
  // here, so the caller must already be inside one.
  if (setClump == 0) {
    const uint32_t vtable = ReadGame<uint32_t>(modelInfo + A::kInfoVtable);
    setClump = ReadGame<uint32_t>(vtable + 4 * A::kVirtualSetClump);
  }
  R::SetClumpRoutine(setClump, "SetClump")(modelInfo, clump);
}

}  // namespace

// A negative frequency_ means the counter has not been asked yet, and 0 means it gave no usable
// rate, after which every time reads as 0. At 10,000,000 ticks a second, 25,000 ticks come out as
// 2.5 ms.
double RwLayer::MsSince(int64_t start) {
  if (frequency_ < 0) {
    const int64_t f = qv::platform::Os().PerfFrequency();
    frequency_ = f > 0 ? f : 0;
  }
  if (frequency_ == 0) return 0;
  return static_cast<double>(qv::platform::Os().PerfCounter() - start) * 1000.0 / static_cast<double>(frequency_);
}

// A zero handle on either side does nothing. The textures move one at a time, so a fault part-way
// leaves those already moved in the destination; the source dictionary object is not destroyed
// here.
void RwLayer::MergeTxdInto(uint32_t source, uint32_t destination) {
  if (source == 0 || destination == 0) return;
  RunGuarded([&] { MergeBody(source, destination); });
}

int RwLayer::ReplaceModelTxd(uint32_t modelInfo, const char* txdPath) {
  // The file is read before any game state is touched, so an unreadable one leaves the model's
  // dictionary as it was.
  const uint32_t fresh = ReadTXD(txdPath);
  if (fresh == 0) return kArtTxdUnreadable;
  const bool ok = RunGuarded([&] {
    // The textures go into the dictionary of the model's slot, so other models that use the same
    // slot get them too.
    const int16_t slot = ReadGame<int16_t>(modelInfo + A::kInfoTxdSlot);
    R::kSetCurrentTxd(slot);
    R::kAddTxdRef(slot);
    const uint32_t dict = R::kTxdOfSlot(slot);
    if (dict != 0) MergeBody(fresh, dict);
  });
  return ok ? kArtOk : kArtTxdFault;
}

// Takes over the clump: one without atomics is destroyed here, any other is handed to the game,
// and the caller must not free it in either case.
int RwLayer::InstallVehicleClump(int32_t modelId, uint32_t clump, uint32_t modelInfo) {
  const int32_t atomics = AtomicCount(clump);
  atomicCounts_[modelId] = atomics;
  LogF(qv::core::kLogInf, "RenderWare: new clump has %d atomics (model %d)", atomics, modelId);
  if (atomics < 1) {
    DestroyClump(clump);
    return kArtNoAtomics;
  }
  // Has to come before kVehicleSetClump, or the game would be handed the clump with its extraN
  // names still in place.
  KeepVehicleExtras(clump, modelId);
  uint32_t oldClump = 0, oldStructure = 0;
  if (!RunGuarded([&] {
        // The old clump and structure are noted first because the next two steps overwrite both
        // fields, and the reclaim entry needs their addresses.
        oldClump = ReadGame<uint32_t>(modelInfo + A::kInfoRwObject);
        oldStructure = ReadGame<uint32_t>(modelInfo + A::kVehicleInfoStructure);
        // SetClump builds a fresh structure for the new clump; the old one waits for reclaim.
        WriteGame<uint32_t>(modelInfo + A::kVehicleInfoStructure, 0);
        R::kVehicleSetClump(modelInfo, clump);
      }))
    return kArtClumpFault;
  // The old art is queued, not destroyed, since vehicles already in the world may still use it. A
  // fault above returns earlier, so only replaced art gets into the queue.
  reclaim_.push_back({modelId, oldClump, oldStructure, 0});
  PinModel(modelInfo, modelId);
  return kArtOk;
}

int RwLayer::ReplaceVehicleDff(int32_t modelId, uint32_t modelInfo, const char* dffPath) {
  // The model's dictionary must be current before the read, because RenderWare looks up the
  // textures a material names while it parses the file.
  if (!RunGuarded([&] { R::kSetCurrentTxd(ReadGame<int16_t>(modelInfo + A::kInfoTxdSlot)); })) return kArtClumpFault;
  const uint32_t clump = ReadDffFile(dffPath, modelId, true);
  if (clump == 0) return kArtDffUnreadable;
  const int status = InstallVehicleClump(modelId, clump, modelInfo);
  // Records what the model info holds after the install, which is the value IsOurClump later
  // compares against.
  if (status == kArtOk) ourClumps_[modelId] = qv::platform::Mem().ReadOr<uint32_t>(modelInfo + A::kInfoRwObject, 0);
  return status;
}

// Same steps as for a vehicle, without the extras and the structure. A setClump of 0 makes
// CallSetClump use the model info's virtual routine.
int RwLayer::ReplaceClumpDff(int32_t modelId, uint32_t modelInfo, const char* dffPath, uint32_t setClump) {
  if (!RunGuarded([&] { R::kSetCurrentTxd(ReadGame<int16_t>(modelInfo + A::kInfoTxdSlot)); })) return kArtClumpFault;
  const uint32_t clump = ReadDffFile(dffPath, modelId, false);
  if (clump == 0) return kArtDffUnreadable;
  if (AtomicCount(clump) < 1) {
    DestroyClump(clump);
    return kArtNoAtomics;
  }
  uint32_t oldObject = 0, newObject = 0;
  if (!RunGuarded([&] {
        oldObject = ReadGame<uint32_t>(modelInfo + A::kInfoRwObject);
        CallSetClump(setClump, modelInfo, clump);
        // Read back instead of assuming it equals the clump passed in, because the routine decides
        // what the model info ends up holding.
        newObject = ReadGame<uint32_t>(modelInfo + A::kInfoRwObject);
      }))
    return kArtClumpFault;
  ourClumps_[modelId] = newObject;
  // An object that is still the current one must not be queued, or reclaim would destroy art in
  // use. The structure is 0 because only vehicles have one.
  if (oldObject != 0 && oldObject != newObject) reclaim_.push_back({modelId, oldObject, 0, 0});
  PinModel(modelInfo, modelId);
  return kArtOk;
}

// Here the clump is only a carrier: its atomics are moved into the model info and the emptied
// clump is destroyed, so what gets recorded is the model info's object and not the clump.
int RwLayer::ReplaceAtomicDff(int32_t modelId, uint32_t modelInfo, const char* dffPath) {
  int16_t slot = 0;
  if (!RunGuarded([&] {
        slot = ReadGame<int16_t>(modelInfo + A::kInfoTxdSlot);
        R::kSetCurrentTxd(slot);
      }))
    return kArtClumpFault;
  const uint32_t clump = ReadDffFile(dffPath, modelId, false);
  if (clump == 0) return kArtDffUnreadable;
  if (AtomicCount(clump) < 1) {
    DestroyClump(clump);
    return kArtNoAtomics;
  }
  // The 8-byte callback argument is allocated once and reused by later calls. If it cannot be had,
  // the clump is destroyed here, as nothing else owns it yet.
  if (bindBlock_ == 0) bindBlock_ = qv::gta::GameBlocks().Allocate(8);
  if (bindBlock_ == 0) {
    DestroyClump(clump);
    return kArtClumpFault;
  }
  const uint32_t block = bindBlock_;
  uint32_t object = 0;
  if (!RunGuarded([&] {
        // The argument block holds only the clump and a 1, not the model, so the model id has to
        // be in the game's global before the callback runs.
        WriteGame<uint32_t>(A::kCurrentModelId, static_cast<uint32_t>(modelId));
        WriteGame<uint32_t>(block, clump);
        WriteGame<uint32_t>(block + 4, 1);
        // The game's callback moves each atomic into the model info and takes a dictionary reference for it.
        R::kRpClumpForAllAtomics(clump, R::kBindAtomicCallback.Address(), block);
        R::kRemoveTxdRef(slot);
        R::kRpClumpDestroy(clump);
        object = ReadGame<uint32_t>(modelInfo + A::kInfoRwObject);
      }))
    return kArtClumpFault;
  // A model info that is still empty after the callback means no atomic reached it, and there is
  // nothing to record or pin.
  if (object == 0) return kArtAtomicLost;
  ourClumps_[modelId] = object;
  PinModel(modelInfo, modelId);
  return kArtOk;
}

int RwLayer::ReplaceVehicleArt(int32_t modelId, const char* dffPath, const char* txdPath) {
  return ReplaceArt(modelId, dffPath, txdPath, true, 0);
}

int RwLayer::ReplaceClumpArt(int32_t modelId, const char* dffPath, const char* txdPath, uint32_t setClump) {
  return ReplaceArt(modelId, dffPath, txdPath, false, setClump);
}

// Textures go first so that the DFF's materials can find them when it is read. A TXD failure stops
// before the DFF, but a DFF failure does not take back textures already merged. An empty path
// skips its step, so two empty paths return kArtOk for a loaded model.
int RwLayer::ReplaceArt(int32_t modelId, const char* dffPath, const char* txdPath, bool vehicle, uint32_t setClump) {
  ZeroStepTimes();
  const uint32_t info = modelId >= 0 ? ModelInfo(static_cast<uint32_t>(modelId)) : 0;
  if (info == 0) return kArtNoModelInfo;
  // A model with no RenderWare object is not loaded, so there is no art to replace and the call
  // stops before reading a file.
  if (qv::platform::Mem().ReadOr<uint32_t>(info + A::kInfoRwObject, 0) == 0) return kArtNotLoaded;
  if (!Empty(txdPath)) {
    const int64_t t0 = qv::platform::Os().PerfCounter();
    const int status = ReplaceModelTxd(info, txdPath);
    // Stored before the status is looked at, so a failed step still reports how long it took.
    lastTxdMs_ = MsSince(t0);
    if (status != kArtOk) return status;
  }
  if (!Empty(dffPath)) {
    const int64_t t0 = qv::platform::Os().PerfCounter();
    const int status = vehicle ? ReplaceVehicleDff(modelId, info, dffPath)
                                               : ReplaceClumpDff(modelId, info, dffPath, setClump);
    lastDffMs_ = MsSince(t0);
    return status;
  }
  return kArtOk;
}

// Zero skips either part. The structure is destroyed before it is freed, since destroying works on
// the memory that freeing gives back. The caller must be sure nothing draws the art any more.
int RwLayer::DestroyOldArt(uint32_t rwObject, uint32_t vehicleStructure) {
  const bool ok = RunGuarded([&] {
    if (vehicleStructure != 0) {
      R::kVehicleStructureDestroy(vehicleStructure);
      R::kVehicleStructureFree(vehicleStructure);
    }
    if (rwObject != 0) R::kRpClumpDestroy(rwObject);
  });
  return ok ? 0 : -1;
}

// True only while the model info still holds the object recorded at install. If the game has since
// put another one there, or the field cannot be read, the answer is false.
bool RwLayer::IsOurClump(int32_t modelId, uint32_t modelInfo) {
  const auto it = ourClumps_.find(modelId);
  if (it == ourClumps_.end() || modelInfo == 0) return false;
  uint32_t current = 0;
  return qv::platform::Mem().ReadValue(modelInfo + A::kInfoRwObject, current) && current == it->second;
}

// The set makes this happen once per model: three replacements of one model still add a single
// reference. That extra reference keeps the count above zero when the last instance goes.
void RwLayer::PinModel(uint32_t modelInfo, int32_t modelId) {
  if (!pinned_.insert(modelId).second) return;
  RunGuarded([&] {
    const uint16_t refs = ReadGame<uint16_t>(modelInfo + A::kInfoRefCount);
    WriteGame<uint16_t>(modelInfo + A::kInfoRefCount, static_cast<uint16_t>(refs + 1));
  });
}

// Where the count cannot be known, for a negative id or a failed read, the answer is true, so the
// caller treats the model as still in use.
bool RwLayer::ReferencedBeyondPin(int32_t modelId) {
  if (modelId < 0) return true;
  const uint32_t info = ModelInfo(static_cast<uint32_t>(modelId));
  if (info == 0) return false;  // no model info: nothing can be made from it
  uint16_t refs = 0;
  if (!qv::platform::Mem().ReadValue(info + A::kInfoRefCount, refs)) return true;
  // Our own pin is discounted: a pinned model with a count of 1 is not referenced, with 2 it is,
  // and an unpinned one is referenced from 1 up.
  return refs > (pinned_.count(modelId) != 0 ? 1 : 0);
}

}  // namespace qv::assets::rw
