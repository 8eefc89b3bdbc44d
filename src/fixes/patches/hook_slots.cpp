#include "fixes/patches/hook_slots.h"

#include "fixes/samp_fps/samp_fps_unlock.h"

namespace qv::fixes {
namespace {

// clang-format off
constexpr HookSlot kSlots[] = {
  {"radar_camtarget_crash",    &HookNotBuilt, &HookNotBuilt},
  {"colshadow_stale_crash",    &HookNotBuilt, &HookNotBuilt},
  {"pedskel_hitcol_crash",     &HookNotBuilt, &HookNotBuilt},
  {"pedtask_nulltask_crash",   &HookNotBuilt, &HookNotBuilt},
  {"animblock_missing_crash",  &HookNotBuilt, &HookNotBuilt},
  {"envmap_null_raster",       &HookNotBuilt, &HookNotBuilt},
  {"pedanim_noclump_crash",    &HookNotBuilt, &HookNotBuilt},
  {"animassoc_noclump_crash",  &HookNotBuilt, &HookNotBuilt},
  {"pednobody_crash",          &HookNotBuilt, &HookNotBuilt},
  {"vehicle_noclump_alpha",    &HookNotBuilt, &HookNotBuilt},
  {"texfind_nulldict_crash",   &HookNotBuilt, &HookNotBuilt},
  {"clothes_badtxdslot_crash", &HookNotBuilt, &HookNotBuilt},
  {"clothes_build_giveup",     &HookNotBuilt, &HookNotBuilt},
  {"rwdynvb_nullbuffer_crash", &HookNotBuilt, &HookNotBuilt},
  {"texread_nulllock_crash",   &HookNotBuilt, &HookNotBuilt},
  {"cutscene_txd_parent",      &HookNotBuilt, &HookNotBuilt},
  {"samp_fps_unlock",          &InstallSampFpsUnlock, &RestoreSampFpsUnlock},
};
// clang-format on

}  // namespace

bool HookNotBuilt() { return false; }

std::span<const HookSlot> HookSlots() { return kSlots; }

}  // namespace qv::fixes
