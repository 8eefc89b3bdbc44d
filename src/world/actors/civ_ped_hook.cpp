/*
 * Swaps the civilian peds' update entry in the virtual table for the plug-in's callback and
 * decides per ped which routine then runs. Install remembers what the slot held, OnProcessControl
 * forwards unlisted peds there and gives listed ones the game's routine once their model passes
 * HasUsablePedModel, and Restore puts the slot back. Patching runs under a fault guard, so a
 * failure ends in a log line.
 */
#include "world/actors/civ_ped_hook.h"

#include <cstring>
#include <vector>

#include "world/actors/actor_links.h"
#include "world/actors/plugin_ped_list.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace L = layout;
using qv::core::kLogErr;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::PatchError;
using qv::platform::RunGuarded;

namespace {

constexpr uint32_t kSkipLogFirst = 3, kSkipLogEvery = 500;

// The value in memory order, as a code patch takes it: on x86 0x5DDBF0 becomes F0 DB 5D 00.
std::vector<uint8_t> Bytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

}  // namespace

#if !(defined(__i386__) || defined(_M_IX86))
uint32_t CivPedCallbackAddress() { return kCivPedCallbackMarker; }
#endif

CivPedHook& CivPedHook::Instance() {
  static CivPedHook hook;
  return hook;
}

// Forgets the patch without writing the slot back, so it suits only a game memory that is itself
// being replaced.
void CivPedHook::ResetForTests() {
  take_ = qv::platform::CodePatch();
  savedStub_ = 0;
  skipped_ = 0;
  protectFailures_.Reset();
}

void CivPedHook::Install() {
  const uint32_t callback = CivPedCallbackAddress();
  const bool ran = RunGuarded([&] {
    const uint32_t current = ReadGame<uint32_t>(kCivPedUpdateSlot);
    // Nothing to do when the slot is already ours, or still holds the game's routine because no
    // stub has been put there yet.
    if (current == callback || current == kCivPedGameUpdate) return;
    // Set before the slot changes, since OnProcessControl forwards to this address as soon as the
    // callback can run. After a later overwrite by another module, that module's routine becomes
    // the one forwarded to.
    savedStub_ = current;
    qv::platform::CodePatch take;
    take.Add(kCivPedUpdateSlot, Bytes(current), Bytes(callback));
    const qv::platform::PatchResult result = take.Apply(Mem());
    if (!result.ok()) {
      // Other patch errors pass silently; the next call to Install reads the slot afresh and tries
      // again.
      if ((result.error == PatchError::kWriteFailed || result.error == PatchError::kRollbackFailed) &&
          protectFailures_.ShouldLog())
        ActorLog(kLogWrn, "CivPedHook: VirtualProtect failed - plugin peds stay frozen");
      return;
    }
    take_ = std::move(take);
    ActorLog(kLogInf,
             "CivPedHook: took CCivilianPed::ProcessControl (slot @%08X); SA:MP's stub was %p and still runs for every "
             "ped we do not own",
             kCivPedUpdateSlot, AsPtr(savedStub_));
  });
  if (!ran) ActorLog(kLogErr, "CivPedHook: FAULTED installing the vtable takeover - plugin actors will animate but never move");
}

void CivPedHook::Restore() {
  const uint32_t callback = CivPedCallbackAddress();
  const bool ran = RunGuarded([&] {
    if (ReadGame<uint32_t>(kCivPedUpdateSlot) != callback) return;  // someone else owns it now
    if (!take_.IsApplied()) {
      // Not our take (cannot happen through Install): put the game's own routine back.
      qv::platform::CodePatch back;
      back.Add(kCivPedUpdateSlot, Bytes(callback), Bytes(savedStub_ ? savedStub_ : kCivPedGameUpdate));
      if (!back.Apply(Mem()).ok()) return;
    } else if (!take_.Revert(Mem()).ok()) {
      return;
    }
    ActorLog(kLogInf, "CivPedHook: restored SA:MP's CCivilianPed::ProcessControl");
  });
  if (!ran) ActorLog(kLogErr, "CivPedHook: FAULTED restoring the vtable - the game may crash on unload");
}

bool HasUsablePedModel(uint32_t ped) {
  const uint32_t rw = Mem().ReadOr<uint32_t>(ped + L::kEntityRwObject, 0);
  // The range test comes before the type byte is read through rw; a failed read gives 0, which
  // falls below the range too.
  if (rw < kRwObjectLow || rw > kRwObjectHigh) return false;
  if (Mem().ReadOr<uint8_t>(rw, 0) != L::kRwObjectTypeClump) return false;
  uint32_t anim = 0;
  return routines::kFirstClumpAnim.CallGuarded(&anim, rw) && anim != 0;
}

void CivPedHook::OnProcessControl(uint32_t ped) {
  const PluginPedList& list = PluginPedList::Instance();
  const int32_t n = list.Count();
  bool listed = false;
  for (int32_t i = 0; i < n; ++i) {
    if (list.At(i) == ped) {
      listed = true;
      break;
    }
  }
  if (!listed) {
    // With nothing saved, the game's own update stands in, so an unlisted ped is still updated.
    routines::PedUpdate(savedStub_ != 0 ? savedStub_ : kCivPedGameUpdate, "civilian ped update stub")(ped);
    return;
  }
  if (HasUsablePedModel(ped)) {
    routines::kCivilianPedProcessControl(ped);
    return;
  }
  // A listed ped without a usable model misses this update altogether. The log takes skips 1, 2
  // and 3, then 500, 1000 and so on, because the same ped can come back every frame.
  const uint32_t k = ++skipped_;
  if (k <= kSkipLogFirst || k % kSkipLogEvery == 0)
    ActorLog(kLogWrn,
             "CivPedHook: skipped ProcessControl for a plugin ped with no RwObject (%p) - it would have faulted in "
             "CPed::ProcessControl (#%u)",
             AsPtr(ped), k);
}

void CivPedHookInstall() { CivPedHook::Instance().Install(); }
void CivPedHookRestore() { CivPedHook::Instance().Restore(); }

}  // namespace qv::gta
