#pragma once
// Clone models: a free model-table slot given a copy of a parent's model info
// and streaming entry, optionally a private texture dictionary and, for
// vehicles, a private suspension collision, so art put on the clone never
// shows on the parent's other instances. Also outfit builds into a model and
// the 30-second back-off when the vehicle-structure pool runs dry. Game
// thread only.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/rw/rw_layer.h"
#include "game/game_layout.h"
#include "assets/rw/suspension_lines.h"

namespace qv::assets::rw {

// The clone block is always the size of the largest (vehicle) model info.
inline constexpr uint32_t kCloneBlockSize = 776;
inline constexpr uint32_t kCloneIdLow = 400;
inline constexpr uint32_t kCloneIdHigh = 19999;
inline constexpr uint32_t kBackOffMs = 30000;
inline constexpr uint32_t kPrivateColWatchMs = 3000;
inline constexpr int kNoSetClump = -8;
inline constexpr int kCloneUnusable = -7;
inline constexpr uint32_t kClothesWords = gta::layout::kClothesDescriptionBytes / 4;

// Bytes of the parent's model info a clone copies, by calibrated type; 0 when
// the type does not decide it (the id range does).
constexpr uint32_t CloneCopySizeOfType(int32_t type) {
  switch (type) {
    case 6: return 776;
    case 7: return 68;
    case 4: return 40;
    case 1: case 3: case 5: case 8: return 36;
    default: return 0;
  }
}
constexpr uint32_t CloneCopySizeOfId(uint32_t parentId) {
  if (parentId >= 400 && parentId <= 611) return 776;
  if (parentId <= 311) return 68;
  if (parentId >= 321 && parentId <= 372) return 40;
  return 36;
}

// True while `deadline` (0 = never armed) lies after `now`, across tick wrap.
constexpr bool TickBefore(uint32_t now, uint32_t deadline) {
  return deadline != 0 && static_cast<int32_t>(deadline - now) > 0;
}

class CloneModels {
 public:
  static CloneModels& Instance();
  CloneModels(RwLayer& rw, SuspensionLines& lines) : rw_(rw), lines_(lines) {}
  CloneModels(const CloneModels&) = delete;
  CloneModels& operator=(const CloneModels&) = delete;

  int32_t AllocateCloneModel(uint32_t parentId);
  int32_t AllocateCloneSlot(uint32_t parentId, uint32_t copySize);
  int32_t CreatePrivateTxdSlot(const char* name);
  int32_t LoadCloneTxd(int32_t cloneId, const char* txdPath);
  bool GiveCloneTxd(int32_t cloneId, const char* txdPath);
  bool BuildCloneArt(const char* dffPath, uint32_t cloneId, const char* txdPath);
  int BuildCloneClump(uint32_t modelInfo, uint32_t cloneId, const char* dffPath);
  bool EnsureCloneArt(uint32_t cloneId, const char* dffPath);
  bool CloneModelUsable(uint32_t modelId);
  bool IsVehicleModel(uint32_t modelId);
  uint32_t GetSetClumpSlot(uint32_t modelInfo);
  bool IsBackOffActive();
  void ArmBackOff();
  // Only ids this instance allocated and has not released yet.
  void ReleaseCloneModel(uint32_t cloneId);
  bool BuildOutfitIntoModel(uint32_t modelId, const uint32_t* description);
  bool BuildOutfitIntoPlayerModel(const uint32_t* description);

  bool IsClone(int32_t id) const { return allocated_.count(id) != 0; }
  const std::vector<int32_t>& FreeTxdSlots() const { return freeTxdSlots_; }
  uint32_t BackOffDeadline() const { return backOffDeadline_; }

 private:
  struct PrivateCol {
    uint32_t colModel = 0, header = 0, lines = 0, backup = 0;
  };
  void GivePrivateCollision(int32_t cloneId, uint32_t parentId);
  // Slot on the free list, or a new one; the dictionary put in and marked loaded.
  int32_t InstallDictionary(uint32_t dictionary, const char* name);
  void FreePrivateCol(int32_t cloneId);
  void DestroyPrivateTxd(int32_t cloneId);
  void Unpin(int32_t modelId, uint32_t modelInfo);

  RwLayer& rw_;
  SuspensionLines& lines_;
  std::set<int32_t> allocated_;
  std::map<int32_t, int32_t> privateTxd_;  // clone -> TXD slot
  std::map<int32_t, PrivateCol> privateCol_;
  std::vector<int32_t> freeTxdSlots_;
  uint32_t backOffDeadline_ = 0;
  int setClumpWarnings_ = 0;
};

}  // namespace qv::assets::rw
