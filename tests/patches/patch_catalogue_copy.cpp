/*
 * Holds the fix table as plain literals and hands it out by reference. A row carries byte edits, a
 * hook flag, or neither when the fix is not implemented; no row combines edits with a hook. The
 * rig pokes the stock bytes into simulated memory, tests then compare the sites with the fixed
 * bytes, and the table test walks these rows side by side with the production entries, so row
 * order is part of the data.
 */
#include "patches/patch_catalogue_copy.h"

namespace qv::test {

const std::vector<TypedFix>& TypedCatalogue() {
  // Built on the first call and kept for the whole run, so references to its rows stay valid.
  // Values go by position: for weapon_zwrite, 1, true, true, false means category 1, on by
  // default, implemented, no hook. Swapping two flags would still compile. In each edit the stock
  // and fixed lists have equal length, so a replacement covers exactly the bytes it was checked
  // against.
  static const std::vector<TypedFix> kFixes = {
      {"heap_corruption", 0, true, true, false, {{0x5C25D3, {0xE8, 0xF8, 0x76, 0xEE, 0xFF}, {0x0F, 0x1F, 0x44, 0x00, 0x00}}}},
      {"roadsign_crash", 0, true, true, false, {{0x533BD4, {0x32, 0x38, 0x53, 0x00}, {0x9C, 0x3B, 0x53, 0x00}}}},
      {"mirrors_crash", 0, false, true, false,
       {{0x7271CB, {0x83, 0xC4, 0x04, 0x85, 0xC0, 0x74, 0x50}, {0x85, 0xC0, 0x74, 0x34, 0x83, 0xC4, 0x04}}}},
      {"radar_camtarget_crash", 0, true, true, true, {}},
      {"colshadow_stale_crash", 0, true, true, true, {}},
      {"pedskel_hitcol_crash", 0, true, true, true, {}},
      {"pedtask_nulltask_crash", 0, true, true, true, {}},
      {"animblock_missing_crash", 0, true, true, true, {}},
      {"envmap_null_raster", 0, true, true, true, {}},
      {"pedanim_noclump_crash", 0, true, true, true, {}},
      {"animassoc_noclump_crash", 0, true, true, true, {}},
      {"pednobody_crash", 0, true, true, true, {}},
      {"vehicle_noclump_alpha", 0, true, true, true, {}},
      {"texfind_nulldict_crash", 0, true, true, true, {}},
      {"clothes_badtxdslot_crash", 0, true, true, true, {}},
      {"clothes_build_giveup", 0, true, true, true, {}},
      {"rwdynvb_nullbuffer_crash", 0, true, true, true, {}},
      {"texread_nulllock_crash", 0, true, true, true, {}},
      {"cutscene_txd_parent", 1, false, true, true, {}},
      {"bg_audio_deadlock", 0, true, true, false, {{0x4F15E1, {0xE8, 0x7A, 0x4A, 0x25, 0x00}, {0x33, 0xC0, 0x40, 0x90, 0x90}}}},
      {"no_foreground_pause", 2, false, true, false,
       {{0x748A8D, {0x0F, 0x84, 0x20, 0x03, 0x00, 0x00}, {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}}}},
      {"weapon_zwrite", 1, true, true, false,
       {{0x58E210, {0xFF, 0x51, 0x20}, {0x0F, 0x1F, 0x00}},
        {0x58EAB7, {0xFF, 0x51, 0x20}, {0x0F, 0x1F, 0x00}},
        {0x58EAE1, {0xFF, 0x51, 0x20}, {0x0F, 0x1F, 0x00}}}},
      {"vehicle_lights", 1, false, true, false,
       {{0x5D9A88, {0x01}, {0x08}}, {0x5D9A91, {0x01}, {0x08}}, {0x5D9F1F, {0x01}, {0x08}}}},
      {"muzzleflash", 1, false, true, false,
       {{0x61ECDC, {0x83, 0xBC, 0x32, 0xA4, 0x05, 0x00}, {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}},
        {0x61ECE2, {0x00, 0x01, 0x75}, {0x84, 0xC0, 0x74}}}},
      {"no_framedelay", 2, false, true, false,
       {{0x53E928, {0xE8, 0x13}, {0xEB, 0x3E}}, {0x53E99F, {0x14}, {0x10}}, {0x53E9A5, {0x5E}, {0x90}}}},
      {"samp_fps_unlock", 2, false, true, true, {}},
      {"bindable_num5", 2, false, true, false, {{0x57DC55, {0x74, 0x5E}, {0x66, 0x90}}}},
      {"sprint_interior", 2, false, false, false, {}},
      {"keyboard_latency", 2, false, false, false, {}},
  };
  return kFixes;
}

}  // namespace qv::test
