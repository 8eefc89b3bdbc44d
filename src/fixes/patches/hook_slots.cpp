/*
 * Ties the catalogue's hook entries to the functions that install and remove them.
 * GtaPatches::Instance passes this table to the catalogue when it is first built, so the fixes
 * themselves stay unknown to the catalogue. Entries built on the shared redirect code are
 * instances of one template, picked by a Redirect value, and both functions of a slot must name
 * the same value. The ids repeat those of the kHook rows in patch_table.cpp and keep their order.
 */
#include "fixes/patches/hook_slots.h"

#include "fixes/crash/detour_fixes.h"
#include "fixes/crash/redirect_fixes.h"
#include "fixes/ped_body/clothes_fixes.h"
#include "fixes/ped_body/ped_nobody_fix.h"
#include "fixes/samp_fps/samp_fps_unlock.h"

namespace qv::fixes {
namespace {

using crash::Redirect;
using namespace crash;  // the fixes' install and uninstall functions

// clang-format off
constexpr HookSlot kSlots[] = {
  {"radar_camtarget_crash",    &InstallRadarFix, &UninstallRadarFix},
  {"colshadow_stale_crash",    &InstallColShadowFix, &UninstallColShadowFix},
  {"pedskel_hitcol_crash",     &InstallRedirectFix<Redirect::kPedskel>, &UninstallRedirectFix<Redirect::kPedskel>},
  {"pedtask_nulltask_crash",   &InstallRedirectFix<Redirect::kPedtask>, &UninstallRedirectFix<Redirect::kPedtask>},
  {"animblock_missing_crash",  &InstallRedirectFix<Redirect::kAnimblock>, &UninstallRedirectFix<Redirect::kAnimblock>},
  {"envmap_null_raster",       &InstallEnvMapFix, &UninstallEnvMapFix},
  {"pedanim_noclump_crash",    &InstallRedirectFix<Redirect::kPedanim>, &UninstallRedirectFix<Redirect::kPedanim>},
  {"animassoc_noclump_crash",  &InstallAnimAssocFix, &UninstallAnimAssocFix},
  {"pednobody_crash",          &pedbody::InstallPedNoBodyFix, &pedbody::UninstallPedNoBodyFix},
  {"vehicle_noclump_alpha",    &InstallVehicleFadeFix, &UninstallVehicleFadeFix},
  {"texfind_nulldict_crash",   &InstallTexFindFix, &UninstallTexFindFix},
  {"clothes_badtxdslot_crash", &pedbody::InstallTxdSlotFix, &pedbody::UninstallTxdSlotFix},
  {"clothes_build_giveup",     &pedbody::InstallClothesGiveUpFix, &pedbody::UninstallClothesGiveUpFix},
  {"rwdynvb_nullbuffer_crash", &InstallDynVbFix, &UninstallDynVbFix},
  {"texread_nulllock_crash", &InstallRedirectFix<Redirect::kTexread>, &UninstallRedirectFix<Redirect::kTexread>},
  {"cutscene_txd_parent", &InstallRedirectFix<Redirect::kCutscene>, &UninstallRedirectFix<Redirect::kCutscene>},
  {"samp_fps_unlock",          &InstallSampFpsUnlock, &RestoreSampFpsUnlock},
};
// clang-format on

}  // namespace

// Its signature fits both members of HookSlot, so one address can fill install and uninstall
// alike.
bool HookNotBuilt() { return false; }

// A view of a constant static array: nothing is copied, and it stays valid for the life of the
// process.
std::span<const HookSlot> HookSlots() { return kSlots; }

}  // namespace qv::fixes
