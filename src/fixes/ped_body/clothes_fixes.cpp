/*
 * Keeps the game's clothes builder going when a clothing piece has no usable texture dictionary.
 * One fix swaps the bytes of the builder's slot read; the other sends piece builds through
 * BuildClothesPiece, which absorbs an access violation and records a give-up in g_clothes.retry.
 * ClothesRetryFrame reads that record and, after a wait and a device check, has the game rebuild
 * the player. OnPlayerClothesRebuilt can cancel the pending retry first. Both installers compare
 * the game's bytes before changing anything.
 */
#include "fixes/ped_body/clothes_fixes.h"

#include <cstring>

#include "fixes/patches/gta_patches.h"
#include "fixes/ped_body/ped_body_env.h"
#include "fixes/ped_body/ped_body_layout.h"
#include "game/game_services.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/rate_limit.h"

namespace qv::fixes::pedbody {
namespace {

using platform::Mem;
using platform::RateLimiter;
using platform::RunGuarded;

platform::CodePatch MakeTxdSlotPatch() {
  platform::CodePatch p;
  p.Add(kTxdSlotReadSite, {std::begin(bytes::kTxdSlotRead), std::end(bytes::kTxdSlotRead)},
        {std::begin(bytes::kTxdSlotReadChecked), std::end(bytes::kTxdSlotReadChecked)});
  return p;
}

struct ClothesState {
  bool slotInstalled = false;
  platform::CodePatch slotPatch = MakeTxdSlotPatch();
  bool installed = false;
  bool diagInstalled = false;
  ClothesRetryState retry{};
};
ClothesState g_clothes;
RateLimiter g_giveUpLog{3, 100};

// A read inside a guarded block: a failure ends the block like a fault.
template <class T>
T Read(uint32_t address) {
  T v{};
  if (!Mem().ReadValue(address, v)) throw 0;
  return v;
}

// The trampoline slot doubles as the hooked flag: a filled slot means the detour is in place and a
// second call changes nothing. A failed install puts it back to null, which Unhook and the detours
// read as not hooked.
bool Hook(PedDetour d, const char* name, uint32_t target) {
  void*& slot = TrampolineSlot(d);
  if (slot != nullptr) return true;
  const core::HookSite site{name, target, Env().detour(d), &slot};
  if (Env().hooks->Install(site).ok()) return true;
  slot = nullptr;
  return false;
}

// False when the detour may still be reached from the game: it keeps its trampoline.
bool Unhook(PedDetour d) {
  void*& slot = TrampolineSlot(d);
  if (slot == nullptr) return true;
  if (!Env().hooks->Unhook(slot)) return false;
  slot = nullptr;
  return true;
}

// Null, or answering D3D_OK; a fault counts as not usable.
bool DeviceUsable() {
  uint32_t device = 0;
  if (!Mem().ReadValue(kRwD3d9Device, device)) return false;
  if (device == 0) return true;
  render::HResult hr = render::kD3dErrInvalidCall;
  if (!RunGuarded([&] { hr = Env().device->TestCooperativeLevel(device); })) return false;
  return hr == render::kD3dOk;
}

}  // namespace

bool InstallTxdSlotFix() {
  if (g_clothes.slotInstalled) return true;
  // The replacement is machine code that fits only these 32 bytes, 0x5A60EA up to 0x5A610A, so a
  // mismatch anywhere in them stops the install.
  if (!GtaPatches::VerifyBytes(kTxdSlotReadSite, bytes::kTxdSlotRead, sizeof bytes::kTxdSlotRead)) {
    PedLine(core::kLogWrn,
            "GtaPatches: clothes_badtxdslot_crash - bajty hry nesedi s 1.0 US na 0x5A60EA, patch nenainstalovan");
    return false;
  }
  if (!g_clothes.slotPatch.Apply().ok()) return false;
  g_clothes.slotInstalled = true;
  return true;
}

// A revert refused (someone rewrote the bytes since) or failed keeps the fix in.
bool UninstallTxdSlotFix() {
  if (!g_clothes.slotInstalled) return true;
  if (!g_clothes.slotPatch.Revert().ok()) return false;
  g_clothes.slotInstalled = false;
  return true;
}

const platform::CodePatch& TxdSlotPatch() { return g_clothes.slotPatch; }

bool InstallClothesGiveUpFix() {
  if (g_clothes.installed) return true;
  if (!GtaPatches::VerifyBytes(kBuildClothesPiece.Address(), bytes::kBuildClothesPiece,
                               sizeof bytes::kBuildClothesPiece)) {
    PedLine(core::kLogWrn,
            "GtaPatches: clothes_build_giveup - bajty hry nesedi s 1.0 US na 0x5A6040, patch nenainstalovan");
    return false;
  }
  if (!Hook(PedDetour::kBuildClothesPiece, "clothes_build_giveup", kBuildClothesPiece.Address())) return false;
  g_clothes.installed = true;
  // The lookup hook only feeds the log, so its failure is reported without failing the install. A
  // byte mismatch skips the Hook call.
  if (!g_clothes.diagInstalled) {
    g_clothes.diagInstalled =
        GtaPatches::VerifyBytes(kClothesTxdLookup.Address(), bytes::kClothesTxdLookup,
                                sizeof bytes::kClothesTxdLookup) &&
        Hook(PedDetour::kClothesTxdLookup, "clothes_build_giveup diag", kClothesTxdLookup.Address());
    if (!g_clothes.diagInstalled) {
      PedLine(core::kLogWrn,
              "GtaPatches: clothes_build_giveup - diagnostika u 0x5A5F70 se nenainstalovala (bajty nesedi nebo hook "
              "selhal); oprava sama bezi");
    }
  }
  return true;
}

bool UninstallClothesGiveUpFix() {
  if (!g_clothes.installed) return true;
  // The piece hook is tried even when the lookup hook refuses to go. If either stays, installed
  // stays true and a later call finishes the rest, since Unhook answers true for an emptied slot.
  if (Unhook(PedDetour::kClothesTxdLookup)) g_clothes.diagInstalled = false;
  if (!Unhook(PedDetour::kBuildClothesPiece) || g_clothes.diagInstalled) return false;
  g_clothes.installed = false;
  return true;
}

// Returning from the fault leaves whatever the piece had half built: the
// builder copes with a missing piece, which is the state it chooses itself.
void BuildClothesPiece(platform::FunctionRef<void()> build) {
  if (platform::RunGuardedAccessViolation([&] { build(); })) return;
  ClothesRetryState& r = g_clothes.retry;
  ++r.giveUpCount;
  r.gaveUp = true;
  // A new give-up restarts the wait, so when several pieces fail in one build the delay counts
  // from the last of them.
  r.framesSinceGiveUp = 0;
  if (g_giveUpLog.ShouldLog()) {
    PedLine(core::kLogWrn,
            "GtaPatches: clothes_build_giveup - kus CJova obleceni nejde slozit (chybi textury v player.img), vzdavam "
            "ho (#%u) - jinak by hra spadla nekde v CClothesBuilder",
            r.giveUpCount);
  }
}

uint32_t ClothesTxdLookup(int32_t slot, uint32_t key, uint32_t nextPointer, platform::FunctionRef<uint32_t()> game,
                          bool haveGame) {
  const uint32_t result = haveGame ? game() : 0;
  ClothesRetryState& r = g_clothes.retry;
  // The count rises before the test, so calls 1 to 16 are logged and the 17th returns here with
  // the game's answer.
  if (++r.diagCount > kDiagLines) return result;

  int32_t next = -2, loadState = -1, textures = -2, dirEntries = -1, image = -1;
  uint32_t dictionary = 0;
  render::HResult tcl = 0;
  int32_t nextRead = 0;
  if (nextPointer != 0 && Mem().ReadValue(nextPointer, nextRead)) next = nextRead;
  // Only slots inside the streaming table's dictionary range are looked at.
  if (slot >= 0 && slot <= kTxdDiagSlotMax) {
    const uint32_t s = static_cast<uint32_t>(slot);
    int8_t state = -1;
    // The cast keeps a stored 0xFF as 255, apart from the -1 that means the state was not read.
    if (Mem().ReadValue(kTxdLoadStates + rw::kStreamingEntrySize * s, state)) loadState = static_cast<uint8_t>(state);
    uint32_t pool = 0, flags = 0, entries = 0;
    uint8_t flag = 0x80;
    // The chain stops at the first failed read. The flag starts as 0x80, the mark of a free slot,
    // so dictionary stays 0 unless the slot is known to be in use.
    if (Mem().ReadValue(kTxdPoolPtr, pool) && pool != 0 && Mem().ReadValue(pool + kTxdPoolFlags, flags) &&
        Mem().ReadValue(flags + s, flag) && (flag & 0x80) == 0 && Mem().ReadValue(pool + rw::kPoolObjects, entries))
      Mem().ReadValue(entries + kTxdEntrySize * s, dictionary);
  }
  RunGuarded([&] {
    if (dictionary != 0) {
      const uint32_t head = dictionary + kDictTextureList;
      int32_t n = 0;
      // The textures hang on a ring that ends at its own head, so an empty dictionary links to
      // itself and counts 0. The null test and the limit of 4096 end the walk on a damaged ring.
      for (uint32_t link = Read<uint32_t>(head); link != head && link != 0 && n < int32_t(kTextureWalkLimit);
           link = Read<uint32_t>(link))
        ++n;
      textures = n;
    }
    dirEntries = Read<int32_t>(kPlayerImgEntries);
    image = Read<int32_t>(kPlayerImgValue);
    const uint32_t device = Read<uint32_t>(kRwD3d9Device);
    if (device != 0) tcl = Env().device->TestCooperativeLevel(device);
  });
  PedLine(core::kLogWrn,
          "GtaPatches: clothes diag #%u: slot=%d klic=%08X dalsi=%d | streamer loadState(20000+slot)=%d slovnik=%p "
          "textur=%d | adresar player.img polozek=%d img=%d | RW device TCL=0x%08X (0=OK)",
          r.diagCount, slot, key, next, loadState, reinterpret_cast<void*>(static_cast<uintptr_t>(dictionary)),
          textures, dirEntries, image, static_cast<uint32_t>(tcl));
  return result;
}

void ClothesRetryFrame() {
  ClothesRetryState& r = g_clothes.retry;
  if (!r.gaveUp || r.rebuilding) return;
  // With a limit of 90, the 89th call still returns and the 90th goes on. The counter is not reset
  // while the device is unusable, so the device is then asked on each following frame.
  if (++r.framesSinceGiveUp < kRetryAfterFrames) return;
  if (!DeviceUsable()) return;  // asked again next frame
  // Cleared before the rebuild, not after it: a piece that fails during the rebuild sets it again
  // through BuildClothesPiece and so books the next retry.
  r.gaveUp = false;
  // A successful rebuild does not reset retries, so the five attempts are shared by all give-ups;
  // one that comes after the fifth ends here.
  if (r.retries >= kRebuildRetries) {
    PedLine(core::kLogWrn,
            "GtaPatches: clothes_build_giveup - stavba CJ se vzdala i po peti opakovanich; pricina je trvala, dal to "
            "nezkousim");
    return;
  }
  ++r.retries;
  uint32_t player = 0;
  int32_t model = -1;
  if (!RunGuarded([&] {
        player = gta::FindLocalPlayerPed();
        if (player != 0) model = Read<uint16_t>(player + kEntityModel);
      })) {
    player = 0;
    model = -1;
  }
  // A failed read arrives here as model -1. The skipped attempt has already used one retry, and
  // with gaveUp cleared nothing more is tried until another give-up.
  if (player == 0 || model != kCjModel) {
    PedLine(core::kLogInf, "GtaPatches: clothes_build_giveup - opakovani stavby CJ preskoceno (hrac %s, model %d)",
            player != 0 ? "je" : "neni", model);
    return;
  }
  PedLine(core::kLogWrn, "GtaPatches: clothes_build_giveup - zarizeni je v poradku, opakuji stavbu CJ (%u/%u)",
          r.retries, kRebuildRetries);
  // While this is set, OnPlayerClothesRebuilt leaves gaveUp alone and a nested ClothesRetryFrame
  // returns at once. The guard also returns after a fault, so the flag is cleared below either
  // way.
  r.rebuilding = true;
  const bool ok = RunGuarded([&] {
    // Every piece marked changed, as the outfit builds do, so the game rebuilds all of them.
    uint8_t stale[kClothesDescriptionBytes];
    std::memset(stale, kStaleDescriptionByte, sizeof stale);
    if (!Mem().Write(kLastModel0Description, stale, sizeof stale)) throw 0;
    kRebuildPlayer(player, 0);
  });
  if (!ok) {
    PedLine(core::kLogWrn, "GtaPatches: clothes_build_giveup - opakovana stavba CJ spadla mimo hlidany usek");
  }
  r.rebuilding = false;
}

ClothesRetryState ClothesRetry() { return g_clothes.retry; }

void OnPlayerClothesRebuilt(uint32_t giveUpsBefore) {
  ClothesRetryState& r = g_clothes.retry;
  // With giveUpsBefore 3 and a count of 4 now, a piece failed during this build and its retry must
  // stay pending; only equal counts drop it.
  if (r.gaveUp && !r.rebuilding && r.giveUpCount == giveUpsBefore) r.gaveUp = false;
}

// Resets the bookkeeping only: it calls neither Revert nor Unhook.
void ResetClothesFixesForTest() {
  g_clothes.slotInstalled = false;
  g_clothes.slotPatch = MakeTxdSlotPatch();
  g_clothes.installed = false;
  g_clothes.diagInstalled = false;
  g_clothes.retry = ClothesRetryState{};
  g_giveUpLog.Reset();
  TrampolineSlot(PedDetour::kBuildClothesPiece) = nullptr;
  TrampolineSlot(PedDetour::kClothesTxdLookup) = nullptr;
}

}  // namespace qv::fixes::pedbody
