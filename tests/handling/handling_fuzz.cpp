// Handling commands from hostile bytes over a small simulated world with a few
// vehicles, with ticks where the input asks and one at its end: whatever arrives, every float field a
// vehicle's handling block and its physical values hold stays finite, the
// conversion is only ever given finite floats, and no block is handed back
// twice or without having been given.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/game_routines.h"
#include "world/handling/handling_fields.h"
#include "world/handling/handling_manager.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/fuzz_oracle.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;
using qv::test::FakeGameRoutine;

constexpr uint32_t kStock = 0xC2B9DC;
constexpr int kVehicles = 6;
constexpr uint32_t kBlockSize = kHandlingBlockBytes;
constexpr uint16_t kIds[kVehicles] = {0, 1, 7, 400, 1999, 250};
// Ticks an input may ask for besides the one at its end. Uncapped, an input of
// many short messages asked for up to eight after each, and the ticks (a walk
// of every vehicle) were most of its time; a tick finds nothing new after the
// first few since no message arrived in between.
constexpr int kTicksAsked = 8;
// Messages an input may send; the rest of it is not read. A model override
// or its removal converts every vehicle of the model again and runs a pass
// over every entry and slot, and the inputs a long run favoured toggled
// models thirty times and more (up to 0.3 ms an input, most of the run's
// time), while the world's states (six vehicles, a few models) are reached
// in far fewer messages.
constexpr int kMessagesSent = 32;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every float field of a handling block, from one copy of the block.
QV_FUZZ_ORACLE bool BlockFinite(const qv::test::SimMemory& mem, uint32_t block) {
  uint8_t bytes[kBlockSize];
  mem.PeekInto(block, bytes, kBlockSize);
  for (int i = 0; i < kHandlingFieldCount; ++i) {
    if (kHandlingFields[i].type != HandlingType::kF32) continue;
    float f = 0;
    std::memcpy(&f, bytes + kHandlingFields[i].offset, sizeof(f));
    if (!std::isfinite(f)) return false;
  }
  return true;
}
// Fakes run inside the code's own fault guard, which would swallow a trap:
// they note a violation, checked after each step.
bool g_violation = false;
void Note(bool ok) {
  if (!ok) g_violation = true;
}

struct World;
World* g_world = nullptr;

struct World {
  qv::test::SimWorld sim;
  uint32_t vehicles[2000] = {};
  FakeGameRoutine<std::remove_cvref_t<decltype(routines::kConvertHandlingToGameUnits)>> convert{
      routines::kConvertHandlingToGameUnits};
  FakeGameRoutine<routines::SuspensionSetup> automobile{routines::kAutomobileSuspension};
  static uint32_t Get(uint16_t id) { return id < 2000 ? g_world->vehicles[id] : 0; }
  // The pool's slots as they stand: the world's vehicles never change.
  static uint32_t Snap(uint32_t* out) {
    std::memcpy(out, g_world->vehicles, sizeof g_world->vehicles);
    return kVehicles;
  }
  static uint32_t NoPed(uint16_t) { return 0; }
  static bool Allow() { return true; }
  SampLink link{&Get, &Snap, &NoPed};
  HandlingDeps deps{&link, &Allow};
  HandlingManager manager{deps};

  World() {
    g_world = this;
    // Blocks handed back are given out again: the world lives for the whole
    // run, and an arena used up would refuse every override after a while.
    sim.RecycleBlocks();
    auto& mem = sim.Memory();
    mem.Map(0xC2B000, 0xD000);
    for (uint32_t i = 0; i < 210; ++i) {
      mem.Object(kStock + i * 224, 224).U32(0, i).F32(0x04, 1500.f).F32(0x0C, 4000.f).U8(0x20, 75)
          .F32(0x28, 0.8f).U8(0x74, 'R').U8(0x76, 5).F32(0x7C, 0.002f).F32(0x80, 10.f).F32(0x84, 160.f)
          .F32(0x88, 0.9f).F32(0x94, 0.003f).F32(0xC8, 0.6f);
    }
    convert.Does([this](uint32_t, uint32_t block) {
      Note(BlockFinite(sim.Memory(), block));
      // A stand-in for the game's scaling: finite in, finite out.
      const float accel = sim.Memory().PeekValue<float>(block + 0x7C);
      sim.Memory().PokeValue<float>(block + 0x7C, accel * 0.0002f);
    });
    for (int i = 0; i < kVehicles; ++i) {
      const uint16_t model = static_cast<uint16_t>(400 + i * 37);
      const uint32_t v = sim.AddVehicle(i, 0.f, 0.f, 0.f, 0.f, model);
      mem.PokeValue<uint32_t>(v + 0x384, kStock + (model - 400u) * 224);
      vehicles[kIds[i]] = v;
    }
  }
  QV_FUZZ_ORACLE void CheckVehicles() {
    Check(!g_violation);
    Check(sim.BadBlockFrees() == 0);
    auto& mem = sim.Memory();
    for (const uint16_t id : kIds) {
      const uint32_t v = vehicles[id];
      // Only the words checked are copied (a copy of the whole head per
      // vehicle cost more than the input it checks), the floats in one run.
      const uint32_t block = mem.PeekValue<uint32_t>(v + 0x384);
      Check(BlockFinite(mem, block));
      float run[(0xAC - 0x8C) / 4 + 1];
      mem.PeekInto(v + 0x8C, run, sizeof run);
      for (uint32_t off : {0x8Cu, 0x90u, 0xA0u, 0xA4u, 0xA8u, 0xACu}) Check(std::isfinite(run[(off - 0x8C) / 4]));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  World& w = *world;
  w.manager.Init();
  size_t at = 0;
  int ticksLeft = kTicksAsked;
  for (int sent = 0; sent < kMessagesSent && at + 2 <= size; ++sent) {
    // Ticks only when the byte's top bit asks: ticks after every message
    // would cost most of each input.
    const int asked = (data[at] & 0x80) != 0 ? 1 + data[at] % 8 : 0;
    const int ticks = std::min(asked, ticksLeft);
    ticksLeft -= ticks;
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    RakNet::BitStream bs(data + at, static_cast<uint32_t>(len), false);
    at += len;
    w.manager.OnHandlingRpc(bs);
    for (int i = 0; i < ticks; ++i) w.manager.Tick();
  }
  w.manager.Tick();
  w.CheckVehicles();
  w.manager.RestoreAll();
  w.CheckVehicles();
  w.convert.ForgetCalls();
  w.automobile.ForgetCalls();
  return 0;
}
