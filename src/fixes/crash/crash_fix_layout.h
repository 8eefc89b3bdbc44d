#pragma once
// What the crash fixes check, redirect and detour in GTA San Andreas 1.0 US:
// call sites with their stock bytes, the callees, the further sites verified,
// the detoured functions, and the data they read. Each address is declared
// once; rows of the game-call and RenderWare layers are reused.
//
// Conventions (the game gives only registers and argument lists):
//   F  fastcall, object in ECX, EDX passed through untouched, stack
//      arguments popped by the callee.
//   T  thiscall with EDX = 0: for a routine without stack arguments this is
//      exactly a fastcall of (object, 0), which is how it is declared.
//   S  cdecl: the game's static routines and RenderWare's.
#include <cstddef>
#include <cstdint>
#include <span>

#include "assets/rw/rw_routines.h"
#include "game/game_layout.h"
#include "game/game_routines.h"

namespace qv::fixes::crash {

using gta::routines::Fast;
using gta::routines::Static;

// A run of stock bytes that must stand at an address before anything is written.
struct VerifiedSite {
  uint32_t address;
  const uint8_t* bytes;
  size_t length;
};
template <size_t N>
constexpr VerifiedSite Site(uint32_t address, const uint8_t (&bytes)[N]) {
  return {address, bytes, N};
}

// Call-site redirects: the site (its stock call first in `sites`), the callee
// of that call, and the text logged when a site differs.
struct RedirectRow {
  const char* id;
  uint32_t site;
  uint32_t callee;
  std::span<const VerifiedSite> sites;
  const char* mismatch;
};

inline constexpr size_t kCallLength = 5;  // E8 + rel32
inline constexpr uint8_t kCallOpcode = 0xE8;

namespace bytes {
inline constexpr uint8_t kPedskelCall[] = {0xE8, 0x27, 0xFA, 0xFF, 0xFF};
inline constexpr uint8_t kPedskelInner[] = {0xE8, 0x86, 0xDC, 0x26, 0x00};
inline constexpr uint8_t kSkinnedAtomic[] = {0x51, 0x8B, 0x4C, 0x24, 0x08, 0x8D, 0x44, 0x24, 0x00};
inline constexpr uint8_t kPedtaskCall[] = {0xE8, 0x4D, 0xBB, 0x09, 0x00};
inline constexpr uint8_t kActiveTask[] = {0x33, 0xC0, 0x83, 0x3C, 0x81, 0x00, 0x75, 0x20};
inline constexpr uint8_t kAnimblockCall[] = {0xE8, 0x97, 0x75, 0x04, 0x00};
inline constexpr uint8_t kFindAnimBlock[] = {0xE9};
inline constexpr uint8_t kPedanimCall[] = {0xE8, 0xF6, 0xED, 0xE4, 0xFF};
inline constexpr uint8_t kBlendAnimation[] = {0x83, 0xEC, 0x14, 0x8B, 0x4C, 0x24, 0x18};
inline constexpr uint8_t kTexreadCall[] = {0xE8, 0xF2, 0xEC, 0x31, 0x00};
inline constexpr uint8_t kCutsceneCall[] = {0xE8, 0xFB, 0x01, 0xF9, 0xFF};
inline constexpr uint8_t kVehicleTextureFind[] = {0xA1, 0x88, 0xE6, 0xB4, 0x00};
inline constexpr uint8_t kChainTextureFind[] = {0x56, 0x57, 0xE8, 0x69, 0x23, 0x0C, 0x00};
inline constexpr uint8_t kSetFindCallback[] = {0x8B, 0x0D, 0x24, 0x7B, 0xC9, 0x00};

inline constexpr uint8_t kColShadowRegister[] = {0x6A, 0xFF, 0x68, 0xD8, 0x8B, 0x84, 0x00};
inline constexpr uint8_t kColShadowUse[] = {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF, 0x68, 0xB8, 0x8B, 0x84, 0x00};
inline constexpr uint8_t kEntityColModel[] = {0x8A, 0x41, 0x36, 0x24, 0x07, 0x3C, 0x02};
inline constexpr uint8_t kEnvMapUse[] = {0x83, 0xEC, 0x54, 0x8B, 0x01};
inline constexpr uint8_t kEnvMapUseRead[] = {0x8B, 0x68, 0x60, 0x8B, 0x5D, 0x0C};
inline constexpr uint8_t kEnvMapStore[] = {0x89, 0x41, 0x60};
inline constexpr uint8_t kEnvMapRebuild[] = {0x83, 0xEC, 0x08, 0x53, 0x55};
inline constexpr uint8_t kEnvMapRebuildRead[] = {0x8B, 0x59, 0x0C};
inline constexpr uint8_t kClearAnimAssociations[] = {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x0D, 0x78, 0xF8, 0xB5, 0x00};
inline constexpr uint8_t kVehicleFade[] = {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x18, 0x50, 0xE8, 0x94, 0x01, 0x06, 0x00};
inline constexpr uint8_t kFindNamedTexture[] = {0x8B, 0x44, 0x24, 0x04, 0x53, 0x83, 0xC0, 0x08};
inline constexpr uint8_t kDynamicVertexBuffer[] = {0xA1, 0x8C, 0x7B, 0xC9, 0x00, 0x53, 0x8B, 0x5C, 0x24, 0x08};
}  // namespace bytes

// Callees of the redirected calls and the routines the fixes call.
inline constexpr Fast<uint32_t(uint32_t info, uint32_t edx, uint32_t clump)> kBuildHitColModel{
    0x4C6D90, "CPedModelInfo::CreateHitColModelSkinned"};                                                    // F
inline constexpr Static<uint32_t(uint32_t clump)> kClumpSkinnedAtomic{0x734A40, "GetFirstAtomic (skinned)"};  // S
inline constexpr Fast<uint32_t(uint32_t object, uint32_t edx)> kActiveTask{0x6819D0, "CTaskManager::GetActiveTask"};  // F
inline constexpr Static<uint32_t(uint32_t name)> kFindAnimBlock{0x4D3940, "CAnimManager::GetAnimationBlock"};  // S
inline constexpr Static<uint32_t(uint32_t clump, int32_t group, int32_t anim, float delta)> kBlendAnimation{
    0x4D4610, "CAnimManager::BlendAnimation"};                                                                // S
inline constexpr Static<uint32_t(uint32_t stream, uint32_t buffer, uint32_t length)> kStreamRead{
    0x7EC9D0, "RwStreamRead"};                                                                                // S
using gta::routines::kSearchVehicleDictionary;                                                               // F
using assets::rw::routines::kSetTextureFindCallback;                                                          // S
inline constexpr Static<uint32_t(uint32_t name)> kVehicleTextureFind{0x4C7510, "vehicle.txd texture find"};  // S
inline constexpr Static<uint32_t(uint32_t name)> kChainTextureFind{0x731720, "texture find up the TXD parents"};  // S
inline constexpr Fast<uint32_t(uint32_t camera, uint32_t edxZero)> kCameraLookMode{0x50AE90, "CCamera mode query"};  // T
inline constexpr Fast<uint32_t(uint32_t entity, uint32_t edxZero)> kEntityColModel{0x535300, "CEntity::GetColModel"};  // T

// Detoured functions, their trampolines called with the same shape.
inline constexpr Static<void()> kRadarSinCos{0x583670, "CRadar::CalculateCachedSinCos"};                   // S
inline constexpr Static<uint32_t(uint32_t record)> kColShadowRegister{0x710310, "collision shadow register"};  // S
inline constexpr Static<uint32_t(uint32_t record)> kColShadowUse{0x70FAE0, "collision shadow use"};         // S
inline constexpr Fast<uint32_t(uint32_t object, uint32_t edx)> kEnvMapUse{0x705D20, "reflection texture use"};  // F
inline constexpr Fast<uint32_t(uint32_t object, uint32_t edx)> kEnvMapRebuild{0x706870, "reflection texture rebuild"};  // F
inline constexpr Static<uint32_t(uint32_t clump)> kClearAnimAssociations{
    0x4D6C00, "RpAnimBlendClumpRemoveAllAssociations"};                                                       // S
inline constexpr Fast<uint32_t(uint32_t vehicle, uint32_t edx)> kVehicleFade{0x6D2980, "CVehicle fade update"};  // F
using assets::rw::routines::kRwTexDictionaryFindNamedTexture;                                                 // S
inline constexpr Static<int32_t(uint32_t size, uint32_t out)> kCreateDynamicVertexBuffer{
    0x7F5A00, "_rwD3D9DynamicVertexBufferCreate"};                                                            // S

// Further sites named by the redirects.
inline constexpr uint32_t kPedskelInnerCall = 0x4C6DB5;

// Data.
inline constexpr uint32_t kMenuActive = 0xBA67A1;        // u8; the radar fix acts only outside the menu
inline constexpr uint32_t kTheCamera = 0xB6F028;         // the camera object itself
inline constexpr uint32_t kActiveCamIndex = 0xB6F081;    // u8
inline constexpr uint32_t kCamTargets = 0xB6F3B8;        // word per camera, stride below
inline constexpr uint32_t kCamStride = 568;
inline constexpr uint32_t kCamCount = 3;                 // only these three carry a target
inline constexpr uint32_t kCamModeNoTarget = 3;
inline constexpr uint32_t kDynVbList = 0xC97B8C;         // head of the dynamic vertex-buffer nodes
using gta::layout::kModelInfoTable;
using gta::layout::kModelIdCount;
using gta::layout::kRwD3d9Device;

// Offsets.
using gta::layout::kColModelData;                        // 0x2C of a collision model
using gta::layout::kEntityModel;                         // u16
using gta::layout::kEntityRwObject;                      // a vehicle's RenderWare object
inline constexpr uint32_t kColShadowTriCount = 0x20;     // i32 of the collision data
inline constexpr uint32_t kColShadowVertCount = 0x24;    // i32
inline constexpr uint32_t kColShadowVerts = 0x28;        // pointer
inline constexpr uint32_t kColShadowTris = 0x2C;         // pointer
inline constexpr uint32_t kColShadowVertSize = 6;
inline constexpr uint32_t kColShadowTriSize = 8;
inline constexpr int32_t kColShadowMaxCount = 0x100000;
inline constexpr uint32_t kEnvMapRaster = 0x60;          // of what the object's first word points to
inline constexpr uint32_t kClumpProbeBytes = 24;
inline constexpr uint32_t kDynVbNodeSize = 0, kDynVbNodeBuffer = 4, kDynVbNodeBuffer2 = 8, kDynVbNodeNext = 16;
inline constexpr uint32_t kDynVbWalkLimit = 8192;
inline constexpr uint32_t kSpareVertexBufferBytes = 0x200000;
inline constexpr uint32_t kD3dUsageWriteOnly = 0x8, kD3dPoolSystemMem = 2;
inline constexpr int32_t kFirstCastSlot = 312, kLastCastSlot = 319;

// Our objects handed to the game.
inline constexpr uint32_t kScratchBytes = 65536;          // pixel data read into nowhere, one chunk per call
inline constexpr uint32_t kDummyAnimBlockBytes = 64;
inline constexpr int32_t kDummyTaskType = -1;
inline constexpr size_t kDummyTaskOps = 8;
// Stack words each of the game task's eight operations pops, in slot order.
inline constexpr int kDummyTaskOpArgs[kDummyTaskOps] = {1, 0, 0, 0, 0, 1, 3, 1};
inline constexpr size_t kDummyTaskTypeSlot = 4;

// clang-format off
inline constexpr VerifiedSite kPedskelSites[] = {Site(0x4C7364, bytes::kPedskelCall), Site(kPedskelInnerCall, bytes::kPedskelInner), Site(0x734A40, bytes::kSkinnedAtomic)};
inline constexpr VerifiedSite kPedtaskSites[] = {Site(0x5E5E7E, bytes::kPedtaskCall), Site(0x6819D0, bytes::kActiveTask)};
inline constexpr VerifiedSite kAnimblockSites[] = {Site(0x48C3A4, bytes::kAnimblockCall), Site(0x4D3940, bytes::kFindAnimBlock)};
inline constexpr VerifiedSite kPedanimSites[] = {Site(0x685815, bytes::kPedanimCall), Site(0x4D4610, bytes::kBlendAnimation)};
inline constexpr VerifiedSite kTexreadSites[] = {Site(0x4CDCD9, bytes::kTexreadCall)};
inline constexpr VerifiedSite kCutsceneSites[] = {Site(0x5373A0, bytes::kCutsceneCall), Site(0x4C7510, bytes::kVehicleTextureFind), Site(0x731720, bytes::kChainTextureFind), Site(0x7F34D0, bytes::kSetFindCallback)};

enum class Redirect : uint8_t { kPedskel, kPedtask, kAnimblock, kPedanim, kTexread, kCutscene };
inline constexpr size_t kRedirectCount = 6;
inline constexpr RedirectRow kRedirects[kRedirectCount] = {
  {"pedskel_hitcol_crash", 0x4C7364, kBuildHitColModel.Address(), kPedskelSites,
   "GtaPatches: pedskel_hitcol_crash - game bytes do not match 1.0 US at 0x4C7364 / 0x4C6DB5 / 0x734A40, patch not installed"},
  {"pedtask_nulltask_crash", 0x5E5E7E, kActiveTask.Address(), kPedtaskSites,
   "GtaPatches: pedtask_nulltask_crash - game bytes do not match 1.0 US at 0x5E5E7E / 0x6819D0, patch not installed"},
  {"animblock_missing_crash", 0x48C3A4, kFindAnimBlock.Address(), kAnimblockSites,
   "GtaPatches: animblock_missing_crash - bajty hry nesedi s 1.0 US na 0x48C3A4 / 0x4D3940, patch nenainstalovan"},
  {"pedanim_noclump_crash", 0x685815, kBlendAnimation.Address(), kPedanimSites,
   "GtaPatches: pedanim_noclump_crash - bajty hry nesedi s 1.0 US na 0x685815 / 0x4D4610, patch nenainstalovan"},
  {"texread_nulllock_crash", 0x4CDCD9, kStreamRead.Address(), kTexreadSites,
   "GtaPatches: texread_nulllock_crash - bajty hry nesedi s 1.0 US na 0x4CDCD9, patch nenainstalovan"},
  {"cutscene_txd_parent", 0x5373A0, kSearchVehicleDictionary.Address(), kCutsceneSites,
   "GtaPatches: cutscene_txd_parent - game bytes do not match 1.0 US at 0x5373A0 / 0x4C7510 / 0x731720 / 0x7F34D0, patch not installed"},
};

// Bytes checked before the detours are made.
inline constexpr VerifiedSite kColShadowSites[] = {Site(kColShadowRegister.Address(), bytes::kColShadowRegister), Site(kColShadowUse.Address(), bytes::kColShadowUse), Site(kEntityColModel.Address(), bytes::kEntityColModel)};
inline constexpr VerifiedSite kEnvMapUseSites[] = {Site(kEnvMapUse.Address(), bytes::kEnvMapUse), Site(0x705D45, bytes::kEnvMapUseRead), Site(0x70694A, bytes::kEnvMapStore)};
inline constexpr VerifiedSite kEnvMapRebuildSites[] = {Site(kEnvMapRebuild.Address(), bytes::kEnvMapRebuild), Site(0x706890, bytes::kEnvMapRebuildRead)};
inline constexpr VerifiedSite kAnimAssocSites[] = {Site(kClearAnimAssociations.Address(), bytes::kClearAnimAssociations)};
inline constexpr VerifiedSite kVehicleFadeSites[] = {Site(kVehicleFade.Address(), bytes::kVehicleFade)};
inline constexpr VerifiedSite kTexFindSites[] = {Site(kRwTexDictionaryFindNamedTexture.Address(), bytes::kFindNamedTexture)};
inline constexpr VerifiedSite kDynVbSites[] = {Site(kCreateDynamicVertexBuffer.Address(), bytes::kDynamicVertexBuffer)};
// clang-format on

}  // namespace qv::fixes::crash
