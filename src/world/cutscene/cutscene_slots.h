#pragma once
// Model slots and loader sites of the cutscene module: the loader's block of
// cast-model ids, the immediates that name it, and guarded readers of the
// game's model information.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_patch.h"

namespace qv::gta {

struct LoaderPatchSite {
  uint32_t address;
  uint32_t expected;  // the 1.0 US value
  uint32_t value;     // ours
  const char* name;
};

inline constexpr size_t kMaxLoaderSites = 18;
inline constexpr int32_t kRelocatedBlockCount = 20;
inline constexpr int32_t kStockBlockFirst = 300;
inline constexpr int32_t kStockBlockLast = 319;
// Searched for a free run of 20 ids: upwards from kSearchStart, then downwards.
inline constexpr int32_t kSearchStart = 18700;
inline constexpr int32_t kSearchTop = 19600;
inline constexpr int32_t kSearchBottom = 1000;
inline constexpr int32_t kSpillGuard = 30;
// The game's array of 20 cutscene collision models, 48 bytes each.
inline constexpr uint32_t kGameCastCollision = 0x968A30;
inline constexpr uint32_t kCastCollisionSize = 20 * 48;

// The sites that name the block: 4 when the block lies inside 300..319, else
// 18 (the collision array moves to `collision` too). Pure.
size_t BuildLoaderPatchSites(int32_t base, int32_t count, uint32_t collision, LoaderPatchSite* out);
std::vector<LoaderPatchSite> LoaderPatchSites(int32_t base, int32_t count, uint32_t collision);
// The sites as one patch unit of 4-byte values.
platform::CodePatch LoaderPatchUnit(const std::vector<LoaderPatchSite>& sites);

// Whether `code` (loaded at `begin`) holds a rel32 call (E8) landing on `target`. Pure.
bool CodeCallsTarget(const uint8_t* code, size_t size, uint32_t begin, uint32_t target);
// The same over the game's CGame::Process.
bool GameProcessCallsUpdate();

// Model information, each read guarded with a default on a fault.
bool HasModelInfo(int32_t id);
uint32_t ModelInfo(int32_t id);
uint32_t ModelClass(int32_t id);
uint32_t ModelKey(int32_t id);
uint32_t ModelClump(int32_t id);
int32_t PedStoreUsed();  // a fault reads as a full store
void ClearModelInfo(int32_t id);
// The streaming load state of a model, -1 when unreadable or out of range.
int32_t StreamingLoadState(int32_t id);

bool EnsurePedModelSlot(int32_t id);
bool BuildPedModelSlotByHand(int32_t id);

// The first id of the longest run of ids without model information in
// [first, last], and its length.
struct FreeRun {
  int32_t first = -1;
  int32_t length = 0;
};
FreeRun LongestFreeRun(int32_t first, int32_t last);

// The game folder: the host executable's path cut before its last separator, "." without one.
std::string GameFolder();
std::string FolderOfPath(std::string_view path);

}  // namespace qv::gta
