#pragma once
// The game routines of the cutscene module (GTA San Andreas 1.0 US). All are
// the game's free or static routines: cdecl (class S of the routine table).
#include <cstdint>

#include "game/game_routines.h"

namespace qv::gta::routines {

inline constexpr Static<void(const char* name)> kCutsceneLoad{0x4D5E80, "CCutsceneMgr::LoadCutsceneData"};  // S
inline constexpr Static<void()> kCutsceneRelease{0x4D5ED0, "CCutsceneMgr::DeleteCutsceneData"};             // S
inline constexpr Static<void()> kCutsceneAfterFailedRelease{0x561A00, "cutscene failed-load follow-up"};   // S
inline constexpr Static<void()> kCutsceneStart{0x5B1460, "CCutsceneMgr::StartCutscene"};                   // S
inline constexpr Static<void()> kCutsceneUpdate{0x4D5D00, "CCutsceneMgr::Update"};                         // S
inline constexpr Static<uint8_t()> kCutsceneFinished{0x5B0570, "CCutsceneMgr::HasCutsceneFinished"};       // S
inline constexpr Static<void()> kCutsceneFinish{0x5B1700, "CCutsceneMgr::FinishCutscene"};                 // S
inline constexpr Static<float(int32_t stat)> kGetStatValue{0x558E40, "CStats::GetStatValue"};              // S
inline constexpr Static<void(int32_t model, uint32_t clothes, uint32_t previous, int32_t cutscene)>
    kConstructPedModel{0x5A81E0, "CClothesBuilder::ConstructPedModel"};                                     // S
inline constexpr Static<uint32_t(uint32_t clump)> kClumpFirstAtomic{0x734820, "first atomic of a clump"};  // S
inline constexpr Static<uint32_t(uint32_t atomic)> kSkinHierarchy{0x7C7540, "RpSkinAtomicGetHAnimHierarchy"};  // S
inline constexpr Static<uint32_t(uint32_t geometry)> kGeometrySkin{0x7C7550, "RpSkinGeometryGetSkin"};     // S
inline constexpr Static<uint32_t(const char* name)> kNameKey{0x53CF30, "CKeyGen::GetUppercaseKey"};        // S
inline constexpr Static<uint32_t(int32_t model)> kAddPedModel{0x4C67A0, "CModelInfo::AddPedModel"};        // S
// A render callback (game or ours): the atomic in, the atomic out.
using RenderCallback = Static<uint32_t(uint32_t atomic)>;                                                     // S

}  // namespace qv::gta::routines
