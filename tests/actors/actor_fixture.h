/*
 * Runs actor manager tests against a simulated game by swapping the manager's links, rows and game
 * routines for recording fakes. A test sets up records, peds and vehicles through the helpers,
 * then steps the manager with Frame, which sets the fake clock and runs one game step. What the
 * manager does comes back through the recorded vectors or through reads of simulated memory. The
 * manager, actor table, ped list and route slots are shared by the whole process, so the
 * constructor resets them and the destructor puts the saved links and rows back.
 */
#pragma once
// A simulated world for the actor manager: SimWorld's peds and vehicles, an
// injected clock, SA:MP's pools as two maps, the sender and the observer's
// withhold flag recorded, the vehicle and combat rows recording their calls,
// and the game routines the actor code calls most bound to recording fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_table.h"
#include "world/actors/drive_path_slot.h"
#include "world/actors/plugin_ped_list.h"
#include "game/game_routines.h"
#include "wire/bitstream.h"
#include "platform/os_env.h"
#include "support/fake_game_calls.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"
#include "support/sim_world.h"

namespace qv::test {

// Takes the routine constant itself and strips const and reference from its type, so a fake's
// signature follows the constant it is bound to.
template <const auto& R>
using ActorFake = FakeGameRoutine<std::remove_cvref_t<decltype(R)>>;

// A message built field by field, in wire order.
struct Msg {
  RakNet::BitStream bs;
  // The comma drops Write's result and yields the message, which lets fields be chained:
  // u16(7).u8(1) writes 7 first, then 1.
  Msg& u8(uint8_t v) { return bs.Write(v), *this; }
  Msg& u16(uint16_t v) { return bs.Write(v), *this; }
  Msg& u32(uint32_t v) { return bs.Write(v), *this; }
  Msg& f32(float v) { return bs.Write(v), *this; }
  Msg& bit(bool v) { return bs.Write(v), *this; }
  Msg& xyz(float x, float y, float z) { return f32(x).f32(y).f32(z); }
};

struct SentRpc {
  int id;
  int command;  // the send command set around the call
  std::vector<uint8_t> bytes;
};

// The link and row lambdas capture nothing and reach the running test through current_, so only
// one fixture may be alive at a time.
class ActorTest : public ::testing::Test {
 protected:
  using Mgr = qv::gta::ActorManager;

  ActorTest() : osBinding_(os_) {
    current_ = this;
    savedLinks_ = qv::gta::Links();
    savedRows_ = qv::gta::Rows();
    qv::gta::ActorLinks& l = qv::gta::Links();
    // Lookups that find nothing are recorded too, and an unknown id yields 0.
    l.actorPed = [](uint16_t id, bool verbose) {
      current_->lookups.push_back({id, verbose});
      auto it = current_->actorPeds.find(id);
      return it == current_->actorPeds.end() ? 0u : it->second;
    };
    l.vehiclePtr = [](uint16_t id) {
      auto it = current_->vehicles.find(id);
      return it == current_->vehicles.end() ? 0u : it->second;
    };
    l.sendRpc = [](int id, RakNet::BitStream* bs) {
      const uint8_t* d = bs->GetData();
      // The bytes are copied because the stream belongs to the sender, and the command is the one
      // in force at this moment, not at the end of the test.
      current_->sent.push_back({id, current_->sendCommand, std::vector<uint8_t>(d, d + bs->GetNumberOfBytesUsed())});
      return true;
    };
    l.setSendCommand = [](int c) { current_->sendCommand = c; };
    l.suppressCurrent = [] { ++current_->suppressed; };
    l.checkDetour = [] { current_->calls.push_back("CheckDetour"); };
    l.nearbyPathTick = [] { current_->calls.push_back("NearbyPathReport"); };
    l.readDebugSetting = [] { return current_->debug; };
    l.log = &log;
    qv::gta::ActorRows& r = qv::gta::Rows();
    // The defaults go in first; assigning them after the overrides below would wipe those out.
    r = qv::gta::DefaultActorRows();
    r.applyActorState = [](qv::gta::ActorState& a) { current_->Note("ApplyActorState", a); };
    r.ejectPedFromVehicleClean = [](qv::gta::ActorState& a, uint32_t v) {
      current_->Note("Eject", a);
      current_->ejectVehicle = v;
    };
    qv::gta::PluginPedList& list = qv::gta::PluginPedList::Instance();
    while (list.Count() > 0) list.Remove(list.At(0));
    for (int i = 0; i < qv::gta::kDrivePathSlotCount; ++i) qv::gta::DrivePathSlots()[i] = qv::gta::DrivePathSlot();
    Mgr& m = Mgr::Instance();
    m.Init();
    // Tests count frames from here, for example to the fifteenth, so the counter has to start at
    // zero.
    m.actorFrameCounter = 0;
    m.lastFrameTick = 0;
    ResetDropped();
    m.ForgetDebugSetting();
    // Cleared after Init, so that a test counts only lines from its own steps.
    log.lines.clear();
    pedRef_.Returns(0);  // walks fall through to the hand-built tasks, recorded below
    // Returns the task address it was given, as the caller expects of a constructor. Both walk
    // constructors record into the same list, so Walks() does not tell which of them was used.
    goTo_.Does([this](uint32_t task, int32_t move, const gta::GameVector& at, float, float, int32_t, int32_t) {
      walks_.push_back({move, at});
      return task;
    });
    nodeRoute_.Does([this](uint32_t task, int32_t move, const gta::GameVector& at, float, float, float, int32_t, int32_t,
                           int32_t) {
      walks_.push_back({move, at});
      return task;
    });
    // Each allocation takes the next pool slot and none is reused; once all kTaskPoolSlots are
    // handed out, the result is 0.
    taskNew_.Does([this](uint32_t) { return nextTask_ < SimWorld::kTaskPoolSlots ? world.PoolTask(nextTask_++) : 0u; });
  }
  // Shutdown runs while the fakes are still linked, and current_ is cleared last because those
  // lambdas dereference it.
  ~ActorTest() override {
    Mgr::Instance().Shutdown();
    qv::gta::Links() = savedLinks_;
    qv::gta::Rows() = savedRows_;
    Mgr::Instance().ForgetDebugSetting();
    current_ = nullptr;
  }

  Mgr& M() { return Mgr::Instance(); }
  // The dropped-order counters start afresh (their log is rate-limited).
  void ResetDropped() {
    std::memset(M().droppedNames, 0, sizeof M().droppedNames);
    std::memset(M().droppedCounts, 0, sizeof M().droppedCounts);
  }
  // Indexes the table directly and creates nothing, unlike Actor().
  qv::gta::ActorState& A(uint16_t id) { return qv::gta::GetActorTable()[id]; }
  void Note(const std::string& what, const qv::gta::ActorState& a) { calls.push_back(what + ":" + std::to_string(a.id)); }

  // An in-use actor with a ped in pool slot `slot` (or none for -1) at (x, y, z).
  qv::gta::ActorState& Actor(uint16_t id, int slot = -1, float x = 0.f, float y = 0.f, float z = 0.f) {
    // The ped is bound straight to the record and not entered in actorPeds, so a test that wants a
    // lookup to find it must add it there.
    qv::gta::ActorState& a = qv::gta::GetOrCreateActor(id);
    if (slot >= 0) {
      a.ped = world.AddPed(slot, x, y, z).address;
      world.Memory().PokeValue<float>(a.ped + sim_game::kPedHealth, 100.f);
    }
    return a;
  }
  uint32_t Vehicle(uint16_t id, int index, float x, float y, float z, float heading = 0.f) {
    const uint32_t v = world.AddVehicle(index, x, y, z, heading);
    world.Memory().PokeValue<float>(v + sim_game::kVehicleHealth, 1000.f);
    // Makes the id resolvable through the vehiclePtr link; index is only the place in the
    // simulated world.
    vehicles[id] = v;
    return v;
  }
  void Tick(uint32_t t) { os_.tick = t; }
  uint32_t Now() const { return os_.tick.load(); }
  // One frame step at tick t.
  void Frame(uint32_t t) {
    // The clock must move before the step, which works out its elapsed time from it: Frame(1300)
    // then Frame(1320) gives 0.02 s.
    Tick(t);
    M().OnGameProcess();
  }

  template <class T>
  T Peek(uint32_t addr) {
    return world.Memory().PeekValue<T>(addr);
  }
  gta::GameVector PosOf(uint32_t entity) {
    const uint32_t m = Peek<uint32_t>(entity + sim_game::kMatrix);
    // An entity without a matrix keeps its position in its placement field, so a null pointer
    // selects that instead.
    return Peek<gta::GameVector>(m ? m + sim_game::kMatrixPos : entity + sim_game::kPlacement);
  }
  gta::GameVector SpeedOf(uint32_t entity) { return Peek<gta::GameVector>(entity + sim_game::kMoveSpeed); }

  // Walks ordered through the hand-built tasks: (mapped move, target).
  struct Walk {
    int32_t move;
    gta::GameVector target;
  };
  const std::vector<Walk>& Walks() const { return walks_; }

  SimWorld world;
  RecordingSink log;
  std::map<uint16_t, uint32_t> actorPeds, vehicles;
  std::vector<std::pair<uint16_t, bool>> lookups;
  std::vector<SentRpc> sent;
  std::vector<std::string> calls;
  // Stays -1 until a command is set, so a SentRpc with command -1 was sent without one.
  int sendCommand = -1;
  int suppressed = 0;
  bool debug = false;
  uint32_t ejectVehicle = 0;

  // These are bound before the constructor's body runs, so Init already sees them.
  ActorFake<gta::routines::kFlushTasks> flush_{gta::routines::kFlushTasks};
  ActorFake<gta::routines::kFlushTasksImmediately> flushNow_{gta::routines::kFlushTasksImmediately};
  ActorFake<gta::routines::kPedRestartLocomotion> restart_{gta::routines::kPedRestartLocomotion};
  ActorFake<gta::routines::kGetPedRef> pedRef_{gta::routines::kGetPedRef};
  ActorFake<gta::routines::kTaskNew> taskNew_{gta::routines::kTaskNew};
  ActorFake<gta::routines::kGoToPointCtor> goTo_{gta::routines::kGoToPointCtor};
  ActorFake<gta::routines::kFollowNodeRouteCtor> nodeRoute_{gta::routines::kFollowNodeRouteCtor};
  ActorFake<gta::routines::kFindGroundZ> ground_{gta::routines::kFindGroundZ};
  ActorFake<gta::routines::kFindPlayerPed> playerPed_{gta::routines::kFindPlayerPed};

 private:
  // Must stay above osBinding_, which is built from it and has to be destroyed first.
  FakeOs os_;
  platform::ScopedOsBinding osBinding_;
  qv::gta::ActorLinks savedLinks_{};
  qv::gta::ActorRows savedRows_{};
  int nextTask_ = 0;
  std::vector<Walk> walks_;
  static inline ActorTest* current_ = nullptr;
};

inline gta::GameVector Vec3(const float* v) { return {v[0], v[1], v[2]}; }
inline float Nan() { return std::numeric_limits<float>::quiet_NaN(); }
inline float Inf() { return std::numeric_limits<float>::infinity(); }

}  // namespace qv::test
