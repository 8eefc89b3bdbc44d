/*
 * Gets model ids ready for a cutscene cast and points the game's loader at them. PrepareModelSlots
 * runs the chain once: choose a block of ids, fill it with model information, then patch the
 * loader's immediates, in that order, because a redirected loader must find filled slots. A
 * relocation that cannot be completed drops back to the fallback block; if that fails too,
 * cutscenes are disabled. The chosen block, the collision array and the applied patch live in the
 * manager, so restoring needs no recomputation. The working-directory pair is independent and
 * brackets the time the game opens its cutscene archive.
 */
#include "world/cutscene/cutscene_slots.h"

#include <cstring>

#include "core/log/log.h"
#include "world/cutscene/cutscene_layout.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_routines.h"
#include "game/game_access.h"
#include "game/game_blocks.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace C = cutscene_layout;
using qv::core::LogF;
using qv::core::kLogErr;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::Os;
using qv::platform::RunGuarded;

// `out` must have room for kMaxLoaderSites entries. Rows are 20 bytes per model id counted from id
// 0, so the stock first row is 0x8E4CD0 + 20 * 300 = 0x8E6440. The bias makes 3 * id + bias zero
// at the first id: -900 (0xFFFFFC7C) for 300, -56100 for 18700.
size_t BuildLoaderPatchSites(int32_t base, int32_t count, uint32_t col, LoaderPatchSite* out) {
  const uint32_t b = static_cast<uint32_t>(base);
  const uint32_t last = static_cast<uint32_t>(base + count - 1);
  const uint32_t bias = static_cast<uint32_t>(-3 * base);
  const LoaderPatchSite all[kMaxLoaderSites] = {
      {0x5B0602, 300, b, "sweep base id"},
      {0x5B0607, 0x8E6440, 0x8E4CD0 + 20 * b, "sweep first row"},
      {0x5B0648, 0x8E65BC, 0x8E4CD0 + 20 * last, "sweep last row"},
      {0x5B1116, 300, b, "cast slot assignment"},
      {0x5B01EF, 0xFFFFFC7C, bias, "col index bias (sizing)"},
      {0x5B01FD, 0x968A54, col + 36, "col radius (sizing read)"},
      {0x5B0247, 0x968A54, col + 36, "col radius (sizing write)"},
      {0x5B024D, 0x968A30, col, "col box min (sizing write)"},
      {0x5B028B, 0x968A3C, col + 12, "col box max (sizing write)"},
      {0x5B02C2, 300, b, "range lo (create)"},
      {0x5B02CA, 319, last, "range hi (create)"},
      {0x5B02DA, 0xFFFFFC7C, bias, "col index bias (create)"},
      {0x5B02E5, 0x968A30, col, "col array base"},
      {0x5B02FD, 0x968A54, col + 36, "col radius (create clear)"},
      {0x5B11D8, 300, b, "range lo (load wait)"},
      {0x5B11DF, 319, last, "range hi (load wait)"},
      {0x5B18AC, 300, b, "range lo (sphere pass)"},
      {0x5B18B3, 319, last, "range hi (sphere pass)"},
  };
  // The first four table entries name only ids and rows, so they are enough while the ids stay
  // within the stock range and its collision array still fits. Keep them first, since the short
  // form is cut by position. Base 312 with 8 slots ends at 319 and gets 4 sites; with 9 it ends at
  // 320 and gets all 18.
  const bool inside = base >= kStockBlockFirst && base + count - 1 <= kStockBlockLast;
  const size_t n = inside ? 4 : kMaxLoaderSites;
  for (size_t i = 0; i < n; ++i) out[i] = all[i];
  return n;
}

std::vector<LoaderPatchSite> LoaderPatchSites(int32_t base, int32_t count, uint32_t collision) {
  LoaderPatchSite sites[kMaxLoaderSites];
  const size_t n = BuildLoaderPatchSites(base, count, collision, sites);
  return std::vector<LoaderPatchSite>(sites, sites + n);
}

namespace {
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
}  // namespace

// Both the expected and the new value go in as little-endian bytes, the order in which x86 stores
// an immediate, so the patch can compare the site before changing it.
platform::CodePatch LoaderPatchUnit(const std::vector<LoaderPatchSite>& sites) {
  platform::CodePatch patch;
  for (const LoaderPatchSite& s : sites) patch.Add(s.address, Le32(s.expected), Le32(s.value));
  return patch;
}

// Tests each byte offset without decoding instructions, so an E8 inside an operand is tried too,
// but counts only if its displacement lands exactly on `target`.
bool CodeCallsTarget(const uint8_t* code, size_t size, uint32_t begin, uint32_t target) {
  for (size_t p = 0; p + 5 <= size; ++p) {
    if (code[p] != 0xE8) continue;
    uint32_t rel;
    std::memcpy(&rel, code + p + 1, 4);
    // The displacement counts from the end of the 5-byte call, and unsigned wraparound covers
    // backward calls: at 0x1010 a rel of 0xFFFFFFEB gives 0x1015 + 0xFFFFFFEB = 0x1000.
    if (begin + static_cast<uint32_t>(p) + 5 + rel == target) return true;
  }
  return false;
}

// An unreadable range counts as "no call", which makes PrepareModelSlots choose to pump the update
// itself.
bool GameProcessCallsUpdate() {
  std::vector<uint8_t> code(C::kGameProcessEnd - C::kGameProcessBegin);
  if (!Mem().Read(C::kGameProcessBegin, code.data(), code.size())) return false;
  return CodeCallsTarget(code.data(), code.size(), C::kGameProcessBegin, routines::kCutsceneUpdate.Address());
}

// Looks the id up in the game's table of 4-byte pointers. Zero stands for an id out of range, an
// empty entry and a failed read alike, and the readers below pass that zero on.
uint32_t ModelInfo(int32_t id) {
  if (id < 0 || id >= C::kModelIds) return 0;
  return Mem().ReadOr<uint32_t>(C::kModelInfos + 4u * static_cast<uint32_t>(id), 0);
}
bool HasModelInfo(int32_t id) { return ModelInfo(id) != 0; }
uint32_t ModelClass(int32_t id) {
  const uint32_t info = ModelInfo(id);
  return info ? Mem().ReadOr<uint32_t>(info + C::kInfoClass, 0) : 0;
}
uint32_t ModelKey(int32_t id) {
  const uint32_t info = ModelInfo(id);
  return info ? Mem().ReadOr<uint32_t>(info + C::kInfoKey, 0) : 0;
}
uint32_t ModelClump(int32_t id) {
  const uint32_t info = ModelInfo(id);
  return info ? Mem().ReadOr<uint32_t>(info + C::kInfoClump, 0) : 0;
}
int32_t PedStoreUsed() { return Mem().ReadOr<int32_t>(C::kPedStoreUsed, C::kPedStoreCapacity); }
// Empties the table entry only; the information block it pointed to is not freed.
// AllocateCastBlock therefore also winds the store's used count back.
void ClearModelInfo(int32_t id) {
  if (id < 0 || id >= C::kModelIds) return;
  Mem().WriteValue<uint32_t>(C::kModelInfos + 4u * static_cast<uint32_t>(id), 0);
}
int32_t StreamingLoadState(int32_t id) {
  if (id < 0 || id >= C::kStreamingIds) return -1;
  return Mem().ReadOr<int32_t>(C::kStreamingInfo + C::kStreamingSize * static_cast<uint32_t>(id) + C::kStreamLoadState,
                               -1);
}

// Has the game build the slot from its own fixed-size ped store. An id that already has
// information is accepted as it is, whatever its class.
bool EnsurePedModelSlot(int32_t id) {
  if (id < 0 || id > C::kModelIds - 1) return false;
  if (HasModelInfo(id)) return true;
  const int32_t used = PedStoreUsed();
  if (used < 0 || used > C::kPedStoreCapacity - 1) return false;
  const uint32_t next = C::kPedStore + C::kPedInfoSize * static_cast<uint32_t>(used);
  // The next store entry must already begin with a word that looks like an address in the game's
  // image, as a class pointer would; otherwise the game's routine is not called.
  const uint32_t word = Mem().ReadOr<uint32_t>(next, 0);
  if (word < 0x400000 || word > 0x8FFFFF) return false;
  routines::kAddPedModel.CallGuarded<uint32_t>(nullptr, id);
  // The table is read again instead of relying on the routine's result, so a faulted call simply
  // reports no slot.
  return HasModelInfo(id);
}

// Used when the store gives nothing: clones the special-character template into a block of our
// own, which keeps its class pointer and leaves the store's used count untouched. Fails if the
// template has no information.
bool BuildPedModelSlotByHand(int32_t id) {
  if (id < 0 || id >= C::kModelIds) return false;
  const uint32_t templ = ModelInfo(C::kSpecialCharTemplate);
  if (!templ) return false;
  uint8_t bytes[C::kPedInfoSize];
  if (!Mem().Read(templ, bytes, sizeof(bytes))) return false;
  const uint32_t block = GameBlocks().Allocate(C::kPedInfoSize);
  if (!block) return false;
  auto put = [&](uint32_t off, const auto& v) { std::memcpy(bytes + off, &v, sizeof(v)); };
  uint16_t flags;
  std::memcpy(&flags, bytes + C::kInfoFlags, 2);
  // The fields that tie the template to its own model are reset, so the clone does not share its
  // key, reference count, collision model or clump.
  put(C::kInfoKey, uint32_t{0});
  put(C::kInfoRefs, uint16_t{0});
  bytes[C::kInfoByte0C] = 0xFF;
  // The mask drops bits 0x20 and 0x80 and keeps the rest: 0x00E1 becomes 0x0041.
  put(C::kInfoFlags, static_cast<uint16_t>(flags & 0xFF5F));
  put(C::kInfoColModel, uint32_t{0});
  put(C::kInfoDrawDistance, 2000.f);
  put(C::kInfoClump, uint32_t{0});
  put(C::kInfoWord34, uint32_t{0});
  if (!Mem().Write(block, bytes, sizeof(bytes))) return false;
  // The pointer is published only after the whole block is written, so the game's table never
  // leads to a half-filled entry.
  return Mem().WriteValue<uint32_t>(C::kModelInfos + 4u * static_cast<uint32_t>(id), block);
}

FreeRun LongestFreeRun(int32_t first, int32_t last) {
  FreeRun best, cur;
  for (int32_t id = first; id <= last; ++id) {
    if (HasModelInfo(id)) {
      cur = {};
      continue;
    }
    if (cur.length == 0) cur.first = id;
    ++cur.length;
    if (cur.length > best.length) best = cur;
  }
  return best;
}

std::string FolderOfPath(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? "." : std::string(path.substr(0, cut));
}

std::string GameFolder() {
  char buf[260] = {};
  const uint32_t n = Os().HostModuleFileName(buf, sizeof(buf));
  // A truncated or failed answer leaves the zeroed buffer as it stands.
  buf[sizeof(buf) - 1] = '\0';
  (void)n;
  return FolderOfPath(buf);
}

// --- the manager's preparation ---

bool CutsceneManager::EnsureCastCollisionArray() {
  if (castCollision_) return true;
  castCollision_ = GameBlocks().Allocate(kCastCollisionSize);
  return castCollision_ != 0;
}

// Chooses block_ only; nothing in the loader is written here. Every way out leaves block_ set,
// either to the relocated run or to the fallback.
void CutsceneManager::RelocateCastBlock() {
  const int32_t used = PedStoreUsed();
  const int32_t free = used > C::kPedStoreCapacity - 1 ? 0 : C::kPedStoreCapacity - used;
  const char* suffix = "";
  if (used > C::kPedStoreCapacity)
    suffix = " - PAST the end (cause not established; see the note above this function before blaming anything). "
             "The store is refused from here on and slots will be built by hand instead";
  else if (free == 0)
    suffix = " - full, so slots will be built by hand instead";
  LogF(kLogInf, "CutsceneManager: ped model-info store %d/%d used, %d free%s", used, C::kPedStoreCapacity, free,
       suffix);

  int32_t start = -1;
  int32_t run = 0;
  // The upward pass ends on the run's last id, so the start lies 19 lower: a run complete at 18719
  // starts at 18700.
  for (int32_t id = kSearchStart; id <= kSearchTop && start < 0; ++id) {
    run = HasModelInfo(id) ? 0 : run + 1;
    if (run == kRelocatedBlockCount) start = id - (kRelocatedBlockCount - 1);
  }
  // The count restarts, so a run cannot straddle kSearchStart. Going down, the id that completes
  // the run is already its lowest and needs no subtraction.
  run = 0;
  for (int32_t id = kSearchStart - 1; id >= kSearchBottom && start < 0; --id) {
    run = HasModelInfo(id) ? 0 : run + 1;
    if (run == kRelocatedBlockCount) start = id;
  }
  if (start < 0) {
    const FreeRun longest = LongestFreeRun(kSearchBottom, kSearchTop);
    LogF(kLogWrn,
         "CutsceneManager: no run of %d free model ids anywhere in %d..%d (longest is %d at %d) - using %d at %d, "
         "casts larger than that stay refused",
         kRelocatedBlockCount, kSearchBottom, kSearchTop, longest.length, longest.first, kFallbackCastBlock.count,
         kFallbackCastBlock.base);
    block_ = kFallbackCastBlock;
    return;
  }
  if (!EnsureCastCollisionArray()) {
    LogF(kLogWrn, "CutsceneManager: no memory for the cast collision array - using %d at %d",
         kFallbackCastBlock.count, kFallbackCastBlock.base);
    block_ = kFallbackCastBlock;
    return;
  }
  // A dry check of all the sites before committing to the relocation: one unexpected value here
  // still allows the fallback, whereas a mismatch in ApplyLoaderPatches disables cutscenes.
  for (const LoaderPatchSite& s : LoaderPatchSites(start, kRelocatedBlockCount, castCollision_)) {
    uint32_t v = 0;
    const bool read = Mem().ReadValue(s.address, v);
    if (!read || v != s.expected) {
      LogF(kLogWrn, "CutsceneManager: relocation site %s at 0x%08X reads %08X, expected %08X - NOT relocating, "
                    "using %d at %d",
           s.name, s.address, v, s.expected, kFallbackCastBlock.count, kFallbackCastBlock.base);
      block_ = kFallbackCastBlock;
      return;
    }
  }
  block_ = {start, kRelocatedBlockCount};
  LogF(kLogInf, "CutsceneManager: cast block relocated to %d..%d (%d slots, %d sites) - casts up to %d actors will play",
       start, start + kRelocatedBlockCount - 1, kRelocatedBlockCount, static_cast<int>(kMaxLoaderSites),
       kRelocatedBlockCount);
}

// Returns how many leading ids of block_ have information; only a result equal to block_.count is
// usable. On a shortfall the slots made here are undone, though the partial count is still
// returned for the log.
int32_t CutsceneManager::AllocateCastBlock() {
  const int32_t usedBefore = PedStoreUsed();
  std::vector<int32_t> made;
  int32_t provided = 0;
  for (int32_t i = 0; i < block_.count; ++i) {
    const int32_t id = block_.base + i;
    if (!HasModelInfo(id)) {
      EnsurePedModelSlot(id);
      if (!HasModelInfo(id)) BuildPedModelSlotByHand(id);
      if (!HasModelInfo(id)) break;
      // Remembers only slots filled by this call, so the rollback leaves alone those that existed
      // before.
      if (made.size() < 64) made.push_back(id);
    }
    ++provided;
  }
  if (provided == block_.count) return provided;
  for (int32_t id : made) ClearModelInfo(id);
  // Gives back the store entries taken by the failed attempt, so that the fallback block can use
  // them.
  Mem().WriteValue<int32_t>(C::kPedStoreUsed, usedBefore);
  return provided;
}

bool CutsceneManager::PrepareModelSlots() {
  if (slotsPrepared_) return slotsReady_;
  // Set before any work, so a failure is final: later calls return the stored false and do not
  // search or allocate again.
  slotsPrepared_ = true;
  slotsReady_ = false;
  LogModelSlotCensus();
  RelocateCastBlock();
  int32_t provided = AllocateCastBlock();
  // The downward search stops at 1000, so a base above 319 always means a relocated block. Only
  // then is there something smaller to retry with.
  if (provided != block_.count && block_.base > kStockBlockLast) {
    LogF(kLogWrn, "CutsceneManager: the model-info store gave %d of %d slots at %d - standing the relocation down and "
                  "using the %d at %d instead",
         provided, block_.count, block_.base, kFallbackCastBlock.count, kFallbackCastBlock.base);
    block_ = kFallbackCastBlock;
    provided = AllocateCastBlock();
  }
  if (provided > 0) {
    const uint32_t cls = ModelClass(block_.base);
    const uint32_t ref = ModelClass(C::kSpecialCharTemplate);
    const bool match = cls == ref && cls != 0;
    LogF(match ? kLogInf : kLogWrn, "CutsceneManager: slot %d class %08X vs the game's special-character slot %d class %08X - %s",
         block_.base, cls, C::kSpecialCharTemplate, ref, match ? "match" : "MISMATCH, the cast may not build");
  }
  if (provided != block_.count) {
    LogF(kLogErr, "CutsceneManager: could only provide %d of %d cutscene model slots at %d+ (the game's clump store "
                  "would not take more) - cutscenes DISABLED",
         provided, block_.count, block_.base);
    return false;
  }
  // Fills up to 30 ids past the block, 18720..18749 for a block at 18700, so a cast that overruns
  // it meets real slots and can be refused. A shortfall only warns, and these come from the game's
  // store alone.
  if (block_.base > kStockBlockLast) {
    int32_t i = 0;
    for (; i < kSpillGuard; ++i) {
      const int32_t id = block_.base + block_.count + i;
      if (id >= C::kModelIds) break;
      if (!HasModelInfo(id) && !EnsurePedModelSlot(id)) break;
    }
    if (i < kSpillGuard)
      LogF(kLogWrn, "CutsceneManager: only %d of %d spill-guard slots above the block - a cast of more than %d would "
                    "fault instead of being refused",
           i, kSpillGuard, block_.count + i);
  }
  if (!ApplyLoaderPatches()) {
    LogF(kLogErr, "CutsceneManager: could not redirect the cutscene loader onto our model slots - cutscenes DISABLED "
                  "(playing one would start its cast on SA:MP's skin slots 300-311 and delete the peds wearing them)");
    return false;
  }
  // Pumping while the game already makes the call would advance the cutscene twice per frame, so
  // the plugin pumps only when no call is found.
  pumpUpdate_ = !GameProcessCallsUpdate();
  if (pumpUpdate_)
    LogF(kLogInf, "CutsceneManager: CGame::Process does NOT call CCutsceneMgr::Update on this client - the plugin will "
                  "pump it per frame while a cutscene is active (without it the cutscene state machine never advances "
                  "and the cutscene sits in LOADING forever)");
  else
    LogF(kLogInf, "CutsceneManager: CGame::Process calls CCutsceneMgr::Update - leaving the pumping to the game");
  LogF(kLogInf, "CutsceneManager: cutscene loader redirected to model slots %d..%d (%d site(s) patched)", block_.base,
       block_.base + block_.count - 1, static_cast<int>(loaderPatch_.Sites().size()));
  slotsReady_ = true;
  return true;
}

// Returns true at once when the patch is already in. The collision array must exist before the
// sites are built, because its address is written into the code.
bool CutsceneManager::ApplyLoaderPatches() {
  if (loaderPatch_.IsApplied()) return true;
  if (block_.base > kStockBlockLast && !EnsureCastCollisionArray()) return false;
  const std::vector<LoaderPatchSite> sites = LoaderPatchSites(block_.base, block_.count, castCollision_);
  platform::CodePatch unit = LoaderPatchUnit(sites);
  const platform::PatchResult r = unit.Apply();
  if (r.error == platform::PatchError::kBytesDiffer || r.error == platform::PatchError::kUnreadable) {
    uint32_t found = 0;
    if (r.found.size() == 4) std::memcpy(&found, r.found.data(), 4);
    // The reported site index is bounded before use, so the log line cannot read past the list.
    const LoaderPatchSite& s = sites[r.site < sites.size() ? r.site : 0];
    LogF(kLogErr, "CutsceneManager: loader site %s at 0x%08X reads %08X, expected %08X - refusing to patch a build I "
                  "do not recognise",
         s.name, s.address, found, s.expected);
    return false;
  }
  if (!r.ok()) {
    LogF(kLogErr, "CutsceneManager: could not make the loader writable - no sites patched (%s at 0x%08X)",
         platform::PatchErrorName(r.error), r.address);
    return false;
  }
  // The member takes the unit only after success, so IsApplied tells the truth and
  // RestoreLoaderPatches has the same unit to revert.
  loaderPatch_ = std::move(unit);
  return true;
}

// Puts back the loader's code alone; the model slots and the collision array stay in place.
void CutsceneManager::RestoreLoaderPatches() {
  if (!loaderPatch_.IsApplied()) return;
  const platform::PatchResult r = loaderPatch_.Revert();
  if (!r.ok())
    LogF(kLogWrn, "CutsceneManager: loader site at 0x%08X not put back (%s) - another module changed it since",
         r.address, platform::PatchErrorName(r.error));
}

// The game opens ANIM\CUTS.IMG by relative path, so the same relative lookup decides whether a
// switch is needed. The working directory belongs to the whole process, hence the matching
// restore.
void CutsceneManager::FixWorkingDirectory() {
  cwdChanged_ = false;
  if (Os().Files().Exists(platform::NativePath("ANIM\\CUTS.IMG"))) return;
  char cwd[260] = {};
  Os().WorkingDirectory(cwd, sizeof(cwd));
  cwd[sizeof(cwd) - 1] = '\0';
  const std::string folder = GameFolder();
  if (Os().ChangeWorkingDirectory(folder.c_str())) {
    // Saved only once the switch has succeeded; otherwise RestoreWorkingDirectory has nothing to
    // undo.
    savedCwd_ = cwd;
    cwdChanged_ = true;
    LogF(kLogWrn, "CutsceneManager: cwd was '%s', which is why the game's relative ANIM\\CUTS.IMG open returned a null "
                  "stream - switched to '%s' for the cutscene (restored afterwards)",
         cwd, folder.c_str());
  } else {
    LogF(kLogErr, "CutsceneManager: the game cannot see ANIM\\CUTS.IMG by relative path (cwd is '%s') and switching to "
                  "'%s' failed - the cutscene loader will get a null stream",
         cwd, folder.c_str());
  }
}

void CutsceneManager::RestoreWorkingDirectory() {
  if (!cwdChanged_) return;
  // Cleared first, so a second call does nothing.
  cwdChanged_ = false;
  if (!savedCwd_.empty()) Os().ChangeWorkingDirectory(savedCwd_.c_str());
  savedCwd_.clear();
}

}  // namespace qv::gta
