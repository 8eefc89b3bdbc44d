#pragma once
// A small simulated game world for host tests of the actor layer: the task
// and ped pools, peds with intelligence, task manager, matrix and weapons,
// vehicles with seats, and the model-info and streaming tables, all laid out
// in a SimMemory that is bound to Mem() (and an arena bound as the game-block
// allocator) for the world's lifetime.
//
// The offsets below are the game's, written down here again on purpose: a
// wrong offset in the production tables then shows up as a failing test.
#include <cstddef>
#include <cstdint>

#include "game/game_blocks.h"
#include "support/sim_memory.h"

namespace qv::test {

namespace sim_game {
// Globals.
inline constexpr uint32_t kTaskPoolBaseVar = 0xB744A8;
inline constexpr uint32_t kTaskPoolCountVar = 0xB744B0;
inline constexpr uint32_t kPedPoolVar = 0xB74490;
inline constexpr uint32_t kSurfaceTable = 0xB79538;
inline constexpr uint32_t kClumpAnimOffsetVar = 0xB5F878;
inline constexpr uint32_t kReplayByte = 0xA43088;
inline constexpr uint32_t kModelInfoPtrs = 0xA9B0C8;  // CBaseModelInfo* per model id
inline constexpr uint32_t kStreamingInfo = 0x8E4CC0;  // 20-byte entries per model id
inline constexpr uint32_t kStreamingEntrySize = 20;
inline constexpr uint32_t kStreamingLoadState = 0x10;
// Objects.
inline constexpr uint32_t kPedStride = 1988;
inline constexpr uint32_t kTaskSlotSize = 256;
inline constexpr uint32_t kVtable = 0x0, kPlacement = 0x4, kMatrix = 0x14, kRwObject = 0x18, kFlags = 0x1C,
                          kModel = 0x22, kPhysFlags = 0x40, kMoveSpeed = 0x44, kSurface = 0xBA, kAttached = 0xFC;
inline constexpr uint32_t kPedFlagsWord = 0x46C, kPedInVeh = 0x46D, kIntelligence = 0x47C, kCreatedBy = 0x484,
                          kRootMotion = 0x4D8, kPedStateWord = 0x530, kMoveStateWord = 0x534, kRestoreWord = 0x538,
                          kRotation = 0x558, kTargetRotation = 0x55C, kSlope = 0x578, kPedVehicle = 0x58C,
                          kWeapons = 0x5A0, kWeaponStride = 28, kWeaponSlot = 0x718;
inline constexpr uint32_t kCruise = 0x3D0, kDriver = 0x460, kPassengers = 0x464;
inline constexpr uint32_t kPedHealth = 0x540, kVehicleHealth = 0x4C0, kGasPedal = 0x49C, kBrakePedal = 0x4A0,
                          kAutopilotMission = 0x3BA, kStatusByte = 0x36;
inline constexpr uint32_t kMatrixRight = 0x00, kMatrixForward = 0x10, kMatrixUp = 0x20, kMatrixPos = 0x30;
inline constexpr uint32_t kTaskManagerInIntelligence = 4, kSecondarySlot0 = 0x14;
// Values.
inline constexpr uint32_t kPedVtable = 0x86D168;
inline constexpr uint32_t kVehicleVtable = 0x871120;
inline constexpr uint32_t kTaskVtable = 0x85F100;  // a task class's vtable, mapped with a deleting destructor
inline constexpr uint32_t kTaskDeletingDtor = 0x61A900;
}  // namespace sim_game

struct SimPed {
  uint32_t address = 0;
  uint32_t intelligence = 0;
  uint32_t taskManager = 0;
  uint32_t matrix = 0;  // 0 when built without one
};

class SimWorld {
 public:
  // Where the world puts things.
  static constexpr uint32_t kPedObjects = 0x02000000;
  static constexpr uint32_t kPedFlags = 0x01F00000;
  static constexpr uint32_t kPedPoolRecord = 0x01E00000;
  static constexpr uint32_t kTaskPoolBase = 0x03000000;
  static constexpr int32_t kTaskPoolSlots = 64;
  static constexpr uint32_t kMatrices = 0x04000000;
  static constexpr uint32_t kIntelligences = 0x05000000;
  static constexpr uint32_t kVehicles = 0x06000000;
  static constexpr uint32_t kVehicleSize = 0xA00;
  static constexpr uint32_t kArena = 0x07000000;
  static constexpr uint32_t kArenaSize = 0x100000;
  static constexpr int32_t kPedPoolSize = 16;

  SimWorld();
  ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  SimMemory& Memory() { return mem_; }

  // A ped in pool slot `slot` at (x, y, z) facing `heading` (radians), with a
  // matrix unless told otherwise, an intelligence and an empty task manager.
  SimPed AddPed(int slot, float x, float y, float z, float heading = 0.f, uint16_t model = 7, bool withMatrix = true);
  // Marks a pool slot free (flag byte with the top bit set).
  void FreePedSlot(int slot);
  // A vehicle (index 0..) at (x, y, z) facing `heading`, with a matrix.
  uint32_t AddVehicle(int index, float x, float y, float z, float heading = 0.f, uint16_t model = 400);
  // Seat 0 = driver, 1..8 passengers; also points the ped at the vehicle.
  void Seat(uint32_t vehicle, uint32_t ped, int seat);
  // A task object in pool slot `slot` with a task vtable; returns its address.
  uint32_t PoolTask(int slot, uint32_t vtable = sim_game::kTaskVtable);
  uint32_t PoolSlot(int slot) const { return kTaskPoolBase + static_cast<uint32_t>(slot) * sim_game::kTaskSlotSize; }
  // Overrides the pool globals (base, count) as the game would hold them.
  void SetTaskPoolGlobals(uint32_t base, int32_t count);
  void SetPedPoolSize(int32_t size);
  // Model-info pointer and streaming load state of a model.
  void SetModelInfo(int32_t model, uint32_t info);
  void SetStreamingState(int32_t model, uint8_t loadState);
  // A game block the code handed back to the allocator.
  bool BlockFreed(uint32_t block) const;
  // From now on a block handed back is given out again (zeroed) and no record
  // of it is kept, so a world kept for many runs never runs out of blocks.
  // Call before anything is allocated.
  void RecycleBlocks();
  // Blocks handed back that were not out (twice, or never given), while recycling.
  uint32_t BadBlockFrees() const;

 private:
  SimMemory mem_;
  ScopedMemBinding binding_;
  class Arena;
  Arena* arena_;
  qv::gta::GameBlockAllocator* previousBlocks_;
};

}  // namespace qv::test
