/*
 * Pins routines of the running game to typed compile-time constants, so a call's address, argument
 * list, calling convention and printable name are fixed in one place. The compiler checks callers
 * against these signatures but can't check the signatures against the game, so a wrong row
 * compiles and fails at run time. Game objects are plain 32-bit integers, and a clump passed where
 * a dictionary is wanted compiles too. Aliases without an address describe shapes shared by
 * several constants or by targets found through a virtual table. The array at the end flattens the
 * rows to address, name and convention, and it is kept by hand.
 */
#pragma once
// Every game routine the RenderWare model layer calls (GTA San Andreas 1.0 US),
// in the game-call layer's convention classes:
//   S  cdecl: RenderWare's Rw*/Rp* functions, CTxdStore, CStreaming, the
//      collision loaders and every other plain routine.
//   M  thiscall, object first: routines run on a model info or a structure.
//   V  thiscall read from a model info's virtual table at run time.
// Game objects are uint32_t; bytes of ours the game reads go as native pointers.
#include <array>
#include <cstdint>

#include "world/cutscene/cutscene_routines.h"
#include "game/game_routines.h"

namespace qv::assets::rw::routines {

using qv::gta::routines::Member;
using qv::gta::routines::Static;

// RwMemory: what a memory stream reads from.
struct RwMemoryBlock {
  // Borrowed, not copied: a RenderWare memory stream reads straight from these bytes, so they must
  // stay alive and unmoved until the stream is closed.
  const uint8_t* start;
  // Size in bytes. The game reads this struct by offset, so the pointer must stay first and both
  // fields must stay 32 bits wide, 8 bytes in all.
  uint32_t length;
};

// Streams.
inline constexpr Static<uint32_t(int32_t type, int32_t access, const void* data)> kRwStreamOpen{
    0x7ECEF0, "RwStreamOpen"};                                                                                // S
// Skips chunks until one of the wanted type turns up and leaves the stream at its body, which is
// where the dictionary and clump readers expect to start. Returns zero when the stream ends first,
// and then nothing may be read from it.
inline constexpr Static<int32_t(uint32_t stream, uint32_t type, uint32_t* length, uint32_t* version)>
    kRwStreamFindChunk{0x7ED2D0, "RwStreamFindChunk"};                                                       // S
// The data argument matters for a memory stream opened for writing, which hands its buffer back
// through it. A reading stream can pass null.
inline constexpr Static<int32_t(uint32_t stream, void* data)> kRwStreamClose{0x7ECE20, "RwStreamClose"};    // S

// Dictionaries, clumps and textures.
inline constexpr Static<uint32_t(uint32_t stream)> kRwTexDictionaryStreamRead{
    0x804C30, "RwTexDictionaryStreamRead"};                                                                   // S
// Resolves texture names while it reads, through the current dictionary and the find callback, so
// both must be set up before the call. Returns 0 on failure; otherwise the caller owns the clump
// until it is destroyed or handed over.
inline constexpr Static<uint32_t(uint32_t stream)> kRpClumpStreamRead{0x74B420, "RpClumpStreamRead"};       // S
// Takes the clump's atomics and frame hierarchy with it, so frame or atomic handles kept from the
// clump are dead afterwards. Geometries are reference counted and outlive it when something else
// still holds them.
inline constexpr Static<int32_t(uint32_t clump)> kRpClumpDestroy{0x74A310, "RpClumpDestroy"};              // S
inline constexpr Static<int32_t(uint32_t clump)> kRpClumpGetNumAtomics{0x7498E0, "RpClumpGetNumAtomics"};  // S
// The callback is the address of a cdecl function taking an atomic and the data word. It is passed
// as an integer, so its signature goes unchecked. Returning 0 from it stops the walk early.
inline constexpr Static<uint32_t(uint32_t clump, uint32_t callback, uint32_t data)> kRpClumpForAllAtomics{
    0x749B70, "RpClumpForAllAtomics"};                                                                        // S
inline constexpr Static<uint32_t()> kRwTexDictionaryCreate{0x7F3600, "RwTexDictionaryCreate"};             // S
// Destroys the textures still inside as well, so one that must survive has to be moved to another
// dictionary first.
inline constexpr Static<int32_t(uint32_t dict)> kRwTexDictionaryDestroy{0x7F36A0, "RwTexDictionaryDestroy"};  // S
// The name is the address of a zero-terminated string passed as an integer, unlike the const char*
// of kAddTxdSlot. Returns 0 when no texture matches.
inline constexpr Static<uint32_t(uint32_t dict, uint32_t name)> kRwTexDictionaryFindNamedTexture{
    0x7F39F0, "RwTexDictionaryFindNamedTexture"};                                                             // S
// A texture sits in one dictionary at a time, and adding it here unlinks it from its previous one.
// Code that moves textures while walking a dictionary must fetch the next link before this call.
inline constexpr Static<uint32_t(uint32_t dict, uint32_t texture)> kRwTexDictionaryAddTexture{
    0x7F3980, "RwTexDictionaryAddTexture"};                                                                   // S
inline constexpr Static<uint32_t()> kRwTexDictionaryGetCurrent{0x7F3A90, "RwTexDictionaryGetCurrent"};     // S
// The current dictionary is global to RenderWare. Read it with kRwTexDictionaryGetCurrent first
// and put it back afterwards, or later texture lookups by the game search the wrong one.
inline constexpr Static<uint32_t(uint32_t dict)> kRwTexDictionarySetCurrent{
    0x7F3A70, "RwTexDictionarySetCurrent"};                                                                   // S
inline constexpr Static<uint32_t()> kGetTextureFindCallback{0x7F34F0, "RwTextureGetFindCallBack"};         // S
// Also global: keep the value kGetTextureFindCallback returns and restore it on failure paths too,
// or the game goes on calling the replacement.
inline constexpr Static<uint32_t(uint32_t callback)> kSetTextureFindCallback{
    0x7F34D0, "RwTextureSetFindCallBack"};                                                                    // S
using qv::gta::routines::kSearchVehicleDictionary;                                                          // F

// Rasters.
inline constexpr Static<uint32_t(int32_t width, int32_t height, int32_t depth, int32_t flags)> kRwRasterCreate{
    0x7FB230, "RwRasterCreate"};                                                                              // S
// For a raster no texture has taken: destroying a texture frees its raster, so calling this as
// well would free it twice.
inline constexpr Static<int32_t(uint32_t raster)> kRwRasterDestroy{0x7FB020, "RwRasterDestroy"};           // S
// Returns the address of the level's pixels, or 0 when the lock fails. Rows are a stride apart,
// which can exceed width times bytes per pixel, so copy row by row.
inline constexpr Static<uint32_t(uint32_t raster, uint8_t level, int32_t mode)> kRwRasterLock{
    0x7FB2D0, "RwRasterLock"};                                                                                // S
// Needed after a successful lock, once the writing is done. The address the lock gave must not be
// used after this.
inline constexpr Static<uint32_t(uint32_t raster)> kRwRasterUnlock{0x7FAEC0, "RwRasterUnlock"};            // S

// Texture-dictionary slots.
inline constexpr Static<int32_t(const char* name)> kAddTxdSlot{0x731C80, "CTxdStore::AddTxdSlot"};         // S
// Returns a slot index, not a dictionary. The other CTxdStore rows take that index, while the
// RwTexDictionary rows need the handle from kTxdOfSlot.
inline constexpr Static<void(int32_t slot)> kSetCurrentTxd{0x7319C0, "CTxdStore::SetCurrentTxd"};           // S
// Counts a user of the slot. Balance it with one kRemoveTxdRef, because dropping the last
// reference lets the game unload the dictionary and its textures.
inline constexpr Static<void(int32_t slot)> kAddTxdRef{0x731A00, "CTxdStore::AddRef"};                      // S
inline constexpr Static<void(int32_t slot)> kRemoveTxdRef{0x731A30, "CTxdStore::RemoveRef"};                // S
inline constexpr Static<uint32_t(int32_t slot)> kTxdOfSlot{0x408340, "CTxdStore::GetTxd"};                 // S

// Models and streaming.
inline constexpr Static<void(uint32_t modelInfo)> kSetCollisionReceiver{
    0x41B350, "embedded collision receiver"};                                                                 // S
inline constexpr Static<uint32_t(uint32_t clump, const char* name)> kFindClumpFrame{
    0x4C5400, "find clump frame by name"};                                                                    // S
using qv::gta::routines::kLoadAllRequestedModels;                                                            // S
using qv::gta::routines::kRequestModel;                                                                      // S
// Undoes a load. Loading itself takes two calls: kRequestModel queues the model, and
// kLoadAllRequestedModels then brings in what is queued.
inline constexpr Static<void(int32_t model)> kRemoveModel{0x4089A0, "CStreaming::RemoveModel"};             // S
using SetClumpRoutine = Member<void(uint32_t modelInfo, uint32_t clump)>;                                   // M / V
// Called by address, this skips the virtual table, so the caller must already know that the model
// info is a vehicle's. The same holds for the ped row below.
inline constexpr SetClumpRoutine kVehicleSetClump{0x4C95C0, "CVehicleModelInfo::SetClump"};                // M
inline constexpr SetClumpRoutine kPedSetClump{0x4C7340, "CPedModelInfo::SetClump"};                        // M
// Run this before kVehicleStructureFree: the destructor needs the structure's memory intact, and
// the free routine then releases that memory.
inline constexpr Member<void(uint32_t structure)> kVehicleStructureDestroy{
    0x4C7410, "CVehicleModelInfo::CVehicleStructure::dtor"};                                                 // M
inline constexpr Static<void(uint32_t structure)> kVehicleStructureFree{
    0x4C9580, "CVehicleModelInfo::CVehicleStructure::operator delete"};                                      // S
// Has the shape kRpClumpForAllAtomics expects of its callback, so its address can be handed over
// to run on the atomics of a clump.
inline constexpr Static<uint32_t(uint32_t atomic, uint32_t data)> kBindAtomicCallback{
    0x537150, "CFileLoader::SetRelatedModelInfoCB"};                                                         // S
using GetModelTypeRoutine = Member<uint8_t(uint32_t modelInfo)>;                                            // V

// Collision.
inline constexpr Static<void(const uint8_t* body, uint32_t colModel, int32_t name)> kLoadCollisionV1{
    0x537580, "CFileLoader::LoadCollisionModel"};                                                            // S
using LoadCollisionV23 = Static<void(const uint8_t* body, uint32_t size, uint32_t colModel, int32_t name)>;
// Takes the body's size as its second argument, which kLoadCollisionV1 lacks, so the collision
// model moves from second to third place between the two shapes.
inline constexpr LoadCollisionV23 kLoadCollisionV2{0x537EE0, "CFileLoader::LoadCollisionModelVer2"};       // S
inline constexpr LoadCollisionV23 kLoadCollisionV3{0x537CE0, "CFileLoader::LoadCollisionModelVer3"};       // S
inline constexpr Member<void(uint32_t modelInfo, uint32_t colModel, int32_t owns)> kSetColModel{
    0x4C4BC0, "CBaseModelInfo::SetColModel"};                                                                 // M
// Takes a model id, while kModelInfoColChanged takes the model info itself. Both are 32-bit
// integers, so mixing them up compiles.
inline constexpr Static<void(int32_t model, uint32_t colModel)> kColModelChanged{
    0x5B2C20, "collision model changed"};                                                                     // S
inline constexpr Static<void(uint32_t modelInfo)> kModelInfoColChanged{0x5DB650, "model collision refresh"};  // S
// Allocates from the game's heap. Memory the game will later free has to come from here, since
// releasing a block from another heap corrupts both.
inline constexpr Static<uint32_t(uint32_t size)> kGameAlloc{0x72F420, "CMemoryMgr::Malloc"};               // S

// Car enter/exit door offsets: the detour's target.
using DoorOffsetRoutine = Member<uint32_t(uint32_t object, int32_t arg, int32_t index)>;                    // M
// While a detour sits at this address, a direct call through the row enters the detour as well.
// The replacement must keep this exact shape: the object arrives in ECX and the callee pops the
// two stack arguments, 8 bytes.
inline constexpr DoorOffsetRoutine kGetDoorOffset{0x6E3D10, "CCarEnterExit door offset"};                  // M

// Vehicles: the in-place rebuild's per-class steps, all run on the vehicle.
using VehicleStep = Member<void(uint32_t vehicle)>;                                                           // M
using VehicleSetModel = Member<void(uint32_t vehicle, int32_t model)>;                                        // M / V
// These steps are called by address with no virtual dispatch, so the caller picks the row for the
// vehicle's real class.
inline constexpr VehicleStep kAutomobileFix{0x6A3440, "CAutomobile::Fix"};                                   // M
inline constexpr VehicleStep kQuadFix{0x6CE2B0, "CQuadBike::Fix"};                                           // M
inline constexpr VehicleStep kHeliFix{0x6C4530, "CHeli::Fix"};                                               // M
inline constexpr VehicleStep kPlaneFix{0x6CABB0, "CPlane::Fix"};                                             // M
// CBike does not derive from CAutomobile, so the automobile steps must not be run on a bike: they
// would read and write fields it doesn't have.
inline constexpr VehicleStep kBikeFix{0x6B7050, "CBike::Fix"};                                               // M
// Works from the vehicle's current model, so a rebuild must set the new model before it runs this
// step.
inline constexpr VehicleStep kAutomobileSuspension{0x6A65D0, "CAutomobile::SetupSuspensionLines"};          // M
inline constexpr VehicleStep kMonsterSuspension{0x6C7FB0, "CMonsterTruck::SetupSuspensionLines"};           // M
inline constexpr VehicleStep kQuadSuspension{0x6CDCA0, "CQuadBike::SetupSuspensionLines"};                  // M
using qv::gta::routines::kBikeSuspension;  // one row for 0x6B89B0, the bike-fork detour's target                   // M
inline constexpr VehicleStep kTrailerSuspension{0x6CF1A0, "CTrailer::SetupSuspensionLines"};                // M
inline constexpr VehicleSetModel kBoatSetModel{0x6F1140, "CBoat::SetModelIndex"};                           // M
inline constexpr VehicleSetModel kBikeSetModel{0x6B8970, "CBike::SetModelIndex"};                           // M
// The base-class version: run at this address it leaves out what derived overrides add, so a car
// still needs kSetupModelNodes after it.
inline constexpr VehicleSetModel kVehicleSetModel{0x6D6A40, "CVehicle::SetModelIndex"};                     // M
// Refills the vehicle's table of frame pointers from its clump. After a clump is replaced the old
// entries point into the destroyed one, so this has to come before anything that uses the nodes.
inline constexpr VehicleStep kSetupModelNodes{0x6A0770, "CAutomobile::SetupModelNodes"};                    // M
// A plain number rather than a row: the routine is reached through the object's virtual table, so
// it has no address to list in kAllRoutines.
inline constexpr uint32_t kVirtualDeleteRwObject = 8;                                                         // V

// Routines a clone id would confuse: each runs with the parent's id in the
// vehicle for its duration. Thiscall with the routine's own stack arguments.
using BracketNoArgs = Member<uint32_t(uint32_t vehicle)>;                                                     // M
using BracketTwoArgs = Member<uint32_t(uint32_t vehicle, uint32_t a, uint32_t b)>;                            // M
using BracketThreeArgs = Member<uint32_t(uint32_t vehicle, uint32_t a, uint32_t b, uint32_t c)>;              // M
// No stack arguments, so a replacement pops nothing. The parent's id must be undone on every way
// out, or the vehicle keeps it after the call.
inline constexpr BracketNoArgs kAutomobileProcessControl{0x6B1880, "CAutomobile::ProcessControl"};          // M
inline constexpr BracketTwoArgs kSetTowLink{0x6B4410, "CAutomobile::SetTowLink"};                           // M
inline constexpr BracketNoArgs kBreakTowLink{0x6A4400, "CAutomobile::BreakTowLink"};                        // M
// Three stack arguments make 12 bytes for the callee to pop, against 8 for kSetTowLink. Using the
// wrong Bracket alias would leave the stack unbalanced on return.
inline constexpr BracketThreeArgs kGetTowHitchPos{0x6AF1D0, "CAutomobile::GetTowHitchPos"};                 // M
inline constexpr BracketThreeArgs kGetTowBarPos{0x6AF250, "CAutomobile::GetTowBarPos"};                     // M
inline constexpr BracketNoArgs kAutomobilePreRender{0x6AAB50, "CAutomobile::PreRender"};                    // M
// The plane's version can run the automobile's inside it, so brackets may nest. An inner one must
// restore the id it found, not assume it was the clone's.
inline constexpr BracketNoArgs kPlaneProcessControl{0x6C9260, "CPlane::ProcessControl"};                    // M
inline constexpr BracketNoArgs kPlanePreRender{0x6C94A0, "CPlane::PreRender"};                              // M

// Clothes: the outfit builder (declared with the cutscene routines).
using qv::gta::routines::kConstructPedModel;                                                                 // S

// The model preview's camera, frames and drawing.
inline constexpr Static<uint32_t()> kRwCameraCreate{0x7EE4F0, "RwCameraCreate"};                          // S
// Leaves the camera's frame and rasters alone, so whoever attached them must release them
// separately.
inline constexpr Static<int32_t(uint32_t camera)> kRwCameraDestroy{0x7EE4B0, "RwCameraDestroy"};           // S
// Points to two floats, the half width and half height of the view at distance 1. A 90 degree
// field of view gives tan(45) = 1.0.
inline constexpr Static<uint32_t(uint32_t camera, const float* viewWindow)> kRwCameraSetViewWindow{
    0x7EE410, "RwCameraSetViewWindow"};                                                                       // S
// For a perspective camera the distance must be above zero and below the far plane's.
inline constexpr Static<uint32_t(uint32_t camera, float distance)> kRwCameraSetNearClipPlane{
    0x7EE1D0, "RwCameraSetNearClipPlane"};                                                                    // S
inline constexpr Static<uint32_t(uint32_t camera, float distance)> kRwCameraSetFarClipPlane{
    0x7EE2A0, "RwCameraSetFarClipPlane"};                                                                     // S
inline constexpr Static<uint32_t()> kRwFrameCreate{0x7F0410, "RwFrameCreate"};                             // S
// Frees this one frame, so detach the objects that use it first, or they keep a dangling pointer.
inline constexpr Static<int32_t(uint32_t frame)> kRwFrameDestroy{0x7F05A0, "RwFrameDestroy"};              // S
// Call after writing a frame's matrix directly: it marks the frame as changed, and without it the
// cached world matrix stays stale.
inline constexpr Static<uint32_t(uint32_t frame)> kRwFrameUpdateObjects{0x7F0910, "RwFrameUpdateObjects"}; // S
// Brings pending changes up to date, then returns the address of the matrix stored in the frame,
// valid as long as the frame is.
inline constexpr Static<uint32_t(uint32_t frame)> kRwFrameGetLTM{0x7F0990, "RwFrameGetLTM"};               // S
// Draws into the camera being updated, so it belongs between that camera's begin and end of
// update.
inline constexpr Static<uint32_t(uint32_t clump)> kRpClumpRender{0x749B20, "RpClumpRender"};               // S
// The returned address points at text stored with the frame, so copy it if it must outlive the
// frame.
inline constexpr Static<uint32_t(uint32_t frame)> kGetFrameNodeName{0x72FB30, "GetFrameNodeName"};         // S
inline constexpr Static<void()> kPreviewLightsOn{0x734650, "preview lights on"};                           // S
inline constexpr Static<void(float level)> kPreviewLightLevel{0x735D90, "preview light level"};            // S
inline constexpr Static<void()> kPreviewLightsOff{0x735D30, "preview lights off"};                         // S

// Every row above, for listing and for the tables test.
struct RoutineRow {
  uint32_t address;
  const char* name;
  qv::platform::CallConv convention;
};
// Each signature makes a different constant type, so rows can't share an array as they are. This
// drops the signature and takes the convention from the type.
template <class R>
constexpr RoutineRow RowOf(const R& r) {
  return {r.Address(), r.Name(), R::kConvention};
}
// The element count is deduced, so a constant left out here still compiles and merely goes missing
// from listings. Rows brought in by using declarations, such as kRequestModel and kBikeSuspension,
// are listed too.
inline constexpr std::array kAllRoutines{
    RowOf(kRwStreamOpen), RowOf(kRwStreamFindChunk), RowOf(kRwStreamClose), RowOf(kRwTexDictionaryStreamRead),
    RowOf(kRpClumpStreamRead), RowOf(kRpClumpDestroy), RowOf(kRpClumpGetNumAtomics), RowOf(kRpClumpForAllAtomics),
    RowOf(kRwTexDictionaryCreate), RowOf(kRwTexDictionaryDestroy), RowOf(kRwTexDictionaryFindNamedTexture),
    RowOf(kRwTexDictionaryAddTexture), RowOf(kRwTexDictionaryGetCurrent), RowOf(kRwTexDictionarySetCurrent),
    RowOf(kGetTextureFindCallback), RowOf(kSetTextureFindCallback), RowOf(kSearchVehicleDictionary),
    RowOf(kRwRasterCreate), RowOf(kRwRasterDestroy), RowOf(kRwRasterLock), RowOf(kRwRasterUnlock),
    RowOf(kAddTxdSlot), RowOf(kSetCurrentTxd), RowOf(kAddTxdRef), RowOf(kRemoveTxdRef), RowOf(kTxdOfSlot),
    RowOf(kSetCollisionReceiver), RowOf(kFindClumpFrame), RowOf(kRequestModel), RowOf(kLoadAllRequestedModels),
    RowOf(kRemoveModel), RowOf(kVehicleSetClump), RowOf(kPedSetClump), RowOf(kVehicleStructureDestroy),
    RowOf(kVehicleStructureFree), RowOf(kBindAtomicCallback), RowOf(kLoadCollisionV1), RowOf(kLoadCollisionV2),
    RowOf(kLoadCollisionV3), RowOf(kSetColModel), RowOf(kColModelChanged), RowOf(kModelInfoColChanged),
    RowOf(kGameAlloc), RowOf(kGetDoorOffset), RowOf(kAutomobileFix), RowOf(kQuadFix), RowOf(kHeliFix),
    RowOf(kPlaneFix), RowOf(kBikeFix), RowOf(kAutomobileSuspension), RowOf(kMonsterSuspension),
    RowOf(kQuadSuspension), RowOf(kBikeSuspension), RowOf(kTrailerSuspension), RowOf(kBoatSetModel),
    RowOf(kBikeSetModel), RowOf(kVehicleSetModel), RowOf(kSetupModelNodes), RowOf(kAutomobileProcessControl),
    RowOf(kSetTowLink), RowOf(kBreakTowLink), RowOf(kGetTowHitchPos), RowOf(kGetTowBarPos),
    RowOf(kAutomobilePreRender), RowOf(kPlaneProcessControl), RowOf(kPlanePreRender), RowOf(kConstructPedModel), RowOf(kRwCameraCreate),
    RowOf(kRwCameraDestroy), RowOf(kRwCameraSetViewWindow), RowOf(kRwCameraSetNearClipPlane),
    RowOf(kRwCameraSetFarClipPlane), RowOf(kRwFrameCreate), RowOf(kRwFrameDestroy), RowOf(kRwFrameUpdateObjects),
    RowOf(kRwFrameGetLTM), RowOf(kRpClumpRender), RowOf(kGetFrameNodeName), RowOf(kPreviewLightsOn),
    RowOf(kPreviewLightLevel), RowOf(kPreviewLightsOff)};

}  // namespace qv::assets::rw::routines
