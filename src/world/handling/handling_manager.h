#pragma once
// Server overrides of SA:MP vehicles' handling, per vehicle id and per model.
// Each overridden vehicle gets a private copy of its model's stock handling
// block, rebuilt in file units with the overridden fields, converted by the
// game's own routine in a guarded scratch region and checked before the
// vehicle is pointed at it. Game thread only.
#include <cstdint>
#include <map>

#include "world/handling/handling_block.h"
#include "world/handling/handling_convert.h"
#include "world/samp_link/samp_link.h"

namespace RakNet {
class BitStream;
}

namespace qv::gta {

inline constexpr size_t kMaxVehicleOverrides = 1000;
inline constexpr size_t kMaxModelOverrides = 212;
inline constexpr uint16_t kFirstHandlingModel = 400;
inline constexpr uint16_t kLastHandlingModel = 611;
inline constexpr uint8_t kHandlingFlagSuspensionSetup = 1u << 0;
// The re-sync pass runs on every this-many-th frame.
inline constexpr uint32_t kHandlingPassEvery = 8;

struct HandlingOverride {
  uint64_t mask = 0;  // bit i: field i present
  uint32_t value[kHandlingFieldCount] = {};
  uint8_t flags = 0;

  bool Empty() const { return mask == 0; }
  bool Has(int id) const { return (mask >> id) & 1u; }
  // Present fields of `other` replace ours; the others stay.
  void Merge(const HandlingOverride& other);
};

struct HandlingVehicleEntry {
  HandlingOverride own;
  uint32_t privateBlock = 0;  // game address of our 224-byte block
  uint32_t stock = 0;         // the stock block in the game's array
  uint32_t applied = 0;       // the vehicle the private block was last applied to
  // The last vehicle handed the private block, kept until it is seen to have
  // left it: the pass may lose sight of a vehicle that still uses the block.
  uint32_t handedTo = 0;
  uint16_t model = 0;         // model of the stock block
  uint8_t flags = 0;
  uint8_t inherited = 0;      // made by the pass from a model override
  // The last block the range check refused for `refusedFor`, before the
  // game's conversion: the same bytes are refused again without converting.
  uint32_t refusedFor = 0;
  HandlingBlock refused;
};

struct HandlingDeps {
  const SampLink* samp;
  bool (*allowSuspension)();  // the setting handling_allow_suspension, read on first need
};
const HandlingDeps& ProductionHandlingDeps();

class HandlingManager {
 public:
  static HandlingManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit HandlingManager(const HandlingDeps& deps = ProductionHandlingDeps()) : deps_(deps) {}
  HandlingManager(const HandlingManager&) = delete;
  HandlingManager& operator=(const HandlingManager&) = delete;

  void Init();
  // MiscCmd Handling, the stream on its first field (the op).
  void OnHandlingRpc(RakNet::BitStream& bs);
  // The per-frame step: the re-sync pass on every 8th frame while overrides exist.
  void Tick();
  // Shutdown: every applied vehicle back on its stock block, maps emptied.
  void RestoreAll();

  bool ApplyToVehicle(uint16_t id, HandlingVehicleEntry& entry, uint32_t vehicle);

  const std::map<uint16_t, HandlingVehicleEntry>& Vehicles() const { return vehicles_; }
  const std::map<uint16_t, HandlingOverride>& Models() const { return models_; }
  uint32_t AppliedCount() const { return appliedCount_; }
  const HandlingConverter& Converter() const { return converter_; }

 private:
  void RunPass();
  // Puts the stock block back when this entry's private block is still in use;
  // afterwards handedTo is 0 unless a vehicle may still use the block.
  void RestoreStock(HandlingVehicleEntry& entry);
  void Erase(std::map<uint16_t, HandlingVehicleEntry>::iterator it);
  bool Validate(const HandlingBlock& block, const char* stage);
  bool AllowSuspension();
  void SelfTest(const HandlingBlock& stock);
  void LogUntouchedDamage(uint16_t id, uint16_t model, const HandlingOverride& ovr, const HandlingBlock& stock,
                          const HandlingBlock& fresh);

  const HandlingDeps& deps_;
  std::map<uint16_t, HandlingVehicleEntry> vehicles_;
  std::map<uint16_t, HandlingOverride> models_;
  // The pass's copy of the vehicle slots, kept so a pass allocates nothing.
  uint32_t snapshot_[kSampVehicleSlots] = {};
  HandlingConverter converter_;
  bool ready_ = false;
  uint32_t frame_ = 0;
  uint32_t appliedCount_ = 0;
  bool selfTestDone_ = false;
  uint32_t suspensionIgnoreLines_ = 0;
  int allowSuspension_ = -1;  // -1 until read
  bool capWarned_ = false;
  const char* lastInvalidField_ = nullptr;
  const char* lastInvalidStage_ = nullptr;
};

// Points a vehicle at a handling block: the pointer, the handling flags and
// the physical values copied from it. False when it faulted.
bool SetVehicleHandling(uint32_t vehicle, uint32_t block);

// The frame-stage, start-up and shutdown rows.
void HandlingManagerInit();
void HandlingManagerTick();
void HandlingManagerShutdown();

}  // namespace qv::gta
