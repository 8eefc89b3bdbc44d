/*
 * Describes where the game keeps its clothes code and data: typed routine addresses, byte offsets
 * into its objects, and addresses of globals. The routine types carry signature and calling
 * convention, so callers need no casts. The numbers fit one executable; in another build the same
 * addresses would hit unrelated code or data.
 */
#pragma once
// The game's clothes routines and the object fields and globals the outfit
// builds use (GTA San Andreas 1.0 US).
#include <cstdint>

#include "game/game_layout.h"
#include "game/rw_geometry_layout.h"
#include "game/game_routines.h"

namespace qv::gta::clothes_layout {

// Decided calling conventions: M thiscall, S cdecl.
inline constexpr routines::Member<void(uint32_t descriptor, uint32_t texture, uint32_t model, int32_t part)>
    kSetClothesPart{0x5A8050, "CPedClothesDesc::SetTextureAndModel"};                                        // M
// The manager is passed as the this pointer, with the index as the one stack argument.
inline constexpr routines::Member<uint32_t(uint32_t manager, int32_t index)> kTaskByIndex{
    0x681810, "CTaskManager::GetTaskSecondary"};                                                              // M
inline constexpr routines::Member<void(uint32_t ped)> kReinstancePed{0x5E0130, "CPed re-instance"};          // M
inline constexpr routines::Static<void(uint32_t ped, int32_t ignoreFatMuscle)> kRebuildPlayer{
    0x5A82C0, "CClothes::RebuildPlayer"};                                                                     // S
// Returns the handle that kGiveAssociations takes as its second argument, so animation state can
// be moved from one clump to another.
inline constexpr routines::Static<uint32_t(uint32_t clump)> kExtractAssociations{
    0x4D6BE0, "RpAnimBlendClumpExtractAssociations"};                                                        // S
inline constexpr routines::Static<void(uint32_t clump, uint32_t associations)> kGiveAssociations{
    0x4D6C30, "RpAnimBlendClumpGiveAssociations"};                                                           // S

inline constexpr uint32_t kPedPlayerData = 0x480;
inline constexpr uint32_t kPlayerDataClothes = 0x04;
// Absolute addresses of two floats, 8 bytes apart, so they are not neighbours and cannot be read
// as one pair.
inline constexpr uint32_t kCStatsFat = 0xB793D4, kCStatsMuscle = 0xB793DC;
using layout::kModelInfoTable;
inline constexpr uint32_t kModelInfoTxdSlot = 0x0A;
inline constexpr uint32_t kPedInfoHitCol = 0x34;
inline constexpr uint32_t kAtomicGeometry = 0x18;
using layout::kGeometryMaterialCount;
using layout::kGeometryMaterials;
using layout::kGeometryVertices;
inline constexpr uint32_t kMaterialTexture = 0x00;
// Byte offsets inside a texture object.
inline constexpr uint32_t kTextureRaster = 0x00, kTextureDictionary = 0x04, kTextureName = 0x10, kTextureRefs = 0x54;
inline constexpr int32_t kTaskSecondaryIndex = 5;
// Byte offset, not an index: entries are 4 bytes in the 32-bit game, so index 6 lies at byte 24.
inline constexpr uint32_t kTaskAbortSlot = 6 * 4;  // the seventh virtual-table entry
inline constexpr uint32_t kAbortWithSubTask = 0x6300D0;
inline constexpr uint32_t kTaskSubTask = 0x08;
inline constexpr uint16_t kSampPlayerLimit = 1004;
}  // namespace qv::gta::clothes_layout
