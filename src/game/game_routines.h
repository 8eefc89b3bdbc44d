#pragma once
// The game routines the actor layer calls (GTA San Andreas 1.0 US), one table
// that later work extends. Game objects are uint32_t; our own values handed to
// the game are native pointers; a point goes by reference unless passed by
// value; a game bool result is 8 bits (only AL is set).
//
// Conventions, marked per row:
//   M  thiscall, object first: members, and routines run "on" an object.
//   V  thiscall: virtual-table entries (bound at run time, see VirtualRoutine).
//   S  cdecl: the game's free and static routines are caller-cleans.
//   F  fastcall: object in ECX, EDX passed through, stack arguments callee-cleaned.
#include <cstdint>

#include "game/game_types.h"
#include "platform/game_call.h"

namespace qv::gta::routines {

using qv::platform::CallConv;
using qv::platform::GameRoutine;

template <class Sig>
using Member = GameRoutine<CallConv::kThiscall, Sig>;  // M and V
template <class Sig>
using Static = GameRoutine<CallConv::kCdecl, Sig>;     // S
template <class Sig>
using Fast = GameRoutine<CallConv::kFastcall, Sig>;    // F

// Handles, players, models, weapons.
inline constexpr Static<int32_t(uint32_t ped)> kGetPedRef{0x54FF60, "CPools::GetPedRef"};                  // S
inline constexpr Static<int32_t(uint32_t vehicle)> kGetVehicleRef{0x54FFC0, "CPools::GetVehicleRef"};      // S
inline constexpr Static<void(int32_t model, int32_t flags)> kRequestModel{0x4087E0, "CStreaming::RequestModel"};  // S
inline constexpr Static<void(int32_t onlyQuick)> kLoadAllRequestedModels{0x40EA10, "CStreaming::LoadAllRequestedModels"};  // S
inline constexpr Static<uint32_t(int32_t type, int32_t skill)> kGetWeaponInfo{0x743C60, "CWeaponInfo::GetWeaponInfo"};  // S
inline constexpr Static<uint32_t(int32_t player)> kFindPlayerPed{0x56E210, "FindPlayerPed"};               // S

// Tasks.
inline constexpr Static<uint32_t(uint32_t size)> kTaskNew{0x61A5A0, "CTask::operator new"};                // S
inline constexpr Member<void(uint32_t manager, uint32_t task, int32_t slot, int32_t force)> kSetTask{
    0x681AF0, "CTaskManager::SetTask"};                                                                       // M
inline constexpr Member<void(uint32_t manager, uint32_t task, int32_t slot)> kSetTaskSecondary{
    0x681B60, "CTaskManager::SetTaskSecondary"};                                                              // M
inline constexpr Member<void(uint32_t manager)> kFlushTasks{0x681850, "CTaskManager::Flush"};              // M
inline constexpr Member<void(uint32_t manager)> kFlushTasksImmediately{
    0x681BD0, "CTaskManager::FlushImmediately"};                                                              // M
inline constexpr Member<uint32_t(uint32_t task, int32_t move, const GameVector& target, float radius,
                                 float radius2, int32_t, int32_t)>
    kGoToPointCtor{0x668120, "CTaskSimpleGoToPoint::ctor"};                                                 // M
inline constexpr Member<uint32_t(uint32_t task, int32_t move, const GameVector& target, float radius,
                                 float, float, int32_t, int32_t, int32_t)>
    kFollowNodeRouteCtor{0x66EA30, "CTaskComplexFollowNodeRoute::ctor"};                                    // M
inline constexpr Member<uint32_t(uint32_t task, uint32_t target, int32_t, int32_t, int32_t, int32_t)>
    kKillPedOnFootCtor{0x621190, "CTaskComplexKillPedOnFoot::ctor"};                                        // M
inline constexpr Member<uint32_t(uint32_t task, uint32_t vehicle, int32_t, int32_t)> kCarDriveCtor{
    0x63C340, "CTaskComplexCarDrive::ctor"};                                                                 // M
inline constexpr Member<uint32_t(uint32_t task, uint32_t entity, GameVector target, int32_t, int32_t, int32_t)>
    kGunAimCtor{0x61DE60, "CTaskSimpleUseGun::ctor"};                                                        // M

// V: a task's deleting destructor is its vtable entry 0, called with 1.
using TaskDeletingDtor = Member<void(uint32_t task, int32_t free)>;
inline constexpr uint32_t kDeletingDtorEntry = 0;

// Script interpreter.
inline constexpr Member<void(uint32_t script)> kScriptInit{0x4648E0, "CRunningScript::Init"};               // M
inline constexpr Member<uint8_t(uint32_t script)> kScriptProcessOneCommand{
    0x469EB0, "CRunningScript::ProcessOneCommand"};                                                           // M

// Weapons and probes. Points that may be "none" go as pointers.
inline constexpr Member<uint8_t(uint32_t weapon, uint32_t owner, const GameVector* muzzle, const GameVector* muzzle2,
                                uint32_t targetEntity, const GameVector* target, const GameVector* none)>
    kFireWeapon{0x742300, "CWeapon::Fire"};                                                                   // M
inline constexpr Static<void(const GameVector& start, const GameVector& end, int32_t weaponType, uint32_t owner)>
    kAddBulletTrace{0x726AF0, "CBulletTraces::AddTrace"};                                                    // S
inline constexpr Static<uint8_t(const GameVector& start, const GameVector& end, GameHitRecord& hit, uint32_t* entity,
                                uint8_t buildings, uint8_t vehicles, uint8_t peds, uint8_t objects, uint8_t dummies,
                                uint8_t seeThrough, uint8_t cameraIgnore, uint8_t shootThrough)>
    kProcessLineOfSight{0x56BA00, "CWorld::ProcessLineOfSight"};                                            // S
inline constexpr Static<float(float x, float y, float z, uint8_t* found, uint32_t* entity)> kFindGroundZ{
    0x5696C0, "CWorld::FindGroundZFor3DCoord"};                                                             // S
// One row for both callers: the routine reads four arguments and its caller
// cleans the stack (cdecl), so the longer list one caller was described with
// would only push values it never reads.
inline constexpr Static<uint8_t(uint32_t vehicle, const GameVector& target, int32_t style, int32_t)> kDriveToCoors{
    0x41CE30, "CCarCtrl drive to coordinates"};                                                              // S

// Ped routines.
inline constexpr Member<void(uint32_t ped)> kPedRestoreOnFoot{0x5DED50, "CPed restore on foot"};          // M
inline constexpr Member<void(uint32_t ped, int32_t createdBy)> kPedSetCreatedBy{0x5E47E0, "CPed::SetCharCreatedBy"};  // M
inline constexpr Member<void(uint32_t ped)> kPedRestartLocomotion{0x5E4A00, "CPed locomotion reset"};     // M
inline constexpr Member<void(uint32_t ped)> kPedRefreshOnFoot{0x5E52E0, "CPed on-foot refresh"};           // M
inline constexpr Static<void(uint32_t ped)> kPedClearWeaponHold{0x64F6E0, "ped on-foot clean-up A"};       // S
inline constexpr Static<void(uint32_t ped)> kPedClearVehicleAnim{0x64F680, "ped on-foot clean-up B"};      // S
inline constexpr Member<uint8_t(uint32_t table, uint32_t surface)> kSurfaceIsSteep{
    0x55E770, "CSurfaceTable steep-slope test"};                                                             // M
inline constexpr Static<void(uint32_t entity)> kWorldRemove{0x563280, "CWorld::Remove"};                    // S
inline constexpr Static<void(uint32_t entity)> kWorldAdd{0x563220, "CWorld::Add"};                          // S
inline constexpr Static<uint32_t(uint32_t clump)> kFirstClumpAnim{0x4D15E0, "first animation of a clump"}; // S
inline constexpr Static<uint32_t(uint32_t anim)> kNextClumpAnim{0x4D6AB0, "next animation of a clump"};    // S

// Screen projection, shared by the sun probe and the HUD: world point in,
// screen point and the size factors out; the two flags are passed as given.
inline constexpr Static<uint8_t(const GameVector* point, GameVector* screen, float* scaleX, float* scaleY,
                                uint8_t farClip, uint8_t nearClip)>
    kCalcScreenCoors{0x70CE30, "CSprite::CalcScreenCoors"};                                                 // S

// Radar blips (the handle is the game's, -1 none).
inline constexpr Static<int32_t(int32_t type, int32_t handle, uint32_t colour, int32_t display)> kBlipForEntity{
    0x5839A0, "CRadar::SetEntityBlip"};                                                                       // S
inline constexpr Static<void(int32_t blip, uint32_t colour)> kBlipColour{0x583AB0, "CRadar::ChangeBlipColour"};  // S
inline constexpr Static<void(int32_t blip, int32_t sprite)> kBlipSprite{0x583D70, "CRadar::SetBlipSprite"};     // S
inline constexpr Static<void(int32_t blip, int32_t display)> kBlipDisplay{0x583CC0, "CRadar::ChangeBlipDisplay"};  // S
inline constexpr Static<void(int32_t blip)> kBlipRemove{0x587CE0, "CRadar::ClearBlip"};                     // S

// Streamed objects. A game object is deleted through its vtable entry 0 with 1.
inline constexpr Static<uint32_t(int32_t model, int32_t forScript)> kCreateObject{0x5A1F60, "CObject::Create"};  // S
inline constexpr Member<void(uint32_t matrix, float x, float y, float z)> kMatrixSetRotate{
    0x59B120, "CMatrix::SetRotate"};                                                                          // M
inline constexpr Member<void(uint32_t matrix, uint32_t rwMatrix)> kMatrixUpdateRw{0x59AD70, "CMatrix::UpdateRW"};  // M
inline constexpr Member<void(uint32_t transform, uint32_t rwMatrix)> kSimpleTransformUpdateRw{
    0x54EF40, "CSimpleTransform::UpdateRwMatrix"};                                                            // M
inline constexpr Member<void(uint32_t entity)> kEntityUpdateRwFrame{0x532B00, "CEntity::UpdateRwFrame"};    // M
using DeletingDtor = Member<void(uint32_t object, int32_t free)>;                                            // V

// Handling: the conversion runs on the handling data manager, the
// suspension-line setups on the vehicle.
inline constexpr Member<void(uint32_t manager, uint32_t block)> kConvertHandlingToGameUnits{
    0x6F5080, "cHandlingDataMgr::ConvertDataToGameUnits"};                                                   // M
using SuspensionSetup = Member<void(uint32_t vehicle)>;                                                       // M
inline constexpr SuspensionSetup kAutomobileSuspension{0x6A65D0, "CAutomobile::SetupSuspensionLines"};    // M
inline constexpr SuspensionSetup kMonsterTruckSuspension{0x6C7FB0, "CMonsterTruck::SetupSuspensionLines"};  // M
inline constexpr SuspensionSetup kQuadSuspension{0x6CDCA0, "CQuadBike::SetupSuspensionLines"};             // M
inline constexpr SuspensionSetup kBikeSuspension{0x6B89B0, "CBike::SetupSuspensionLines"};                 // M
inline constexpr SuspensionSetup kTrailerSuspension{0x6CF1A0, "CTrailer::SetupSuspensionLines"};           // M

// Ped hit spheres: the model info is the object, the clump the argument; the
// detour reaches the game's code as this signature at its trampoline.
using AnimatePedColModel = Member<uint32_t(uint32_t modelInfo, uint32_t clump)>;                            // M
inline constexpr AnimatePedColModel kAnimatePedColModelSkinned{
    0x4C6F70, "CPedModelInfo::AnimatePedColModelSkinned"};                                                   // M

// Actor vehicles and combat. Weapon routines run on the ped; the drive-by
// task's constructor on the task; SetPedInCarDirect and the two vehicle
// routines are free routines taking the vehicle as argument.
inline constexpr Member<int32_t(uint32_t ped, int32_t weapon, int32_t ammo, int32_t likeUnderwater)> kGiveWeapon{
    0x5E6080, "CPed::GiveWeapon"};                                                                             // M
inline constexpr Member<void(uint32_t ped, int32_t model)> kAddWeaponModel{0x5E5ED0, "CPed::AddWeaponModel"};  // M
inline constexpr Member<uint32_t(uint32_t ped, int32_t model)> kRemoveWeaponModel{
    0x5E3990, "CPed::RemoveWeaponModel"};                                                                     // M
inline constexpr Member<void(uint32_t ped, int32_t weapon)> kSetCurrentWeapon{
    0x5E6280, "CPed::SetCurrentWeapon"};                                                                      // M
inline constexpr Member<uint32_t(uint32_t task, uint32_t target, const GameVector* point, float range,
                                 int32_t frequency, int32_t style, int32_t rightSide)>
    kDriveByCtor{0x6217D0, "CTaskSimpleGangDriveBy::ctor"};                                                  // M
inline constexpr Static<void(uint32_t ped, uint32_t vehicle, int32_t seat, int32_t asDriver)> kSetPedInCar{
    0x650280, "CCarEnterExit::SetPedInCarDirect"};                                                            // S
inline constexpr Static<void(uint32_t vehicle)> kVehicleDriveReset{0x41DA30, "CCarCtrl vehicle routine"};  // S

// F: prepares the reading of a vehicle model (its texture lookup). One caller
// passes an object in ECX, another lists no argument; fastcall with ECX is the
// safe superset - a routine that ignores ECX is unharmed.
inline constexpr Fast<void(uint32_t object, uint32_t edx)> kSearchVehicleDictionary{
    0x4C75A0, "vehicle texture dictionary lookup"};                                                          // F

// V: the civilian ped's per-frame update (the game's own, or whatever
// another module put into its virtual-table slot).
using PedUpdate = Member<void(uint32_t ped)>;
inline constexpr PedUpdate kCivilianPedProcessControl{0x5DDBF0, "CCivilianPed::ProcessControl"};            // V
// V: a task's per-step entry run with the ped; true when the task is done.
using TaskStepWithPed = Member<uint8_t(uint32_t task, uint32_t ped)>;

}  // namespace qv::gta::routines
