// The weapon, clothes, CStats and ped-field addresses the weapon skins and
// outfit builds use, against a copy typed in separately from the game's
// 1.0 US layout.
#include <gtest/gtest.h>

#include "world/clothes/clothes_layout.h"
#include "world/clothes/clothes_manager.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "world/cutscene/cutscene_routines.h"

namespace {

namespace C = qv::gta::clothes_layout;
namespace L = qv::gta::layout;
namespace GR = qv::gta::routines;

// The expected numbers are literals on purpose: computing them from the headers would make the
// check compare a constant with itself. A deliberate change of a declared address therefore has to
// be made here too. EXPECT_EQ lets the loop go on, so one run reports each row that differs.
TEST(ClothesAddresses, RoutinesSitWhereTheGameHasThem) {
  struct Row {
    uint32_t declared, expected;
  };
  // A failure prints the two numbers in decimal and not the routine's name, so convert to find the
  // row: 6184656 is 0x5E5ED0.
  for (const Row& r : {Row{GR::kAddWeaponModel.Address(), 0x5E5ED0}, Row{GR::kRemoveWeaponModel.Address(), 0x5E3990},
                       Row{GR::kFindPlayerPed.Address(), 0x56E210}, Row{C::kSetClothesPart.Address(), 0x5A8050},
                       Row{C::kTaskByIndex.Address(), 0x681810}, Row{C::kReinstancePed.Address(), 0x5E0130},
                       Row{C::kRebuildPlayer.Address(), 0x5A82C0}, Row{C::kExtractAssociations.Address(), 0x4D6BE0},
                       Row{C::kGiveAssociations.Address(), 0x4D6C30}, Row{GR::kNameKey.Address(), 0x53CF30},
                       Row{GR::kConstructPedModel.Address(), 0x5A81E0}, Row{GR::kClumpFirstAtomic.Address(), 0x734820}})
    EXPECT_EQ(r.declared, r.expected);
}

// Two kinds of value share this table: small ones are offsets inside a game record, while ones
// such as 0xB793D4 or 0xA9B0C8 are absolute addresses.
TEST(ClothesAddresses, FieldsAndGlobals) {
  struct Row {
    uint32_t declared, expected;
  };
  for (const Row& r : {Row{L::kPedCurrentWeaponSlot, 0x718}, Row{L::kPedWeapons, 0x5A0}, Row{L::kWeaponRecordSize, 0x1C},
                       Row{L::kWeaponType, 0x0}, Row{L::kPedWeaponObject, 0x4F4}, Row{L::kEntityMatrix, 0x14},
                       Row{L::kMatrixPos, 0x30}, Row{L::kEntityPlacement, 0x04}, Row{L::kEntityModel, 0x22},
                       Row{L::kEntityRwObject, 0x18}, Row{L::kPedIntelligence, 0x47C},
                       Row{C::kPedPlayerData, 0x480}, Row{C::kPlayerDataClothes, 0x04}, Row{C::kCStatsFat, 0xB793D4},
                       Row{C::kCStatsMuscle, 0xB793DC}, Row{qv::gta::kLastModel0Description, 0xBC1C78},
                       Row{C::kModelInfoTable, 0xA9B0C8}, Row{C::kPedInfoHitCol, 0x34}, Row{C::kAbortWithSubTask, 0x6300D0},
                       Row{C::kTaskSubTask, 0x08}, Row{C::kAtomicGeometry, 0x18}, Row{C::kGeometryVertices, 0x14},
                       Row{C::kGeometryMaterialCount, 0x24}, Row{C::kTaskAbortSlot, 0x18}})
    EXPECT_EQ(r.declared, r.expected);
  // These offsets fix the struct's layout, since it is copied to and from game memory as it
  // stands. The texture keys run from 40 up to fat at 112, which is 72 bytes, or eighteen 4-byte
  // keys.
  EXPECT_EQ(offsetof(qv::gta::ClothesDescription, textureKeys), 40u);
  EXPECT_EQ(offsetof(qv::gta::ClothesDescription, fat), 112u);
  EXPECT_EQ(offsetof(qv::gta::ClothesDescription, muscle), 116u);
}

}  // namespace
