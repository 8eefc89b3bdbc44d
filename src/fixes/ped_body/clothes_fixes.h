#pragma once
// The clothes builder's two fixes. clothes_badtxdslot_crash rewrites the
// builder's slot read so a piece whose texture dictionary was never built
// reads as "no dictionary". clothes_build_giveup builds each clothing piece
// under an access-violation-only guard and gives the piece up when it
// faults, logs the first texture-dictionary lookups, and retries the whole CJ
// build from the catalogue's frame stage once the device is usable.
#include <cstdint>

#include "platform/code_patch.h"
#include "platform/function_ref.h"

namespace qv::fixes::pedbody {

bool InstallTxdSlotFix();
bool UninstallTxdSlotFix();
// The rewrite as one unit (its saved bytes once applied).
const platform::CodePatch& TxdSlotPatch();

bool InstallClothesGiveUpFix();
bool UninstallClothesGiveUpFix();

// The piece detour's body: `build` is the game's piece build through the trampoline.
void BuildClothesPiece(platform::FunctionRef<void()> build);
// The diagnostic detour's body: `game` is the lookup through the trampoline
// (not called when `haveGame` is false: the answer is then 0).
uint32_t ClothesTxdLookup(int32_t slot, uint32_t key, uint32_t nextPointer, platform::FunctionRef<uint32_t()> game,
                          bool haveGame);

// GtaPatches::OnFrame: the CJ rebuild some frames after a give-up.
void ClothesRetryFrame();

struct ClothesRetryState {
  bool gaveUp;
  uint32_t framesSinceGiveUp, giveUpCount, retries, diagCount;
  bool rebuilding;
};
ClothesRetryState ClothesRetry();

// The outfit builds rebuild every piece through the same description: one
// that ran with no give-up of its own makes an earlier give-up's retry moot.
// `giveUpsBefore` is ClothesRetry().giveUpCount taken as that build began.
void OnPlayerClothesRebuilt(uint32_t giveUpsBefore);

void ResetClothesFixesForTest();

}  // namespace qv::fixes::pedbody
