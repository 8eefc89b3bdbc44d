/*
 * Lays out a fake game in simulated memory, so that code reading fixed game addresses finds pools,
 * peds, vehicles and tables there. The constructor must map each region before anything is poked
 * into it, and it starts with every ped slot free. The adding methods then derive each object's
 * address from its slot or index times a fixed stride, so objects need no bookkeeping here. Blocks
 * the tested code allocates come from a separate arena, bound as the allocator until the
 * destructor puts the previous one back.
 */
#include "support/sim_world.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace qv::test {

using namespace sim_game;

// Game blocks from a fixed arena in the simulated memory: the same base in
// every world, so a block the code keeps for the process stays mapped.
class SimWorld::Arena : public qv::gta::GameBlockAllocator {
 public:
  explicit Arena(SimMemory& mem) : mem_(mem) { mem_.Map(kArena, kArenaSize); }
  uint32_t Allocate(size_t size) override {
    // Rounds up to a multiple of 16, so 1 gives 16 and 17 gives 32. Spare blocks are looked up by
    // this rounded size and never split.
    const uint32_t rounded = static_cast<uint32_t>((size + 15) & ~size_t{15});
    if (recycle_) {
      if (auto spare = spare_.find(rounded); spare != spare_.end() && !spare->second.empty()) {
        const uint32_t at = spare->second.back();
        spare->second.pop_back();
        // Wipes what the last owner left, since the block goes out again as if new.
        mem_.Fill(at, 0, rounded);
        live_[at] = rounded;
        return at;
      }
    }
    const uint32_t at = kArena + used_;
    // A full arena yields 0 and leaves used_ alone, so a smaller request can still fit later.
    if (used_ + rounded > kArenaSize) return 0;
    used_ += rounded;
    // Blocks are tracked only while recycling, so one given out before Recycle would count as a
    // bad free.
    if (recycle_) live_[at] = rounded;
    return at;
  }
  // Without recycling a freed block is only noted and never reused. With it, the block leaves
  // live_, so a second free finds nothing and is counted.
  void Free(uint32_t block) override {
    if (!recycle_) {
      freed_.push_back(block);
      return;
    }
    const auto it = live_.find(block);
    if (it == live_.end()) {
      ++badFrees_;
      return;
    }
    spare_[it->second].push_back(block);
    live_.erase(it);
  }
  // While recycling, a block that has been given out again no longer counts as freed.
  bool Freed(uint32_t block) const {
    if (recycle_) {
      for (const auto& [size, blocks] : spare_)
        if (std::find(blocks.begin(), blocks.end(), block) != blocks.end()) return true;
      return false;
    }
    return std::find(freed_.begin(), freed_.end(), block) != freed_.end();
  }
  void Recycle() { recycle_ = true; }
  uint32_t BadFrees() const { return badFrees_; }

 private:
  SimMemory& mem_;
  std::vector<uint32_t> freed_;
  uint32_t used_ = 0;
  bool recycle_ = false;
  std::map<uint32_t, uint32_t> live_;                   // block -> rounded size
  std::map<uint32_t, std::vector<uint32_t>> spare_;     // rounded size -> blocks handed back
  uint32_t badFrees_ = 0;
};

SimWorld::SimWorld() : binding_(mem_) {
  mem_.Map(0xB74000, 0x1000);
  mem_.Map(0xB79000, 0x1000);
  mem_.Map(0xB5F000, 0x1000);
  mem_.Map(0xA43000, 0x1000);
  mem_.Map(kModelInfoPtrs, 20000 * 4);
  mem_.Map(kStreamingInfo, 26316 * kStreamingEntrySize);
  mem_.Map(0x85F000, 0x1000);  // task vtables
  // The first vtable entry is the deleting destructor.
  mem_.PokeValue<uint32_t>(kTaskVtable, kTaskDeletingDtor);
  mem_.Map(kTaskPoolBase, kTaskPoolSlots * kTaskSlotSize);
  SetTaskPoolGlobals(kTaskPoolBase, kTaskPoolSlots);
  mem_.Map(kPedObjects, kPedPoolSize * kPedStride);
  mem_.Map(kPedFlags, 0x1000);
  for (int i = 0; i < kPedPoolSize; ++i) FreePedSlot(i);
  mem_.Object(kPedPoolRecord, 12).U32(0, kPedObjects).U32(4, kPedFlags).I32(8, kPedPoolSize);
  mem_.PokeValue<uint32_t>(kPedPoolVar, kPedPoolRecord);
  // Peds take matrices from the start of this region, vehicles from 0x8000 on.
  mem_.Map(kMatrices, 0x10000);
  mem_.Map(kIntelligences, 0x10000);
  mem_.Map(kVehicles, 0x10 * 0x1000);
  arena_ = new Arena(mem_);
  previousBlocks_ = qv::gta::BindGameBlocks(arena_);
}

bool SimWorld::BlockFreed(uint32_t block) const { return arena_->Freed(block); }
void SimWorld::RecycleBlocks() { arena_->Recycle(); }
uint32_t SimWorld::BadBlockFrees() const { return arena_->BadFrees(); }

SimWorld::~SimWorld() {
  // Unbinds the arena before deleting it, so the allocator binding never points at a dead object.
  qv::gta::BindGameBlocks(previousBlocks_);
  delete arena_;
}

// Changes only the two globals; PoolSlot keeps using the fixed base.
void SimWorld::SetTaskPoolGlobals(uint32_t base, int32_t count) {
  mem_.PokeValue<uint32_t>(kTaskPoolBaseVar, base);
  mem_.PokeValue<int32_t>(kTaskPoolCountVar, count);
}

void SimWorld::SetPedPoolSize(int32_t size) { mem_.PokeValue<int32_t>(kPedPoolRecord + 8, size); }

void SimWorld::FreePedSlot(int slot) { mem_.PokeValue<uint8_t>(kPedFlags + slot, 0x80); }

// Heading is the angle from +x: 0 gives forward (1, 0) and right (0, -1). Callers write the
// position row themselves.
static void PutRows(SimMemory& mem, uint32_t matrix, float heading) {
  const float c = std::cos(heading), s = std::sin(heading);
  mem.Object(matrix, 0x40)
      .F32(kMatrixRight, s).F32(kMatrixRight + 4, -c)
      .F32(kMatrixForward, c).F32(kMatrixForward + 4, s)
      .F32(kMatrixUp + 8, 1.f);
}

SimPed SimWorld::AddPed(int slot, float x, float y, float z, float heading, uint16_t model, bool withMatrix) {
  SimPed ped;
  ped.address = kPedObjects + static_cast<uint32_t>(slot) * kPedStride;
  ped.intelligence = kIntelligences + static_cast<uint32_t>(slot) * 0x100;
  ped.taskManager = ped.intelligence + kTaskManagerInIntelligence;
  mem_.PokeValue<uint8_t>(kPedFlags + slot, 0x01);
  SimObjectBuilder b(mem_, ped.address);
  b.U32(kVtable, kPedVtable).F32(kPlacement, x).F32(kPlacement + 4, y).F32(kPlacement + 8, z).U16(kModel, model);
  // The stored rotation counts from +y, a quarter turn less than heading, so a ped facing +y
  // (heading 1.5707964) stores 0.
  b.Ptr(kIntelligence, ped.intelligence).F32(kRotation, heading - 1.5707964f).F32(kTargetRotation, heading - 1.5707964f);
  if (withMatrix) {
    ped.matrix = kMatrices + static_cast<uint32_t>(slot) * 0x40;
    PutRows(mem_, ped.matrix, heading);
    mem_.Object(ped.matrix + kMatrixPos, 12).F32(0, x).F32(4, y).F32(8, z);
    b.Ptr(kMatrix, ped.matrix);
  }
  return ped;
}

uint32_t SimWorld::AddVehicle(int index, float x, float y, float z, float heading, uint16_t model) {
  const uint32_t v = kVehicles + static_cast<uint32_t>(index) * 0x1000;
  const uint32_t matrix = kMatrices + 0x8000 + static_cast<uint32_t>(index) * 0x40;
  PutRows(mem_, matrix, heading);
  mem_.Object(matrix + kMatrixPos, 12).F32(0, x).F32(4, y).F32(8, z);
  mem_.Object(v, kVehicleSize).U32(kVtable, kVehicleVtable).Ptr(kMatrix, matrix).U16(kModel, model)
      .F32(kPlacement, x).F32(kPlacement + 4, y).F32(kPlacement + 8, z);
  return v;
}

void SimWorld::Seat(uint32_t vehicle, uint32_t ped, int seat) {
  // Passenger pointers start at seat 1, so seat 3 lands at kPassengers + 8.
  mem_.PokeValue<uint32_t>(seat == 0 ? vehicle + kDriver : vehicle + kPassengers + 4 * (seat - 1), ped);
  mem_.PokeValue<uint32_t>(ped + kPedVehicle, vehicle);
  mem_.PokeValue<uint8_t>(ped + kPedInVeh, 1);
}

uint32_t SimWorld::PoolTask(int slot, uint32_t vtable) {
  const uint32_t task = PoolSlot(slot);
  mem_.PokeValue<uint32_t>(task, vtable);
  return task;
}

void SimWorld::SetModelInfo(int32_t model, uint32_t info) {
  mem_.PokeValue<uint32_t>(kModelInfoPtrs + 4 * static_cast<uint32_t>(model), info);
}

void SimWorld::SetStreamingState(int32_t model, uint8_t loadState) {
  // Model 400 has its entry 8000 bytes into the table, and the state byte 0x10 further.
  mem_.PokeValue<uint8_t>(kStreamingInfo + kStreamingEntrySize * static_cast<uint32_t>(model) + kStreamingLoadState,
                          loadState);
}

}  // namespace qv::test
