// The cast's render callbacks: the inventory that puts the default callback
// back, and the wrapper that draws skinned cast members without fog.
#include <cstdio>
#include <string>

#include "core/log/log.h"
#include "world/cutscene/cutscene_body.h"
#include "world/cutscene/cutscene_layout.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "platform/fault_guard.h"
#include "platform/game_call.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace C = cutscene_layout;
using qv::core::LogF;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

// Both limits bound walks over game memory, so a damaged list or count cannot keep a walk going.
constexpr int kMaxAtomicsPerClump = 64;
constexpr int kMaxClumpsWalked = 24;
constexpr uint32_t kFogEnable = 28;  // D3DRS_FOGENABLE
// Direct3D 9 device table entries, stdcall with the device first.
constexpr uint32_t kSetRenderStateEntry = 57;
constexpr uint32_t kGetRenderStateEntry = 58;
using GetRenderState = platform::GameRoutine<platform::CallConv::kStdcall, int32_t(uint32_t, uint32_t, uint32_t*)>;
using SetRenderState = platform::GameRoutine<platform::CallConv::kStdcall, int32_t(uint32_t, uint32_t, uint32_t)>;
// On a 64-bit test build the wrapper has no 32-bit address: a token the game never holds stands for it.
constexpr uint32_t kWrapperToken64 = 0x7FC0DE01;

// Shared state of the wrapper: InstallCastDrawWrapper fills it, CastDrawWrapper looks atomics up
// in it at each draw, and RemoveCastDrawWrapper uses it to put the callbacks back.
CastDrawTable g_castDrawTable;

// A COM object's first word points to its method table, with four bytes per entry here, so entry
// 58 is read at table + 232. The result is 0 when either read fails, and callers test for that.
uint32_t DeviceEntry(uint32_t device, uint32_t entry) {
  const uint32_t table = Mem().ReadOr<uint32_t>(device, 0);
  return table ? Mem().ReadOr<uint32_t>(table + 4 * entry, 0) : 0;
}

uint32_t DrawWith(uint32_t callback, uint32_t atomic) {
  return routines::RenderCallback{callback, "cast render callback"}(atomic);
}

// The clumps of the live cutscene objects, with each object's model id.
template <class Fn>
void ForEachObjectClump(Fn&& fn) {
  const int32_t count = Mem().ReadOr<int32_t>(C::kObjectCount, 0);
  // A count outside 1 to kCastMax is taken as no live cutscene, so no object pointer is read.
  if (count < 1 || count > C::kCastMax) return;
  const int32_t n = count < kMaxClumpsWalked ? count : kMaxClumpsWalked;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t object = Mem().ReadOr<uint32_t>(C::kObjects + 4u * static_cast<uint32_t>(i), 0);
    if (!object) continue;
    const uint32_t rw = Mem().ReadOr<uint32_t>(object + C::kObjectRwObject, 0);
    const int16_t model = Mem().ReadOr<int16_t>(object + C::kObjectModel, -1);
    fn(rw, static_cast<int32_t>(model));
  }
}

// Calls fn(atomic) for at most 64 atomics of a clump; fn returns false to stop.
template <class Fn>
void ForEachAtomic(uint32_t clump, Fn&& fn) {
  // An entity's RenderWare object can also be a lone atomic. The type byte is checked first, since
  // the list head offset only makes sense in a clump.
  if (!clump || Mem().ReadOr<uint8_t>(clump, 0) != C::kRwClump) return;
  const uint32_t head = clump + C::kClumpAtomics;
  uint32_t link = Mem().ReadOr<uint32_t>(head, 0);
  // The list is circular with its head inside the clump, so coming back to the head is the normal
  // end. Each link sits inside its atomic, hence the subtraction above the call.
  for (int i = 0; i < kMaxAtomicsPerClump && link && link != head; ++i) {
    const uint32_t atomic = link - C::kAtomicLink;
    if (!fn(atomic)) return;
    // Read after fn has run, so fn must leave the atomic's link in place.
    link = Mem().ReadOr<uint32_t>(link, 0);
  }
}

}  // namespace

CastDrawTable& CastDraw() { return g_castDrawTable; }

uint32_t CastDrawWrapperAddress() {
#if defined(__i386__)
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&CastDrawWrapper));
#else
  return kWrapperToken64;
#endif
}

// Runs in place of an atomic's own render callback, once for each draw. It finds the recorded
// entry, applies the actor filters, and draws a skinned atomic with fog switched off around the
// call. A filtered atomic is returned undrawn, and the calling convention has to match the one the
// game uses for render callbacks.
extern "C" uint32_t
#if defined(__i386__)
    __attribute__((cdecl))
#endif
    CastDrawWrapper(uint32_t atomic) {
  const CastDrawEntry* entry = nullptr;
  for (size_t i = 0; i < g_castDrawTable.count; ++i) {
    if (g_castDrawTable.entries[i].atomic == atomic) {
      entry = &g_castDrawTable.entries[i];
      break;
    }
  }
  // Without an entry or a recorded callback there is nothing to forward to, so the default
  // callback draws the atomic instead of a jump to address 0.
  if (!entry || !entry->callback) return DrawWith(C::kAtomicDefaultRender, atomic);
  // A negative filter is off. The skip test comes first, so a model named by both filters is not
  // drawn.
  if (g_castDrawTable.skipActorModel >= 0 && entry->model == g_castDrawTable.skipActorModel) return atomic;
  if (g_castDrawTable.onlyActorModel >= 0 && entry->model != g_castDrawTable.onlyActorModel) return atomic;
  if (!entry->hasSkin) return DrawWith(entry->callback, atomic);
  const uint32_t device = Mem().ReadOr<uint32_t>(layout::kRwD3d9Device, 0);
  uint32_t fog = 0;
  bool read = false;
  if (device) {
    const uint32_t get = DeviceEntry(device, kGetRenderStateEntry);
    int32_t hr = -1;
    if (get && GetRenderState{get, "IDirect3DDevice9::GetRenderState"}.CallGuarded(&hr, device, kFogEnable, &fog))
      read = hr >= 0;
  }
  // When fog is already off, or its state could not be read, the device is left alone: there would
  // be no known value to put back.
  if (!read || !fog) return DrawWith(entry->callback, atomic);
  const uint32_t set = DeviceEntry(device, kSetRenderStateEntry);
  const SetRenderState setState{set, "IDirect3DDevice9::SetRenderState"};
  if (set) setState.CallGuarded<int32_t>(nullptr, device, kFogEnable, 0u);
  const uint32_t drawn = DrawWith(entry->callback, atomic);
  // Puts back the value read before the draw. Without this, whatever is drawn next would lose its
  // fog too.
  if (set) setState.CallGuarded<int32_t>(nullptr, device, kFogEnable, fog);
  return drawn;
}

// Returns the size of the whole table, which includes entries left from an earlier call without a
// removal in between.
size_t InstallCastDrawWrapper() {
  const uint32_t wrapper = CastDrawWrapperAddress();
  const int32_t extOffset = Mem().ReadOr<int32_t>(C::kSkinExtOffsetVar, 0);
  ForEachObjectClump([&](uint32_t clump, int32_t model) {
    ForEachAtomic(clump, [&](uint32_t atomic) {
      // With the table full, the remaining atomics keep their own callbacks, since a wrapped
      // atomic without an entry would lose its original one.
      if (g_castDrawTable.count >= kMaxCastDrawEntries) return false;
      const uint32_t callback = Mem().ReadOr<uint32_t>(atomic + C::kAtomicRenderCallback, 0);
      // Already wrapped by an earlier call. Recording it again would store the wrapper as its own
      // original, and drawing would then recurse without end.
      if (callback == wrapper) return true;
      uint8_t hasSkin = 0;
      // The skin pointer lies at an offset the game stores in a variable. If that is unreadable or
      // out of range, hasSkin stays 0 and the atomic is drawn with fog unchanged.
      if (extOffset >= 1 && extOffset <= 4095) {
        uint32_t ext = 0;
        if (!Mem().ReadValue(atomic + static_cast<uint32_t>(extOffset), ext)) return false;
        hasSkin = ext != 0;
      }
      // The entry is added only after the write succeeded, so the table lists just the atomics
      // that were really changed.
      if (!Mem().WriteValue<uint32_t>(atomic + C::kAtomicRenderCallback, wrapper)) return true;
      g_castDrawTable.entries[g_castDrawTable.count++] = {atomic, callback, model, hasSkin};
      return true;
    });
  });
  return g_castDrawTable.count;
}

void RemoveCastDrawWrapper() {
  const uint32_t wrapper = CastDrawWrapperAddress();
  for (size_t i = g_castDrawTable.count; i-- > 0;) {
    const CastDrawEntry& e = g_castDrawTable.entries[i];
    // An atomic that no longer carries the wrapper has been given another callback or is gone, so
    // its memory is not written.
    if (Mem().ReadOr<uint32_t>(e.atomic + C::kAtomicRenderCallback, 0) == wrapper)
      Mem().WriteValue<uint32_t>(e.atomic + C::kAtomicRenderCallback, e.callback);
  }
  g_castDrawTable.count = 0;
}

// Groups atomics by callback. The count keeps rising when the model list is full, but a new
// callback is dropped once the tally table is full.
void TallyCallback(std::vector<CallbackTally>& tallies, uint32_t callback, int32_t model) {
  CallbackTally* t = nullptr;
  for (CallbackTally& x : tallies)
    if (x.callback == callback) t = &x;
  if (!t) {
    if (tallies.size() >= kMaxTallies) return;
    tallies.push_back({callback, 0, {}});
    // Taken after the push, because growing the vector can move its elements.
    t = &tallies.back();
  }
  ++t->count;
  for (int32_t m : t->models)
    if (m == model) return;
  if (t->models.size() < kMaxTallyModels) t->models.push_back(model);
}

std::string CallbackInventoryLine(int atomics, const std::vector<CallbackTally>& tallies, bool* unknown) {
  constexpr size_t kItemLimit = 703, kModelLimit = 744, kPlusLimit = 760;
  char buf[96];
  std::snprintf(buf, sizeof(buf), "CutsceneManager: cast atomic render callbacks - %d atomic(s):", atomics);
  std::string line = buf;
  *unknown = false;
  for (const CallbackTally& t : tallies) {
    const char* what = t.callback == C::kInWorldPedRender       ? " (in-world ped)"
                       : t.callback == C::kAtomicDefaultRender ? " (AtomicDefaultRenderCallBack)"
                                                               : " (UNKNOWN - nothing here installs this)";
    // Set before the length check, so a callback that no longer fits on the line still turns it
    // into a warning.
    if (t.callback != C::kInWorldPedRender && t.callback != C::kAtomicDefaultRender) *unknown = true;
    if (line.size() > kItemLimit) continue;
    std::snprintf(buf, sizeof(buf), " %d x 0x%08X%s on model", t.count, t.callback, what);
    line += buf;
    for (int32_t m : t.models) {
      if (line.size() >= kModelLimit) break;
      std::snprintf(buf, sizeof(buf), " %d", m);
      line += buf;
    }
    // The plus means the model list reached its limit, so further models may be left out.
    if (t.models.size() >= kMaxTallyModels && line.size() < kPlusLimit) line += "+";
  }
  return line;
}

// Only the in-world ped callback is replaced; others are just counted. It has to run before
// InstallCastDrawWrapper: a wrapped atomic would be tallied as unknown, and the in-world callback
// saved in the table would stay.
int RestoreVanillaRenderCallbacks() {
  int atomics = 0, restored = 0;
  std::vector<CallbackTally> tallies;
  auto walk = [&](uint32_t clump, int32_t model) {
    ForEachAtomic(clump, [&](uint32_t atomic) {
      // The guard's result doubles as the walk's continue flag, so a fault ends this clump while
      // the others are still visited.
      return RunGuarded([&] {
        const uint32_t callback = ReadGame<uint32_t>(atomic + C::kAtomicRenderCallback);
        ++atomics;
        TallyCallback(tallies, callback, model);
        if (callback == C::kInWorldPedRender) {
          WriteGame<uint32_t>(atomic + C::kAtomicRenderCallback, C::kAtomicDefaultRender);
          ++restored;
        }
      });
    });
  };
  const int32_t cast = CastCount();
  for (int32_t i = 0; i < cast && i < kMaxClumpsWalked; ++i) {
    const int32_t model = CastEntryModel(i);
    if (model >= 1 && model <= 19999) walk(ModelClump(model), model);
  }
  ForEachObjectClump(walk);
  bool unknown = false;
  const std::string line = CallbackInventoryLine(atomics, tallies, &unknown);
  LogF(unknown ? kLogWrn : kLogInf, "%s", line.c_str());
  return restored;
}

}  // namespace qv::gta
