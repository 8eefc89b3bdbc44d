// The routine table and object offsets against copies typed in independently.
#include <gtest/gtest.h>

#include "game/game_layout.h"
#include "world/cutscene/cutscene_routines.h"
#include "game/game_routines.h"
#include "support/sim_world.h"

namespace {

using qv::platform::CallConv;
namespace R = qv::gta::routines;
namespace L = qv::gta::layout;
namespace S = qv::test::sim_game;

// Compares the production address and offset tables with second copies typed in by hand, so that a
// slip in one copy shows up as a mismatch. Routines are checked through Row, which Of fills with
// the declared address and calling convention next to the expected ones; layout constants are
// checked as plain pairs against the simulated world's own numbers. Nothing in the game is called,
// and a deliberate change has to be made in both copies.
struct Row {
  uint32_t address;
  CallConv convention;
  uint32_t expectedAddress;
  CallConv expectedConvention;
};

// The address is read from the routine object, while the convention is a constant of its type.
// Taking the type as a template parameter lets routines with different signatures share one table.
template <class Routine>
Row Of(const Routine& r, uint32_t expected, CallConv conv) {
  return {r.Address(), Routine::kConvention, expected, conv};
}

// The rows are listed by hand, so a newly declared routine is covered only once it gets a row
// here. A wrong convention matters as much as a wrong address, because the arguments would then be
// passed in the wrong places.
TEST(GameCallTables, EveryRoutineSitsAtItsAddressWithItsConvention) {
  // The trailing underscore keeps the cdecl shorthand apart from S, which already names the
  // simulated game's namespace in this file.
  constexpr CallConv M = CallConv::kThiscall, S_ = CallConv::kCdecl;
  const Row rows[] = {
      Of(R::kGetPedRef, 0x54FF60, S_),        Of(R::kGetVehicleRef, 0x54FFC0, S_),
      Of(R::kRequestModel, 0x4087E0, S_),     Of(R::kLoadAllRequestedModels, 0x40EA10, S_),
      Of(R::kGetWeaponInfo, 0x743C60, S_),    Of(R::kFindPlayerPed, 0x56E210, S_),
      Of(R::kTaskNew, 0x61A5A0, S_),          Of(R::kSetTask, 0x681AF0, M),
      Of(R::kSetTaskSecondary, 0x681B60, M),  Of(R::kFlushTasks, 0x681850, M),
      Of(R::kFlushTasksImmediately, 0x681BD0, M),
      Of(R::kGoToPointCtor, 0x668120, M),     Of(R::kFollowNodeRouteCtor, 0x66EA30, M),
      Of(R::kKillPedOnFootCtor, 0x621190, M), Of(R::kCarDriveCtor, 0x63C340, M),
      Of(R::kGunAimCtor, 0x61DE60, M),        Of(R::kScriptInit, 0x4648E0, M),
      Of(R::kScriptProcessOneCommand, 0x469EB0, M), Of(R::kFireWeapon, 0x742300, M),
      Of(R::kAddBulletTrace, 0x726AF0, S_),   Of(R::kProcessLineOfSight, 0x56BA00, S_),
      Of(R::kFindGroundZ, 0x5696C0, S_),      Of(R::kDriveToCoors, 0x41CE30, S_),
      Of(R::kPedRestoreOnFoot, 0x5DED50, M),  Of(R::kPedSetCreatedBy, 0x5E47E0, M),
      Of(R::kPedRestartLocomotion, 0x5E4A00, M), Of(R::kPedRefreshOnFoot, 0x5E52E0, M),
      Of(R::kPedClearWeaponHold, 0x64F6E0, S_), Of(R::kPedClearVehicleAnim, 0x64F680, S_),
      Of(R::kSurfaceIsSteep, 0x55E770, M),    Of(R::kWorldRemove, 0x563280, S_),
      Of(R::kWorldAdd, 0x563220, S_),         Of(R::kFirstClumpAnim, 0x4D15E0, S_),
      Of(R::kNextClumpAnim, 0x4D6AB0, S_),    Of(R::kBlipForEntity, 0x5839A0, S_),
      Of(R::kBlipColour, 0x583AB0, S_),       Of(R::kBlipSprite, 0x583D70, S_),
      Of(R::kBlipDisplay, 0x583CC0, S_),      Of(R::kBlipRemove, 0x587CE0, S_),
      Of(R::kGiveWeapon, 0x5E6080, M),        Of(R::kAddWeaponModel, 0x5E5ED0, M),
      Of(R::kSetCurrentWeapon, 0x5E6280, M),  Of(R::kDriveByCtor, 0x6217D0, M),
      Of(R::kSetPedInCar, 0x650280, S_),      Of(R::kVehicleDriveReset, 0x41DA30, S_),
      Of(R::kCivilianPedProcessControl, 0x5DDBF0, M),
      // The cutscene module's.
      Of(R::kCutsceneLoad, 0x4D5E80, S_),     Of(R::kCutsceneRelease, 0x4D5ED0, S_),
      Of(R::kCutsceneAfterFailedRelease, 0x561A00, S_),
      Of(R::kCutsceneStart, 0x5B1460, S_),    Of(R::kCutsceneUpdate, 0x4D5D00, S_),
      Of(R::kCutsceneFinished, 0x5B0570, S_), Of(R::kCutsceneFinish, 0x5B1700, S_),
      Of(R::kGetStatValue, 0x558E40, S_),     Of(R::kConstructPedModel, 0x5A81E0, S_),
      Of(R::kClumpFirstAtomic, 0x734820, S_), Of(R::kSkinHierarchy, 0x7C7540, S_),
      Of(R::kGeometrySkin, 0x7C7550, S_),     Of(R::kNameKey, 0x53CF30, S_),
      Of(R::kAddPedModel, 0x4C67A0, S_),
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every wrong
  // row. The expected address is printed in hex because a row has no name to identify it by.
  for (const Row& r : rows) {
    EXPECT_EQ(r.address, r.expectedAddress) << std::hex << r.expectedAddress;
    EXPECT_EQ(r.convention, r.expectedConvention) << std::hex << r.expectedAddress;
  }
  // These three are types rather than objects with a fixed address: the code to call is found at
  // run time, so only the convention can be checked here.
  EXPECT_EQ(R::TaskDeletingDtor::kConvention, CallConv::kThiscall);
  // The deleting destructor is the first entry of a task's vtable; another index would call a
  // different virtual function.
  EXPECT_EQ(R::kDeletingDtorEntry, 0u);
  EXPECT_EQ(R::TaskStepWithPed::kConvention, CallConv::kThiscall);
  EXPECT_EQ(R::PedUpdate::kConvention, CallConv::kThiscall);
}

TEST(GameCallTables, OffsetsAndGlobalsMatchTheWorldsOwnCopy) {
  // The left value is what production code uses and the right one is what the simulated world is
  // built with. If they differed, the other tests would read and write different places in the
  // same object, and their failures would be hard to trace back to an offset.
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {L::kTaskPoolSlots, S::kTaskPoolBaseVar}, {L::kTaskPoolCount, S::kTaskPoolCountVar},
      {L::kPedPoolPtr, S::kPedPoolVar},         {L::kSurfaceTable, S::kSurfaceTable},
      {L::kClumpAnimOffsetVar, S::kClumpAnimOffsetVar}, {L::kReplayByte, S::kReplayByte},
      {L::kPedSize, S::kPedStride},             {L::kTaskPoolSlotSize, S::kTaskSlotSize},
      {L::kEntityVtable, S::kVtable},           {L::kEntityPlacement, S::kPlacement},
      {L::kEntityMatrix, S::kMatrix},           {L::kEntityRwObject, S::kRwObject},
      {L::kEntityFlags, S::kFlags},             {L::kEntityModel, S::kModel},
      {L::kPhysicalFlags, S::kPhysFlags},       {L::kPhysicalMoveSpeed, S::kMoveSpeed},
      {L::kPhysicalSurface, S::kSurface},       {L::kPhysicalAttachedTo, S::kAttached},
      {L::kPedFlags, S::kPedFlagsWord},         {L::kPedInVehicleByte, S::kPedInVeh},
      {L::kPedIntelligence, S::kIntelligence},  {L::kPedCreatedBy, S::kCreatedBy},
      {L::kPedRootMotion, S::kRootMotion},      {L::kPedState, S::kPedStateWord},
      {L::kPedMoveState, S::kMoveStateWord},    {L::kPedRestoreWord, S::kRestoreWord},
      {L::kPedCurrentRotation, S::kRotation},   {L::kPedTargetRotation, S::kTargetRotation},
      {L::kPedSlope, S::kSlope},                {L::kPedVehicle, S::kPedVehicle},
      {L::kPedWeapons, S::kWeapons},            {L::kWeaponRecordSize, S::kWeaponStride},
      {L::kPedCurrentWeaponSlot, S::kWeaponSlot}, {L::kVehicleCruiseSpeed, S::kCruise},
      {L::kVehicleDriver, S::kDriver},          {L::kVehiclePassengers, S::kPassengers},
      {L::kMatrixForward, S::kMatrixForward},   {L::kMatrixUp, S::kMatrixUp},
      {L::kMatrixPos, S::kMatrixPos},           {L::kIntelligenceTaskManager, S::kTaskManagerInIntelligence},
      {L::kTaskManagerSecondary0, S::kSecondarySlot0},
      {L::kPedHealth, S::kPedHealth},           {L::kVehicleHealth, S::kVehicleHealth},
      {L::kVehicleGasPedal, S::kGasPedal},      {L::kVehicleBrakePedal, S::kBrakePedal},
      {L::kVehicleAutopilotMission, S::kAutopilotMission}, {L::kVehicleStatusByte, S::kStatusByte},
  };
  // The output names a failing pair by the world's value in hex. Small offsets can occur in more
  // than one pair, so compare both numbers when looking for the entry.
  for (const auto& [production, independent] : pairs) EXPECT_EQ(production, independent) << std::hex << independent;
  // Offsets the world does not use, checked against the game's layout as written down here.
  EXPECT_EQ(L::kPhysicalMoveSpeedZ, 0x4Cu);
  EXPECT_EQ(L::kPhysicalMovingList, 0xB4u);
  EXPECT_EQ(L::kPedShift, 0x550u);
  // This offset is also paired with the world's copy above. The literal here still catches the
  // case where both copies were changed to the same wrong value.
  EXPECT_EQ(L::kPedHealth, 0x540u);
  EXPECT_EQ(L::kPedStandingOn, 0x568u);
  // The range for task vtables lies wholly inside the image range checked below, so it is a
  // narrower test than the one for entities.
  EXPECT_EQ(L::kTaskVtableBegin, 0x85F000u);
  EXPECT_EQ(L::kTaskVtableEnd, 0x873000u);
  // The entity tests probe the edges of this range: 0x3FFFFF and 0xD00000 are rejected there and
  // 0xCFFFFF is accepted, so the end value itself is already outside. Moving either bound means
  // changing those probes as well.
  EXPECT_EQ(L::kImageBegin, 0x400000u);
  EXPECT_EQ(L::kImageEnd, 0xD00000u);
}

}  // namespace
