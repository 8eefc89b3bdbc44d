/*
 * Simulates what the handling overrides touch in the game, so that tests can send real command
 * bytes and read the result from memory. WriteHandling builds a command; HandlingWorld holds the
 * stock blocks, the vehicles and the table from ids to vehicles. The code under test reaches that
 * table through plain function pointers, which find the world through Current(), so just one world
 * may be alive at a time. The fake conversion works on the block it is given and can be told to
 * throw, to write past the block or to spoil a field. Set those switches before sending the
 * command they should affect.
 */
#pragma once
// A simulated world for the handling overrides: the game's stock handling
// array, vehicles pointing into it, a fake of the game's unit conversion (the
// inverse of our file-unit step, with a scriptable overrun or fault) and a
// fake SA:MP vehicle pool.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "game/game_routines.h"
#include "world/handling/handling_manager.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/log_capture.h"
#include "support/sim_world.h"

namespace qv::test {

namespace handling_sim {
inline constexpr uint32_t kManager = 0xC2B9C8;
inline constexpr uint32_t kStock = 0xC2B9DC;
inline constexpr uint32_t kBlock = 224;
// Offsets inside a vehicle, not inside a handling block: the handling pointer, the flags word, the
// physical values copied from the block, and the vehicle class.
inline constexpr uint32_t kHandlingPtr = 0x384, kFlagsWord = 0x38C, kMass = 0x8C, kTurnMass = 0x90,
                          kBuoyancy = 0xA0, kCom = 0xA4, kClass = 0x590;
// There is no range check; the world fills blocks 0 to 209 only.
inline uint32_t StockBlock(uint32_t index) { return kStock + index * kBlock; }
}  // namespace handling_sim

// The command carries floats as their 32 raw bits, so tests use this both to build values and to
// compare them exactly, NaN included.
inline uint32_t Bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

struct FieldValue {
  uint8_t field;
  uint32_t value;
};

inline void WriteHandling(RakNet::BitStream& bs, uint8_t op, uint16_t target, uint8_t flags,
                          const std::vector<FieldValue>& fields) {
  bs.Write(op);
  bs.Write(target);
  // Just ops 0 and 2 carry a flags byte, a count and the pairs. For other ops the message ends
  // after the target, and fields passed in are ignored.
  if (op != 0 && op != 2) return;
  bs.Write(flags);
  bs.Write(static_cast<uint8_t>(fields.size()));
  for (const FieldValue& f : fields) {
    bs.Write(f.field);
    bs.Write(f.value);
  }
}

class HandlingWorld {
 public:
  HandlingWorld() {
    using namespace handling_sim;
    Current() = this;
    auto& mem = world_.Memory();
    // The mapping runs to 0xC38000, past the end of the 210 blocks of 224 bytes at 0xC3719C.
    mem.Map(0xC2B000, 0xD000);
    for (uint32_t i = 0; i < 210; ++i) WriteStock(i);
    convert_.Does([this](uint32_t manager, uint32_t block) {
      EXPECT_EQ(manager, kManager);
      // Thrown before anything is written, so a fault leaves the block as it was handed over.
      if (convertThrows_) throw std::runtime_error("conversion fault");
      ForwardConvert(block);
      auto& m = world_.Memory();
      // Writes overrun_ bytes right behind the block, as a conversion that runs too far would.
      for (uint32_t i = 0; i < overrun_; ++i) m.PokeValue<uint8_t>(block + kBlock + i, 0xAA);
    });
    vehicles_.assign(2000, 0);
  }
  ~HandlingWorld() { Current() = nullptr; }

  // A static local behind a function, because the callbacks in SampLink take no context pointer.
  static HandlingWorld*& Current() {
    static HandlingWorld* current = nullptr;
    return current;
  }

  // Stock block `index` in game units, as the game holds it after loading.
  void WriteStock(uint32_t index) {
    // Values are in game units: with the drive byte 'R', 10 in the file becomes 10 * 0.0004 / 2 =
    // 0.002 at 0x7C, and 0.5 at 0xC8 becomes 0.5 * 2000 / 1500.
    auto b = world_.Memory().Object(handling_sim::StockBlock(index), handling_sim::kBlock);
    b.U32(0x00, index).F32(0x04, 1500.f).F32(0x0C, 4000.f).F32(0x10, 2.f).F32(0x14, 0.f).F32(0x18, 0.f)
        .F32(0x1C, -0.1f).U8(0x20, 75).F32(0x24, 5.f).F32(0x28, 0.8f).U8(0x74, 'R').U8(0x75, 'P').U8(0x76, 5)
        .F32(0x7C, 10.f * 0.0004f / 2.f).F32(0x80, 10.f).F32(0x84, 160.f).F32(0x88, 160.f * 0.00555556f)
        .F32(0x8C, -0.2f).F32(0x94, 8.f * 0.0004f).F32(0x98, 0.5f).F32(0xA0, 35.f).F32(0xA4, 0.8f).F32(0xA8, 0.5f)
        .F32(0xAC, 1.2f).F32(0xB0, 0.1f).F32(0xB8, 0.3f).F32(0xBC, -0.15f).F32(0xC0, 0.5f).F32(0xC4, 0.3f)
        .F32(0xC8, 0.5f * 2000.f / 1500.f).F32(0xD4, 0.26f);
  }

  // The game's conversion to game units, the inverse of HandlingToFileUnits.
  void ForwardConvert(uint32_t block) {
    auto& m = world_.Memory();
    auto f = [&](uint32_t off) { return m.PeekValue<float>(block + off); };
    auto set = [&](uint32_t off, float v) { m.PokeValue<float>(block + off, v); };
    const bool four = m.PeekValue<uint8_t>(block + 0x74) == '4';
    set(0x7C, f(0x7C) * 0.0004f / (four ? 4.f : 2.f));
    set(0x94, f(0x94) * 0.0004f);
    // The mass is a divisor here, so a block without a positive mass keeps its value at 0xC8.
    if (f(0x04) > 0) set(0xC8, f(0xC8) * 2000.f / f(0x04));
    const bool boost = m.PeekValue<uint32_t>(block) != 0x29 && (m.PeekValue<uint32_t>(block + 0xD0) & 0x1000000);
    set(0x88, f(0x84) * 0.00555556f / (boost ? 1.2f : 1.f));
    // Comes last, after 0x88 was derived from 0x84, so only the maximum velocity is spoiled and
    // validation has exactly one field to name.
    if (breakMaxVelocity_) set(0x84, std::nanf(""));
  }

  // Each call makes a new vehicle object. Reusing an id only moves the table entry: the earlier
  // vehicle stays in memory with its handling pointer, which the tests on lost and moved ids rely
  // on. Model 411 starts on stock block 11.
  uint32_t AddVehicle(uint16_t id, uint16_t model, uint32_t vehicleClass = 0) {
    const uint32_t v = world_.AddVehicle(nextVehicle_++, 0.f, 0.f, 0.f, 0.f, model);
    world_.Memory().PokeValue<uint32_t>(v + handling_sim::kHandlingPtr, handling_sim::StockBlock((model - 400u) % 210));
    world_.Memory().PokeValue<uint32_t>(v + handling_sim::kClass, vehicleClass);
    vehicles_[id] = v;
    return v;
  }
  uint32_t HandlingOf(uint32_t vehicle) { return world_.Memory().PeekValue<uint32_t>(vehicle + handling_sim::kHandlingPtr); }
  float BlockF(uint32_t block, uint32_t off) { return world_.Memory().PeekValue<float>(block + off); }

  static uint32_t GetVehicle(uint16_t id) { return id < 2000 ? Current()->vehicles_[id] : 0; }
  // Copies all 2000 slots, empty ones as 0, and returns how many are filled.
  static uint32_t Snapshot(uint32_t* out) {
    uint32_t n = 0;
    for (int i = 0; i < 2000; ++i) n += (out[i] = Current()->vehicles_[i]) != 0;
    return n;
  }
  static uint32_t NoPed(uint16_t) { return 0; }
  static bool AllowSuspension() { return Current()->allowSuspension_; }

  SimWorld world_;
  LogCapture log_;
  std::vector<uint32_t> vehicles_;
  int nextVehicle_ = 0;
  uint32_t overrun_ = 0;
  bool convertThrows_ = false;
  bool breakMaxVelocity_ = false;
  bool allowSuspension_ = false;
  // link_ must stay declared before deps_, which stores its address, and both before any manager
  // built from deps_.
  qv::gta::SampLink link_{&GetVehicle, &Snapshot, &NoPed};
  qv::gta::HandlingDeps deps_{&link_, &AllowSuspension};
  FakeGameRoutine<std::remove_cvref_t<decltype(qv::gta::routines::kConvertHandlingToGameUnits)>> convert_{
      qv::gta::routines::kConvertHandlingToGameUnits};
};

}  // namespace qv::test
