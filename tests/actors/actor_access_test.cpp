// What one actor frame step costs in game accesses: every game object it
// touches is read with one guarded block copy, not a guard per field.
#include <gtest/gtest.h>

#include <string>

#include "core/log/line_sink.h"
#include "game/game_types.h"
#include "platform/guard_count.h"
#include "platform/object_copy.h"
#include "platform/os_env.h"
#include "support/fake_os.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_table.h"
#include "world/actors/civ_ped_hook.h"

namespace qv::test {
namespace {

using qv::gta::ActorAuthority;
using qv::gta::ActorManager;
using qv::gta::ActorState;
using qv::gta::ActorType;
using qv::gta::GameVector;

constexpr uint32_t kPedVtable = 0x86D168;
constexpr uint32_t kArena = 0x02000000;
constexpr uint16_t kWalkers = 30;  // SELF walkers, REMOTE followers and patrols, a third each
constexpr uint16_t kDrivers = 8;   // held drivers, each with its vehicle

// FlatMemory that also counts its reads: a batch is one.
class ReadCountingMemory : public FlatMemory {
 public:
  bool Read(uint32_t addr, void* out, size_t n) override {
    ++reads_;
    return FlatMemory::Read(addr, out, n);
  }
  bool ReadAll(qv::platform::ReadPiece* pieces, size_t count) override {
    ++reads_;
    return FlatMemory::ReadAll(pieces, count);
  }
  uint64_t Reads() const { return reads_; }
  void ResetReads() { reads_ = 0; }

 private:
  uint64_t reads_ = 0;
};

class QuietSink : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view) override {}
};

class ActorAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.AddRange(kArena, 0x100000);
    mem_.AddRange(qv::gta::kCivPedUpdateSlot & ~0xFFFu, 0x1000);
    mem_.Put(qv::gta::kCivPedUpdateSlot, qv::gta::kCivPedGameUpdate);
    saved_ = qv::gta::Links();
    qv::gta::ActorLinks& l = qv::gta::Links();
    l.actorPed = [](uint16_t, bool) { return 0u; };
    l.vehiclePtr = [](uint16_t id) { return id < kDrivers ? vehicles_[id] : 0u; };
    l.sendRpc = [](int, RakNet::BitStream*) { return true; };
    l.setSendCommand = [](int) {};
    l.suppressCurrent = [] {};
    l.checkDetour = [] {};
    l.nearbyPathTick = [] {};
    l.readDebugSetting = [] { return false; };
    l.log = &sink_;
    ActorManager::Instance().Init();
    for (uint16_t id = 0; id < kWalkers; ++id) {
      ActorState& a = qv::gta::GetOrCreateActor(id);
      const float x = 3.f * id;
      a.ped = Ped(x, 0.f);
      if (id % 3 == 1) {
        a.authority = ActorAuthority::kRemote;
        a.posSync = 1;
        a.syncTick = os_.tick.load();
        a.syncPos[0] = x + 0.5f;
        a.syncVelocity[0] = 0.05f;
      } else if (id % 3 == 2) {
        a.type = ActorType::kPatrolWalker;
        a.patrolActive = a.patrolWalking = 1;
        a.patrolCount = 2;
        a.patrolX[0] = x + 5.f;
        a.patrolX[1] = x - 5.f;
      }
    }
  }
  void TearDown() override {
    ActorManager::Instance().Shutdown();
    qv::gta::Links() = saved_;
    qv::gta::Rows() = savedRows_;
  }

  uint32_t Alloc(uint32_t n) {
    const uint32_t at = next_;
    next_ += (n + 15) & ~15u;
    return at;
  }
  uint32_t Vehicle(float x, float y) {
    const uint32_t v = Alloc(0xA00), matrix = Alloc(0x48);
    mem_.Put(v, uint32_t{0x871120});
    mem_.Put(v + 0x14, matrix);
    mem_.Put(matrix + 0x30, GameVector{x, y, 0});
    mem_.Put(v + 0x4C0, 1000.f);
    return v;
  }
  uint32_t Ped(float x, float y) {
    const uint32_t p = Alloc(0x7C4), matrix = Alloc(0x48), intelligence = Alloc(0x100);
    mem_.Put(p, kPedVtable);
    mem_.Put(p + 0x14, matrix);
    mem_.Put(matrix + 0x10, GameVector{1, 0, 0});
    mem_.Put(matrix + 0x20, GameVector{0, 0, 1});
    mem_.Put(matrix + 0x30, GameVector{x, y, 0});
    mem_.Put(p + 0x04, GameVector{x, y, 0});
    mem_.Put(p + 0x47C, intelligence);
    mem_.Put(p + 0x540, 100.f);
    mem_.Put(p + 0x534, uint32_t{4});
    return p;
  }

  ReadCountingMemory mem_;
  ScopedMemBinding binding_{mem_};
  FakeOs os_;
  qv::platform::ScopedOsBinding osBinding_{os_};
  QuietSink sink_;
  qv::gta::ActorLinks saved_;
  qv::gta::ActorRows savedRows_ = qv::gta::Rows();
  uint32_t next_ = kArena;
  static inline uint32_t vehicles_[kDrivers] = {};
};

#if !defined(_WIN32)
TEST_F(ActorAccess, AFrameStepGuardsEachObjectItTouchesOnce) {
  ActorManager& m = ActorManager::Instance();
  m.OnGameProcess();  // first frame: patrols take their walk orders
  for (int frame = 0; frame < 5; ++frame) {
    os_.tick = os_.tick.load() + 16;
    mem_.ResetCounts();
    const uint64_t guards0 = qv::platform::GuardsEntered();
    m.OnGameProcess();
    // Each guarded read is a guard in the shipped build, and so is each guarded block.
    const uint64_t guards = mem_.Accesses() + (qv::platform::GuardsEntered() - guards0);
    const uint64_t objects = 3u * kWalkers;  // a ped, its matrix, its intelligence
    EXPECT_LE(guards * 10, objects * 11) << "frame " << frame << ": " << guards << " guards for " << objects
                                         << " objects";
  }
}

// A frame that cannot read ahead (the thread already holds a copy, so the
// read-ahead is refused) still reads each ped, its matrix and its
// intelligence as one block each: the step opens its own copies of what it
// could not link. A task in the last primary slot makes the step read
// several of the intelligence's slots.
TEST_F(ActorAccess, WithoutTheReadAheadAStepStillGuardsEachObjectOnce) {
  ActorManager& m = ActorManager::Instance();
  m.OnGameProcess();
  for (uint16_t id = 0; id < kWalkers; ++id) {
    uint32_t intelligence = 0;
    mem_.Read(qv::gta::GetOrCreateActor(id).ped + 0x47C, &intelligence, 4);
    mem_.Put(intelligence + qv::gta::layout::kIntelligenceTaskManager + 12, Alloc(0x40));
  }
  const qv::platform::ObjectCopy outer(Alloc(0x40), 0x40);
  ASSERT_TRUE(outer.held());
  for (int frame = 0; frame < 3; ++frame) {
    os_.tick = os_.tick.load() + 16;
    mem_.ResetCounts();
    const uint64_t guards0 = qv::platform::GuardsEntered();
    m.OnGameProcess();
    const uint64_t guards = mem_.Accesses() + (qv::platform::GuardsEntered() - guards0);
    const uint64_t objects = 3u * kWalkers;
    EXPECT_LE(guards * 10, objects * 11) << "frame " << frame << ": " << guards << " guards for " << objects
                                         << " objects";
  }
}

// A held driver's step reads and writes its vehicle through one copy of the
// vehicle and one of its matrix: a few guards each, not one per field.
TEST_F(ActorAccess, AHeldDriversVehicleCostsAGuardPerObjectAndOneWriteBack) {
  ActorManager& m = ActorManager::Instance();
  const auto frameGuards = [&] {
    os_.tick = os_.tick.load() + 16;
    mem_.ResetCounts();
    const uint64_t guards0 = qv::platform::GuardsEntered();
    m.OnGameProcess();
    return mem_.Accesses() + (qv::platform::GuardsEntered() - guards0);
  };
  m.OnGameProcess();
  const uint64_t walkersOnly = frameGuards();
  for (uint16_t i = 0; i < kDrivers; ++i) {
    vehicles_[i] = Vehicle(10.f * i, 50.f);
    ActorState& a = qv::gta::GetOrCreateActor(static_cast<uint16_t>(100 + i));
    a.type = ActorType::kVehicleDriver;
    a.vehicleId = i;
    a.atRestRepeats = 1000000;  // keeps the held repeats going
  }
  m.OnGameProcess();
  for (int frame = 0; frame < 3; ++frame) {
    const uint64_t drivers = frameGuards() - walkersOnly;
    // Per driver: the vehicle's validity, its copy, its matrix's copy, the changes written back.
    EXPECT_LE(drivers, 4u * kDrivers) << "frame " << frame;
  }
  for (uint32_t& v : vehicles_) v = 0;
}
// The walkers' peds are read ahead a group at a time: the peds in one batch,
// their matrices and intelligences in a second. A game call in a step leaves
// the group's later blocks stale; the next step fetches a new, shorter group
// from itself on rather than each later step reading its blocks one by one.
TEST_F(ActorAccess, PedsComeInTwoBatchesAGroupAndAGameCallStartsAShorterOne) {
  ActorManager& m = ActorManager::Instance();
  const auto frameReads = [&] {
    os_.tick = os_.tick.load() + 16;
    mem_.ResetReads();
    m.OnGameProcess();
    return mem_.Reads();
  };
  m.OnGameProcess();
  // 30 walkers: groups of 8, 16 and the last 6.
  for (int frame = 0; frame < 3; ++frame) EXPECT_LE(frameReads(), 6u) << "frame " << frame;
  static uint16_t callingActor;
  callingActor = 4;
  qv::gta::Rows().updateExitVehicle = [](ActorState& r, uint32_t) {
    if (r.id == callingActor) qv::platform::NoteGameObjectsChanged();  // as a game call does
    return false;
  };
  // The call cuts the first group short: the first group's two batches, the
  // calling step's own reads after the call (four), and the next group from
  // actor 5 runs 4 long, then 8, then the last 13: three more groups.
  for (int frame = 0; frame < 2; ++frame) EXPECT_LE(frameReads(), 2u + 4 + 2 * 3) << "frame " << frame;
}
#endif

}  // namespace
}  // namespace qv::test
