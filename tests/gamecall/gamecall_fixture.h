#pragma once
// A simulated world with the game routines the actor layer calls most bound
// to recording fakes: script handles, the task allocator (handing out pool
// slots in order), SetTask, and the script interpreter (decoding each command
// it is given from the script block).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "game/game_access.h"
#include "game/game_routines.h"
#include "game/script_command.h"
#include "game/task_pool.h"
#include "support/log_capture.h"
#include "platform/game_memory.h"
#include "support/fake_game_calls.h"
#include "support/sim_world.h"

namespace qv::test {

// The recording fake of a routine constant: FakeOf<kGetPedRef> fake{kGetPedRef};
template <const auto& R>
using FakeOf = FakeGameRoutine<std::remove_cvref_t<decltype(R)>>;

struct ScriptArg {
  uint8_t type;
  int32_t value;
  friend bool operator==(const ScriptArg&, const ScriptArg&) = default;
};
struct ScriptCall {
  uint16_t opcode = 0;
  std::vector<ScriptArg> args;
};

inline int32_t F(float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// The handle the fake gives a ped or vehicle: its low 16 bits (0 for 0).
inline int32_t HandleOf(uint32_t object) { return static_cast<int32_t>(object & 0xFFFF) + (object ? 1 : 0); }

class GameCallTest : public ::testing::Test {
 protected:
  GameCallTest() {
    // The run-wide counters start afresh for each test.
    auto& counters = qv::gta::TaskCounters::Instance();
    counters.outOfPool.Reset();
    counters.invalidSlots.Reset();
    counters.canaryOverwrites.Reset();
    pedRef_.Does([](uint32_t ped) { return HandleOf(ped); });
    vehRef_.Does([](uint32_t v) { return HandleOf(v); });
    taskNew_.Does([this](uint32_t) { return nextTask_ < SimWorld::kTaskPoolSlots ? world_.PoolTask(nextTask_++) : 0u; });
    interpret_.Does([this](uint32_t block) -> uint8_t {
      const uint16_t op = world_.Memory().PeekValue<uint16_t>(block + qv::gta::kScriptRecordSize);
      if (scriptFails_ || failingOps_.count(op)) throw std::runtime_error("interpreter fault");
      Decode(block);
      return 0;
    });
  }

  // Reads the command the interpreter is asked to run, as the game would.
  void Decode(uint32_t block) {
    auto& mem = world_.Memory();
    const uint32_t code = block + qv::gta::kScriptRecordSize;
    EXPECT_EQ(mem.PeekValue<uint32_t>(block + 0x10), code);
    EXPECT_EQ(mem.PeekValue<uint32_t>(block + 0x14), code);
    ScriptCall call;
    call.opcode = mem.PeekValue<uint16_t>(code);
    uint32_t at = code + 2;
    while (mem.PeekValue<uint8_t>(at) != 0 && at < code + 64) {
      call.args.push_back({mem.PeekValue<uint8_t>(at), mem.PeekValue<int32_t>(at + 1)});
      at += 5;
    }
    scripts_.push_back(call);
  }

  SimWorld world_;
  LogCapture log_;
  FakeOf<qv::gta::routines::kGetPedRef> pedRef_{qv::gta::routines::kGetPedRef};
  FakeOf<qv::gta::routines::kGetVehicleRef> vehRef_{qv::gta::routines::kGetVehicleRef};
  FakeOf<qv::gta::routines::kTaskNew> taskNew_{qv::gta::routines::kTaskNew};
  FakeOf<qv::gta::routines::kSetTask> setTask_{qv::gta::routines::kSetTask};
  FakeOf<qv::gta::routines::kScriptInit> scriptInit_{qv::gta::routines::kScriptInit};
  FakeOf<qv::gta::routines::kScriptProcessOneCommand> interpret_{
      qv::gta::routines::kScriptProcessOneCommand};
  int nextTask_ = 0;
  bool scriptFails_ = false;
  std::set<uint16_t> failingOps_;
  std::vector<ScriptCall> scripts_;
};

}  // namespace qv::test
