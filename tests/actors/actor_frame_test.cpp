// The frame engine: binding, death, timing, report spacing, the walk check,
// stall repairs, patrols, the dropped-order log and the order of the rows.
#include <cmath>
#include <functional>
#include <map>

#include "actor_fixture.h"
#include "game/game_layout.h"
#include "world/actors/ped_prefetch.h"

namespace qv::test {
namespace {

using gta::ActorAuthority;
using gta::ActorFrame;
using gta::ActorState;
using gta::ActorType;

class FrameTest : public ActorTest {
 protected:
  FrameTest() {
    gta::ActorRows& r = gta::Rows();
    r.civPedHookInstall = [] { Self()->calls.push_back("CivPedHook"); };
    r.updateExitVehicle = [](ActorState& a, uint32_t) {
      Self()->Step("Exit", a);
      if (Self()->duringExit) Self()->duringExit(a);
      return Self()->exitActive;
    };
    r.updateEnterVehicle = [](ActorState& a, uint32_t) { return Self()->Step("Enter", a), false; };
    r.driverBlock = [](ActorState& a, ActorFrame& f) {
      Self()->Step("Driver", a);
      Self()->frames.push_back(f);
    };
    r.passengerBlock = [](ActorState& a, ActorFrame&) { Self()->Step("Passenger", a); };
    r.updateDriveBy = [](ActorState& a, ActorFrame&) { Self()->Step("DriveBy", a); };
    r.shootStep = [](ActorState& a, ActorFrame&) { Self()->Step("Shoot", a); };
    r.resolveTargetPed = [](ActorState&, const gta::ExclusionList& ex) {
      Self()->exclusions.assign(ex.peds, ex.peds + ex.count);
      return Self()->target;
    };
    self_ = this;
  }
  static FrameTest* Self() { return self_; }
  void Step(const char* what, const ActorState& a) { calls.push_back(std::string(what) + ":" + std::to_string(a.id)); }
  void MovePed(uint32_t ped, float x, float y, float z) {
    const uint32_t m = Peek<uint32_t>(ped + sim_game::kMatrix);
    world.Memory().PokeValue(m + sim_game::kMatrixPos, gta::GameVector{x, y, z});
  }
  // The manager started again on a clean world at t = 1000.
  void Restart() {
    M().Shutdown();
    M().Init();
    M().lastFrameTick = 0;
    world.Memory().ClearFaults();
    Tick(1000);
  }
  // A REMOTE actor on foot at (x, 0, 0) whose peer says it stands at (target, 0, 0).
  ActorState& Follower(uint16_t id, int slot, float x, float target) {
    ActorState& a = Actor(id, slot, x, 0.f, 0.f);
    a.authority = ActorAuthority::kRemote;
    a.posSync = 1;
    a.syncTick = Now();
    a.syncPos[0] = target;
    return a;
  }
  void GiveTask3(uint32_t ped) {
    const uint32_t intelligence = Peek<uint32_t>(ped + sim_game::kIntelligence);
    world.Memory().PokeValue<uint32_t>(intelligence + sim_game::kTaskManagerInIntelligence + 12, world.PoolTask(60));
  }

  std::vector<ActorFrame> frames;
  std::vector<uint32_t> exclusions;
  uint32_t target = 0;
  bool exitActive = false;
  std::function<void(ActorState&)> duringExit;
  static inline FrameTest* self_ = nullptr;
};

TEST_F(FrameTest, TheExclusionListStopsAtItsCapacity) {
  for (uint16_t id = 0; id < 100; ++id) Actor(id).ped = 0x06000000u + 0x800u * id;
  gta::ExclusionList list;
  M().BuildExclusionList(list);
  ASSERT_EQ(list.count, gta::kExclusionCapacity);
  // The last place holds an actor's ped, whether or not the local ped came first.
  EXPECT_EQ(list.peds[gta::kExclusionCapacity - 1] & 0xFF000000u, 0x06000000u);
}

TEST_F(FrameTest, BeforeInitOnlyTheDetourChecksRun) {
  M().Shutdown();
  Actor(1, 0);
  Frame(5000);
  EXPECT_EQ(calls, (std::vector<std::string>{"CheckDetour", "CivPedHook"}));
  EXPECT_EQ(M().actorFrameCounter, 0u);
}

TEST_F(FrameTest, RowsRunInTheirOrderAndUnderTheirConditions) {
  Actor(1, 0).driveBy = 1;                    // on foot, bound
  ActorState& d = Actor(2);                   // a driver without a ped
  d.type = ActorType::kVehicleDriver;
  d.vehicleId = 9;
  Actor(3, 1).vehicleId = 4;                  // a passenger
  Frame(5000);
  EXPECT_EQ(calls, (std::vector<std::string>{"CheckDetour", "CivPedHook", "NearbyPathReport", "Exit:1", "Enter:1",
                                             "DriveBy:1", "Shoot:1", "Exit:2", "Enter:2", "Driver:2", "Exit:3",
                                             "Enter:3", "Passenger:3", "Shoot:3"}));
}

TEST_F(FrameTest, APedIsLookedUpEveryFifteenthFrameAndItsStepStartsOnTheNext) {
  Actor(1);
  actorPeds[1] = world.AddPed(0, 0, 0, 0).address;
  for (uint32_t i = 1; i <= 15; ++i) Frame(1000 + 16 * i);
  EXPECT_EQ(lookups.size(), 1u);
  EXPECT_EQ(A(1).ped, actorPeds[1]);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Exit:1"), 0);
  Frame(2000);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Exit:1"), 1);

  // A ped the game deleted is unbound, and looked up again on the 30th frame.
  gta::PluginPedList::Instance().Add(A(1).ped);
  world.Memory().PokeValue<uint32_t>(A(1).ped, 0);  // no vtable: not a valid entity
  Frame(2016);
  EXPECT_EQ(A(1).ped, 0u);
  EXPECT_EQ(A(1).pedLost, 1);
  EXPECT_EQ(gta::PluginPedList::Instance().Count(), 0);
}

TEST_F(FrameTest, ADeadActorsPedIsKeptAtZeroHealthEveryThirtiethFrame) {
  ActorState& a = Actor(1, 0);
  a.dead = 1;
  for (uint32_t i = 1; i <= 29; ++i) Frame(1000 + i);
  EXPECT_EQ(Peek<float>(a.ped + sim_game::kPedHealth), 100.f);
  Frame(1030);
  EXPECT_EQ(Peek<float>(a.ped + sim_game::kPedHealth), 0.f);
  EXPECT_EQ(flush_.CallCount(), 1u);
  EXPECT_EQ(restart_.CallCount(), 1u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Exit:1"), 0);
}

TEST_F(FrameTest, TimeStepAndReportSpacing) {
  ActorState& d = Actor(0);
  d.type = ActorType::kVehicleDriver;
  d.vehicleId = 9;
  Frame(1000);
  Frame(1300);
  Frame(1320);
  M().lastFrameTick = 0xFFFFFFF0u;
  Frame(0x10);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_FLOAT_EQ(frames[0].dt, 0.016f);
  EXPECT_FLOAT_EQ(frames[1].dt, 0.1f);
  EXPECT_FLOAT_EQ(frames[2].dt, 0.02f);
  EXPECT_FLOAT_EQ(frames[3].dt, 0.032f);
  EXPECT_FLOAT_EQ(frames[2].alphaPos, 1.f - std::exp(-16.f * 0.02f));
  EXPECT_FLOAT_EQ(frames[2].alphaRot, 1.f - std::exp(-14.f * 0.02f));

  struct Case {
    int selfActors;
    uint32_t interval;
  };
  for (const Case c : {Case{12, 50}, Case{13, 54}, Case{48, 200}}) {
    for (uint16_t id = 1; id < 60; ++id) M().MarkUnused(id);
    for (uint16_t id = 1; id < c.selfActors; ++id) Actor(id);
    Actor(60).authority = ActorAuthority::kRemote;
    frames.clear();
    Frame(5000);
    EXPECT_EQ(frames.at(0).reportInterval, c.interval) << c.selfActors;
  }
}

TEST_F(FrameTest, AWalkOrderThatDidNothingIsReportedOnceAfterTwoSeconds) {
  for (const bool moved : {false, true}) {
    log.lines.clear();
    ActorState& a = Actor(1, 0, 5, 5, 0);
    a.walkCheckTick = 10000;
    a.walkOrderPos[0] = a.walkOrderPos[1] = 5.f;
    if (moved) MovePed(a.ped, 6, 5, 0);
    Frame(12000);
    EXPECT_EQ(a.walkCheckTick, 10000u);
    Frame(12001);
    EXPECT_EQ(a.walkCheckTick, 0u);
    EXPECT_EQ(log.Count("ActorManager: actor=1 WALK ORDER DID NOTHING - 0.00 m in 2 s, seated=0 moveState=0 | pri=["),
              moved ? 0 : 1);
  }
}

TEST_F(FrameTest, AStalledPedGetsTheFirstRepairThatAppliesEachRound) {
  debug = true;
  ActorState& a = Actor(1, 0, 0, 0, 0);
  GiveTask3(a.ped);
  SimMemory& mem = world.Memory();
  mem.PokeValue<float>(a.ped + sim_game::kSlope, 0.5f);
  mem.PokeValue<uint32_t>(a.ped + sim_game::kMoveSpeed + 8, 0xBA83126Fu);
  mem.PokeValue<uint32_t>(a.ped + sim_game::kPhysFlags, 0x2000);
  mem.PokeValue<uint8_t>(a.ped + sim_game::kCreatedBy, 3);
  ActorFake<gta::routines::kPedSetCreatedBy> claim{gta::routines::kPedSetCreatedBy};
  claim.Does([&](uint32_t ped, int32_t by) { mem.PokeValue<uint8_t>(ped + sim_game::kCreatedBy, static_cast<uint8_t>(by)); });
  ActorFake<gta::routines::kPedRestoreOnFoot> restore{gta::routines::kPedRestoreOnFoot};

  uint32_t t = 10000;
  Frame(t);  // reference taken
  Frame(t += 1000);
  EXPECT_EQ(restore.CallCount(), 0u);  // not over 1 s yet
  const char* expected[] = {"STEEP-SLOPE arm of UpdatePosition", "was FROZEN (bDontApplySpeed) - velocity",
                            "was marked PED_GAME_MISSION", "actor=1 MOVEPIPE"};
  for (size_t round = 0; round < 4; ++round) {
    log.lines.clear();
    Frame(t += 501);
    EXPECT_EQ(restore.CallCount(), round + 1);
    ASSERT_EQ(log.lines.size(), round == 0 ? 2u : 1u) << round;  // the stall line once, with the first round
    EXPECT_NE(log.lines[0].text.find(expected[round]), std::string::npos) << log.lines[0].text;
  }
  EXPECT_EQ(claim.Calls().at(0), std::make_tuple(a.ped, 2));
  // Later rounds rebuild but log nothing more.
  log.lines.clear();
  Frame(t += 501);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(restore.CallCount(), 5u);

  // A server animation: no rebuild and no repairs.
  a.serverAnimTick = t;
  Frame(t += 501);
  EXPECT_EQ(restore.CallCount(), 5u);
}

TEST_F(FrameTest, TheWalkTraceWindowRunsAcrossTheTickWrap) {
  debug = true;
  for (const uint32_t start : {100000u, 0xFFFFFE00u}) {
    ActorState& a = Actor(1, 0, 5, 5, 0);
    a.traceUntilTick = start + 4000;
    a.traceNextTick = start + 500;
    log.lines.clear();
    Frame(start + 100);
    EXPECT_EQ(log.Count("ActorManager: trace actor=1 "), 0) << start;
    EXPECT_EQ(a.traceUntilTick, start + 4000) << start;
    Frame(start + 600);
    EXPECT_EQ(log.Count("ActorManager: trace actor=1 "), 1) << start;
    EXPECT_EQ(a.traceNextTick, start + 1100) << start;
    Frame(start + 4100);
    EXPECT_EQ(a.traceUntilTick, 0u) << start;
  }
}

TEST_F(FrameTest, RepeatedStallAndWalkWarningsAreRateLimitedPerActor) {
  ActorState& a = Actor(1, 0, 5, 5, 0);
  ActorState& b = Actor(2, 1, 9, 9, 0);
  GiveTask3(a.ped);
  SimMemory& mem = world.Memory();
  ActorFake<gta::routines::kPedRestoreOnFoot> restore{gta::routines::kPedRestoreOnFoot};
  auto walkOrder = [](ActorState& r, uint32_t at) {
    r.walkCheckTick = at;
    r.walkOrderPos[0] = r.walkOrderPos[1] = r.id == 1 ? 5.f : 9.f;
  };
  // The slope lock comes back after every repair; each round repairs it.
  auto lockSlope = [&] {
    mem.PokeValue<float>(a.ped + sim_game::kSlope, 0.5f);
    mem.PokeValue<uint32_t>(a.ped + sim_game::kMoveSpeed + 8, 0xBA83126Fu);
  };
  uint32_t t = 10000;
  Frame(t);  // stall reference taken
  int walkLines[2] = {};
  int slopeLines = 0;
  // 40 rounds of 501 ms: about 20 s, so two windows of 10 s per actor.
  for (int round = 0; round < 40; ++round) {
    walkOrder(a, t - 2500);
    walkOrder(b, t - 2500);
    lockSlope();
    log.lines.clear();
    Frame(t += 501);
    walkLines[0] += log.Count("actor=1 WALK ORDER DID NOTHING");
    walkLines[1] += log.Count("actor=2 WALK ORDER DID NOTHING");
    slopeLines += log.Count("actor=1 was stuck in the STEEP-SLOPE arm");
  }
  EXPECT_EQ(restore.CallCount(), 39u);  // every round after the first second still repairs
  EXPECT_EQ(walkLines[0], 2);
  EXPECT_EQ(walkLines[1], 2);  // its own limit, not actor 1's
  EXPECT_EQ(slopeLines, 2);
}

TEST_F(FrameTest, PatrolsPingPongLoopStopAtTheEndAndRepeatOnePoint) {
  struct Case {
    uint8_t flags;
    int points;
    std::vector<float> visits;  // x of each walk target in order
    bool activeAtEnd;
  };
  const Case cases[] = {
      {0x02, 3, {0, 10, 20, 10, 0, 10}, true},
      {0x01, 3, {0, 10, 20, 0, 10, 20}, true},
      {0x00, 3, {0, 10, 20}, false},
      {0x00, 1, {0, 0, 0, 0, 0, 0}, true},
  };
  uint32_t t = 1000;
  for (const Case& c : cases) {
    ActorState& a = Actor(1, 0, 0, 0, 0);
    a.type = ActorType::kPatrolWalker;
    a.patrolActive = 1;
    a.patrolWalking = 0;
    a.patrolIndex = 0;
    a.patrolStep = 1;
    a.patrolFlags = c.flags;
    a.patrolCount = static_cast<uint8_t>(c.points);
    for (int i = 0; i < c.points; ++i) a.patrolX[i] = 10.f * i, a.patrolY[i] = 0.f, a.patrolZ[i] = 0.f;
    const size_t before = Walks().size();
    size_t arrived = before;
    for (int step = 0; step < 6; ++step) {
      // Arrive 0.9 m short of the point last walked to, then one frame.
      if (Walks().size() > arrived) {
        arrived = Walks().size();
        MovePed(a.ped, Walks().back().target.x - 0.9f, 0.f, 7.f);
      }
      Frame(t += 16);
    }
    std::vector<float> xs;
    for (size_t i = before; i < Walks().size(); ++i) xs.push_back(Walks()[i].target.x);
    EXPECT_EQ(xs, c.visits) << int(c.flags) << "/" << c.points;
    EXPECT_EQ(a.patrolActive, c.activeAtEnd ? 1 : 0);
    if (!c.activeAtEnd) {
      EXPECT_EQ(PosOf(a.ped), (gta::GameVector{20.f, 0.f, 7.f}));  // its own height
    }
  }
}

// Counts a ped's own reads by its address: a read of its head alone (the
// batch's fallback, piece by piece) and a read of its pieces together (a
// step's copy reading it itself). Batches of many peds pass through uncounted.
class PedReadCounter : public qv::platform::GameMemory {
 public:
  explicit PedReadCounter(qv::platform::GameMemory& below) : below_(below) {}
  std::map<uint32_t, int> reads;
  bool Read(uint32_t addr, void* out, size_t n) override {
    if (n == gta::kPedStepGap.from) ++reads[addr];
    return below_.Read(addr, out, n);
  }
  bool ReadAll(qv::platform::ReadPiece* pieces, size_t count) override {
    if (count != 0 && pieces[count - 1].addr - pieces[0].addr < gta::kPedStepSize) ++reads[pieces[0].addr];
    return below_.ReadAll(pieces, count);
  }
  bool Write(uint32_t addr, const void* in, size_t n) override { return below_.Write(addr, in, n); }
  bool WriteCode(uint32_t addr, const void* in, size_t n) override { return below_.WriteCode(addr, in, n); }
  bool IsReadable(uint32_t addr, size_t n) override { return below_.IsReadable(addr, n); }
  bool QueryRegion(uint32_t addr, qv::platform::MemRegion* out) override { return below_.QueryRegion(addr, out); }
  bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* old) override {
    return below_.ChangeProtection(addr, n, protect, old);
  }

 private:
  qv::platform::GameMemory& below_;
};

TEST_F(FrameTest, AFaultInOnePedOfTheFramesBatchLosesOnlyThatPedAndOnlyWhenTheStepCopiesIt) {
  struct Case {
    const char* what;
    uint32_t faultAt;  // into the middle ped
    int middleReads, otherReads;
  };
  const Case cases[] = {
      // Copied with the step's fields, though no step reads it: the batch falls
      // back to a read per ped, the two good ones are then served from it, and
      // the middle one's copy tries its own read.
      {"beside the vehicle field", gta::layout::kPedVehicle - 4, 2, 1},
      // The stretch a step does not copy, and the ped's tail: the batch holds all three.
      {"inside the gap", gta::kPedStepGap.from + 0x100, 0, 0},
      {"past the step's part", gta::layout::kPedSize - 4, 0, 0},
  };
  for (const Case& c : cases) {
    Restart();
    // Three remote followers two metres short of where their peer says they are.
    for (uint16_t id = 1; id <= 3; ++id) Follower(id, id - 1, 10.f * id, 10.f * id + 2.f);
    world.Memory().InjectFault(A(2).ped + c.faultAt, 4);
    PedReadCounter counter(world.Memory());
    ScopedMemBinding binding(counter);
    Frame(1016);
    // Every actor stepped, the middle one reading the game on its own where it had to.
    for (uint16_t id = 1; id <= 3; ++id) EXPECT_EQ(PosOf(A(id).ped).x, 10.f * id + 2.f) << c.what << " " << id;
    EXPECT_EQ(counter.reads[A(1).ped], c.otherReads) << c.what;
    EXPECT_EQ(counter.reads[A(3).ped], c.otherReads) << c.what;
    EXPECT_EQ(counter.reads[A(2).ped], c.middleReads) << c.what;
  }
}

TEST_F(FrameTest, AFollowerSeesWhereItsPedWasMovedEarlierInTheSameStep) {
  // A remote follower a metre short of its peer: left where it stands, unless
  // something earlier in the step (here the exit row) has moved it 50 m away,
  // when the follow must see that and put it back.
  struct Case {
    const char* what;
    bool byGameCode;  // else written by our own code
    bool noCopies;  // the step holds no copy: its ped's is cut short by a fault, and
                    // it points at no matrix or intelligence to copy instead
  };
  const Case cases[] = {
      {"written through the step's copies", false, false},
      {"moved by game code", true, false},
      {"written with no copy open", false, true},
  };
  for (const Case& c : cases) {
    Restart();
    const ActorState& a = Follower(1, 0, 10.f, 11.f);
    if (c.noCopies) {
      world.Memory().PokeValue(a.ped + sim_game::kPlacement, gta::GameVector{10.f, 0.f, 0.f});
      world.Memory().PokeValue<uint32_t>(a.ped + sim_game::kMatrix, 0);
      world.Memory().PokeValue<uint32_t>(a.ped + sim_game::kIntelligence, 0);
      world.Memory().InjectFault(a.ped + gta::layout::kPedVehicle - 4, 4);
    }
    duringExit = [&](ActorState& r) {
      if (!c.byGameCode) return gta::WriteEntityPosition(r.ped, {60.f, 0.f, 0.f});
      qv::platform::BeforeGameCall();
      MovePed(r.ped, 60.f, 0.f, 0.f);
    };
    Frame(1016);
    duringExit = nullptr;
    EXPECT_EQ(PosOf(a.ped), (gta::GameVector{11.f, 0.f, 0.f})) << c.what;
  }
}

TEST_F(FrameTest, DroppedOrdersAreLoggedThreeTimesThenEveryTwoHundredthAndShareTheLastSlot) {
  static const char kName[] = "OnQvActorMove";
  for (int i = 0; i < 400; ++i) M().LogDroppedOrder(kName, 4, "why");
  EXPECT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines.back().text, "ActorManager: OnQvActorMove dropped for actor=4 - why (#400)");
  log.lines.clear();
  static char names[25][4];
  for (int i = 1; i < 25; ++i) M().LogDroppedOrder(names[i], 1, "x");
  EXPECT_EQ(log.lines.back().text.find("(#2)"), log.lines.back().text.size() - 4);  // the 25th name counts on in the 24th slot
}

TEST_F(FrameTest, PreStepFlushesAnAttackOnATargetThatGotIntoAVehicle) {
  playerPed_.Returns(0x0BADF00Du);
  ActorState& a = Actor(2, 0);
  Actor(1, 1);
  a.shooting = 1;
  const SimPed victim = world.AddPed(2, 9, 9, 0);
  a.shootTaskTarget = victim.address;
  target = victim.address;
  M().PreGameProcess();
  EXPECT_EQ(exclusions, (std::vector<uint32_t>{0x0BADF00Du, A(1).ped, A(2).ped}));
  EXPECT_EQ(a.shootTaskTarget, victim.address);  // on foot: left alone
  world.Seat(world.AddVehicle(3, 9, 9, 0), victim.address, 0);
  M().PreGameProcess();
  EXPECT_EQ(a.shootTaskTarget, 0u);
  EXPECT_EQ(flush_.CallCount(), 1u);
}

}  // namespace
}  // namespace qv::test
