#pragma once
// Takes over the civilian peds' per-frame update slot once SA:MP has put its
// stub there: peds the plug-in drives (PluginPedList) get the game's own
// update, every other ped keeps going through SA:MP's stub. Checked every
// frame, so a later overwrite by another module is taken again. Game thread.
#include <cstdint>

#include "platform/code_patch.h"
#include "platform/rate_limit.h"

namespace qv::gta {

// The civilian-ped virtual table's update entry and the game's own routine there.
inline constexpr uint32_t kCivPedUpdateSlot = 0x86C0D0;
inline constexpr uint32_t kCivPedGameUpdate = 0x5DDBF0;
// A usable model's RwObject pointer lies in this range.
inline constexpr uint32_t kRwObjectLow = 0x10000, kRwObjectHigh = 0x7FFF0000;

class CivPedHook {
 public:
  static CivPedHook& Instance();

  void Install();
  void Restore();
  // The update of one ped as the slot's callback runs it.
  void OnProcessControl(uint32_t ped);

  uint32_t savedStub() const { return savedStub_; }
  uint32_t skipped() const { return skipped_; }
  // Back to never installed (tests).
  void ResetForTests();

 private:
  qv::platform::CodePatch take_;
  uint32_t savedStub_ = 0;
  uint32_t skipped_ = 0;
  // Mended: the failure repeats every frame while it lasts.
  qv::platform::RateLimiter protectFailures_{5, 300};
};

// The callback's address as the game calls it (thiscall, ped in ecx). A
// 64-bit process gets a marker that no mapping holds.
uint32_t CivPedCallbackAddress();
inline constexpr uint32_t kCivPedCallbackMarker = 0x7FFE0F10;

// Whether the ped's model can take the game's update: an RwObject that is a
// clump with a first animation (a fault counts as not usable).
bool HasUsablePedModel(uint32_t ped);

// The rows the actor frame and the plug-in's shutdown call.
void CivPedHookInstall();
void CivPedHookRestore();

}  // namespace qv::gta
