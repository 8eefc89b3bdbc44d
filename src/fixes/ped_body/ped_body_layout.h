#pragma once
// What the ped-body and clothes fixes check, rewrite and detour in GTA San
// Andreas 1.0 US, and the data they read. Each address is declared once; the
// game-call, clothes and RenderWare layers' rows are reused.
//
// Conventions (decided):
//   F  0x533D30 is thiscall; its detour is a fastcall of (entity, edx) so EDX
//      reaches the game unchanged.
//   S  0x5A6040 (five stack arguments) and 0x5A5F70 (four) are cdecl.
//   V  an entity's slot 6 (set the model without creating a body) is a
//      thiscall virtual with one argument.
#include <cstddef>
#include <cstdint>

#include "assets/rw/game_addresses.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "world/clothes/clothes_layout.h"

namespace qv::fixes::pedbody {

using gta::routines::Fast;
using gta::routines::Member;
using gta::routines::Static;

inline constexpr Fast<void(uint32_t entity, uint32_t edx)> kCreateRwObject{0x533D30, "CEntity::CreateRwObject"};  // F
inline constexpr Static<void(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> kBuildClothesPiece{
    0x5A6040, "CClothesBuilder piece build"};                                                                   // S
inline constexpr Static<uint32_t(int32_t slot, uint32_t key, uint32_t passed, uint32_t next)> kClothesTxdLookup{
    0x5A5F70, "CClothesBuilder texture-dictionary lookup"};                                                     // S
using gta::clothes_layout::kRebuildPlayer;                                                                      // S
using SetModelOnlyRoutine = Member<void(uint32_t entity, int32_t model)>;                                              // V
inline constexpr uint32_t kEntitySetModelOnlySlot = 6;

namespace bytes {
inline constexpr uint8_t kCreateRwObject[] = {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x1C, 0x84,
                                              0xC0, 0x0F, 0x89, 0x8E, 0x01, 0x00, 0x00};
inline constexpr uint8_t kBuildClothesPiece[] = {0x83, 0xEC, 0x10, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x20};
inline constexpr uint8_t kClothesTxdLookup[] = {0x57, 0x8B, 0x7C, 0x24, 0x0C, 0x83, 0xFF, 0xFF};
// The slot read of the clothes builder: loads ESI from the slot's entry without
// testing the slot, and the replacement that leaves ESI 0 for a negative or free slot.
inline constexpr uint8_t kTxdSlotRead[] = {0xA1, 0x0C, 0x80, 0xC8, 0x00, 0x8B, 0x50, 0x04, 0x8B, 0x4C, 0x24,
                                           0x18, 0x80, 0x3C, 0x11, 0x00, 0x79, 0x04, 0x33, 0xC0, 0xEB, 0x08,
                                           0x8B, 0x10, 0x8D, 0x0C, 0x49, 0x8D, 0x04, 0x8A, 0x8B, 0x30};
inline constexpr uint8_t kTxdSlotReadChecked[] = {0x31, 0xF6, 0x8B, 0x4C, 0x24, 0x18, 0x85, 0xC9, 0x7C, 0x16, 0xA1,
                                                  0x0C, 0x80, 0xC8, 0x00, 0x8B, 0x50, 0x04, 0x80, 0x3C, 0x11, 0x00,
                                                  0x78, 0x08, 0x8B, 0x10, 0x8D, 0x0C, 0x49, 0x8B, 0x34, 0x8A};
static_assert(sizeof kTxdSlotRead == sizeof kTxdSlotReadChecked);
}  // namespace bytes

inline constexpr uint32_t kTxdSlotReadSite = 0x5A60EA;
inline constexpr uint32_t kTxdSlotReadEnd = 0x5A610A;  // both forms leave here with ESI set
static_assert(kTxdSlotReadSite + sizeof bytes::kTxdSlotRead == kTxdSlotReadEnd);

// Data.
using gta::layout::kEntityModel;     // u16
using gta::layout::kEntityRwObject;  // the body
using gta::layout::kEntityType;      // u8, low 3 bits
using gta::layout::kEntityVtable;
using gta::layout::kLastModel0Description;
using gta::layout::kClothesDescriptionBytes;
using gta::layout::kModelIdCount;
using gta::layout::kModelInfoTable;
using gta::layout::kRwD3d9Device;
inline constexpr uint8_t kEntityTypeMask = 0x07, kEntityTypePed = 3;
namespace rw = assets::rw::GameAddresses;
using rw::kTxdPoolPtr;
inline constexpr uint32_t kTxdPoolFlags = 0x04;  // the pool's flag byte per slot; top bit: free
using rw::kTxdEntrySize;
// The load state of streaming entry 20000 + slot.
inline constexpr uint32_t kStreamingLoadState = 0x10;
inline constexpr uint32_t kTxdLoadStates = 0x946750;
static_assert(kTxdLoadStates == rw::kStreamingTable + rw::kStreamingEntrySize * rw::kStreamingTxdBase + kStreamingLoadState);
inline constexpr int32_t kTxdDiagSlotMax = 4999;
using rw::kDictTextureList;
inline constexpr uint32_t kTextureWalkLimit = 4096;
inline constexpr uint32_t kPlayerImgEntries = 0xBC12C8;  // the player.img directory's entry count
inline constexpr uint32_t kPlayerImgValue = 0xBC12F8;

// Decisions.
inline constexpr size_t kSubstitutionCap = 16;
inline constexpr uint32_t kRetryWindowMs = 2000;  // one model retry for all peds together
inline constexpr int32_t kSubstituteCandidates[] = {7, 9, 26, 23, 0};
inline constexpr uint32_t kRetryAfterFrames = 90;
inline constexpr uint32_t kRebuildRetries = 5;
inline constexpr uint32_t kDiagLines = 16;
inline constexpr uint32_t kCjModel = 0;
inline constexpr uint8_t kStaleDescriptionByte = 0xFF;  // every piece marked changed

}  // namespace qv::fixes::pedbody
