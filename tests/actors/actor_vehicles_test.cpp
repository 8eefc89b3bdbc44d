// Actors and vehicles over the simulated world: exits (animation, classes
// without one, the hard eject), entries (walking first, the give-up time,
// direct seating), damage and wreck events, the drive-to order and the
// vehicle commands' checks.
#include <cmath>

#include "actor_rows_fixture.h"
#include "world/actors/actor_vehicles.h"
#include "game/entity.h"

namespace qv::test {
namespace {

using gta::ActorAuthority;
using gta::ActorState;
using gta::ActorType;

// The tests send encoded messages to the actor manager's handlers, step the simulated clock with
// Frame, and check actor state, game memory, recorded script opcodes, log lines and sent reports.
// An exit or entry message leaves a pending flag that a later Frame acts on, so the message comes
// first and the Frame after it. Frame takes an absolute time in milliseconds; a timeout is the
// difference between two of the numbers passed, and they must rise within a test. Recorded calls,
// opcodes and log lines pile up until cleared, which is why some checks compare against an earlier
// count.
class VehicleTest : public ActorRowsTest {
 protected:
  void Exit(uint16_t id) {
    Msg m;
    m.u16(id);
    M().OnQvActorExitVehicle(m.bs);
  }
  void Enter(uint16_t id, uint16_t vehicle, uint8_t seat) {
    Msg m;
    m.u16(id).u16(vehicle).u8(seat);
    M().OnQvActorEnterVehicle(m.bs);
  }
  void DriveTo(uint16_t id, uint16_t vehicle, float x, float y, float z, float speed, uint8_t mode) {
    Msg m;
    m.u16(id).u16(vehicle).xyz(x, y, z).f32(speed).u8(mode);
    M().OnQvActorDriveTo(m.bs);
  }
  int Walks() const { return log.Count("walking there first"); }
  // Goes by the vehicle and the ped bound to the actor, not by the actor's vehicleId, which an
  // exit message clears while the ped is still in its seat.
  bool SeatedIn(uint16_t id, uint32_t vehicle) { return gta::VehicleHoldsPed(vehicle, Ped(id)); }
  void SetClass(uint32_t vehicle, int32_t cls) { world.Memory().PokeValue<int32_t>(vehicle + 0x590, cls); }
};

TEST_F(VehicleTest, ClassesWithoutAnimationAreEjectedAtOnceOthersGetTheAnimation) {
  // Classes 0 and 5 expect the exit animation, opcode 0x05CD; the other six expect the eject,
  // opcode 0x09C9, and no animation.
  const struct {
    int32_t cls;
    bool animated;
  } cases[] = {{0, true}, {3, false}, {4, false}, {5, true}, {6, false}, {7, false}, {8, false}, {11, false}};
  // Each case gets its own actor, car and frame time from id, so nothing carries over from the
  // case before.
  uint16_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    opcodes.clear();
    ActorState& a = Actor(id, id, 0.f, 0.f, 0.f);
    a.vehicleId = static_cast<uint16_t>(100 + id);
    const uint32_t v = Vehicle(a.vehicleId, id, 0.f, 0.f, 0.f);
    SetClass(v, c.cls);
    SeatActor(id, v, 0);
    Exit(id);
    // The message alone drops the vehicle id and sets the pending flag; the ped is not taken out
    // until the next frame.
    EXPECT_EQ(A(id).vehicleId, gta::kNoId);
    EXPECT_EQ(A(id).exitPending, 1);
    Frame(1000 + id);
    EXPECT_EQ(Opcode(0x05CD), c.animated ? 1 : 0);
    EXPECT_EQ(A(id).exiting, c.animated ? 1 : 0);
    EXPECT_EQ(A(id).exitPending, 0);
    // The eject took the ped out through the game's clean-eject opcode.
    EXPECT_EQ(Opcode(0x09C9), c.animated ? 0 : 1);
    ++id;
  }
}

TEST_F(VehicleTest, ASeatedPedIsHardEjectedBesideTheCarAfterSixSecondsWhenTheCleanEjectIsRefused) {
  // Refusing this opcode makes the script fake throw, so the clean eject fails and only the hard
  // eject can free the ped.
  refused.insert(0x09C9);
  ActorState& a = Actor(1, 0, 10.f, 10.f, 5.f);
  a.vehicleId = 20;
  const uint32_t v = Vehicle(20, 0, 10.f, 10.f, 5.f, 0.f);  // heading 0: right row (0, -1, 0)
  SeatActor(1, v, 0);
  Exit(1);
  Frame(1000);
  ASSERT_EQ(A(1).exiting, 1);
  Frame(7000);  // exactly 6000 ms: still animating
  EXPECT_EQ(A(1).exiting, 1);
  EXPECT_TRUE(SeatedIn(1, v));
  // The exit began at 1000, so this is 6001 ms in: the limit must be exceeded, not just reached.
  Frame(7001);
  EXPECT_EQ(A(1).exiting, 0);
  EXPECT_EQ(A(1).exitVehicleId, gta::kNoId);
  EXPECT_EQ(log.Count("ActorManager: ExitVehicle actor=1 anim timed out - hard eject"), 1);
  EXPECT_FALSE(SeatedIn(1, v));
  EXPECT_EQ(Peek<uint32_t>(Ped(1) + sim_game::kPedVehicle), 0u);
  const gta::GameVector p = PosOf(Ped(1));
  EXPECT_FLOAT_EQ(p.x, 10.f);
  // The right row is (0, -1, 0), so going 1.8 m against it gives 10 + 1.8 = 11.8; the height is
  // the car's 5 plus 0.3.
  EXPECT_FLOAT_EQ(p.y, 11.8f);  // 1.8 m against the right row
  EXPECT_FLOAT_EQ(p.z, 5.3f);
  EXPECT_EQ(SpeedOf(Ped(1)), (gta::GameVector{}));
  // Four at-rest reports owed on foot; the first goes out in the same frame.
  EXPECT_EQ(A(1).atRestRepeats, 3);
}

TEST_F(VehicleTest, AFarEntryWalksRepeatsOnlyWithoutProgressAndSeatsDirectlyAfterSixtySeconds) {
  Actor(1, 0, 0.f, 0.f, 0.f);
  const uint32_t v = Vehicle(30, 0, 50.f, 0.f, 0.f);
  Enter(1, 30, 0);
  ASSERT_EQ(A(1).enterPending, 1);
  Frame(1000);
  EXPECT_EQ(Walks(), 1);
  Frame(3000);  // within 3 s: not looked at again
  EXPECT_EQ(Walks(), 1);
  MoveTo(Ped(1), 0.5f, 0.f, 0.f);  // 0.5 m closer: no progress
  // 3001 ms after the look at 1000, so progress is judged again; 50 m has become only 49.5 m and
  // the walk is repeated.
  Frame(4001);
  EXPECT_EQ(Walks(), 2);
  MoveTo(Ped(1), 2.0f, 0.f, 0.f);  // 1.5 m closer since the last look
  // Another look is due, 3099 ms after the last. The distance fell from 49.5 to 48 m, which counts
  // as progress, so no new walk is ordered.
  Frame(7100);
  EXPECT_EQ(Walks(), 2);
  EXPECT_EQ(seat_.CallCount(), 0u);
  Frame(60999);
  EXPECT_EQ(seat_.CallCount(), 0u);
  // Exactly 60000 ms after the first frame at 1000. Unlike the exit limit, this one already
  // applies when it is reached.
  Frame(61000);
  ASSERT_EQ(seat_.CallCount(), 1u);
  EXPECT_EQ(seat_.Calls()[0], std::make_tuple(Ped(1), v, 0, 1));
  EXPECT_TRUE(SeatedIn(1, v));
  EXPECT_EQ(A(1).enterPending, 0);
  EXPECT_EQ(log.Count("ActorManager: SetPedInCarDirect actor=1 veh=30 seat=0"), 1);
}

TEST_F(VehicleTest, ALaterFarEntryWalksAgainInsteadOfInheritingTheOldClock) {
  Actor(1, 0, 0.f, 0.f, 0.f);
  Vehicle(30, 0, 5.f, 0.f, 0.f);
  Enter(1, 30, 0);
  Frame(1000);
  ASSERT_EQ(A(1).entering, 1);
  // Seating the ped by hand plays the part of the finished animation; the next frame sees it and
  // clears entering.
  SeatActor(1, vehicles[30], 0);
  Frame(1100);
  ASSERT_EQ(A(1).entering, 0);
  // Far from a second car, long after.
  Exit(1);
  Frame(2000);
  Frame(2100);
  const uint32_t far = Vehicle(31, 1, 60.f, 0.f, 0.f);
  // Back to the origin, so that the second car is 60 m away and the entry has to start with a
  // walk.
  MoveTo(Ped(1), 0.f, 0.f, 0.f);
  const size_t seatsBefore = seat_.CallCount();
  Enter(1, 31, 1);
  // A clock left from the first entry would read about 199000 ms here, far past the 60 s limit,
  // and seat the ped at once.
  Frame(200000);
  // The log covers the whole test, so a count of one also shows that the first entry, from 5 m,
  // needed no walk.
  EXPECT_EQ(Walks(), 1);
  EXPECT_EQ(seat_.CallCount(), seatsBefore) << "not seated at once";
  EXPECT_FALSE(SeatedIn(1, far));
}

TEST_F(VehicleTest, AnEntryTheGameRefusesSeatsDirectlyAndATimedOutOneIsReissuedWhileFar) {
  refused.insert(0x05CB);
  Actor(1, 0, 0.f, 0.f, 0.f);
  const uint32_t v = Vehicle(30, 0, 5.f, 0.f, 0.f);
  Enter(1, 30, 0);
  Frame(1000);
  // The refused entry opcode leads to direct seating within the same frame, with no timeout to
  // wait for.
  EXPECT_TRUE(SeatedIn(1, v));
  // An animation that never lands: re-issued while farther than 6 m, seated within.
  refused.clear();
  // Ten metres is still near enough to start the entry animation without walking first.
  Actor(2, 1, 0.f, 20.f, 0.f);
  Vehicle(32, 1, 10.f, 20.f, 0.f);
  Enter(2, 32, 0);
  Frame(2000);
  ASSERT_EQ(A(2).entering, 1);
  Frame(62000);
  EXPECT_EQ(A(2).entering, 1);
  Frame(62001);
  EXPECT_EQ(log.Count("ActorManager: EnterVehicle actor=2 still 10.0 m away - re-issuing"), 1);
  // Re-issuing restarts the clock, so the next timeout counts from 62001 and not from 2000.
  EXPECT_EQ(A(2).enterTick, 62001u);
  // Now 3 m from the car, inside the 6 m limit, so the timeout at 122002 (60001 ms after the
  // re-issue) seats the ped instead of trying again.
  MoveTo(Ped(2), 7.f, 20.f, 0.f);
  Frame(122002);
  EXPECT_EQ(A(2).entering, 0);
  EXPECT_TRUE(SeatedIn(2, vehicles[32]));
  EXPECT_EQ(log.Count("ActorManager: EnterVehicle actor=2 anim timed out - direct seat"), 1);
}

TEST_F(VehicleTest, DamageAccumulatesToOneReportAtMostEveryTwoHundredMilliseconds) {
  ActorState& a = Actor(1, 0);
  a.vehicleId = 40;
  a.type = ActorType::kOnFoot;  // a passenger reports through the passenger block
  const uint32_t v = Vehicle(40, 0, 0.f, 0.f, 0.f);
  SeatActor(1, v, 1);
  Frame(1000);  // baseline 1000
  PokeF(v + sim_game::kVehicleHealth, 990.f);
  Frame(1100);
  EXPECT_TRUE(Events(6).empty());
  PokeF(v + sim_game::kVehicleHealth, 980.f);
  // 200 ms after the baseline. The 10 lost at 1100 was held back, not dropped, so the report
  // carries 1000 - 980 = 20.
  Frame(1200);
  auto events = Events(6);
  ASSERT_EQ(events.size(), 1u);
  const std::vector<uint8_t>& b = events[0].bytes;
  // One command byte, a two-byte actor id, then two floats: the health now at offset 3 and the
  // loss since the last report at offset 7.
  ASSERT_EQ(b.size(), 11u);
  EXPECT_EQ(At<uint16_t>(b, 1), 1);
  EXPECT_FLOAT_EQ(At<float>(b, 3), 980.f);
  EXPECT_FLOAT_EQ(At<float>(b, 7), 20.f);
  EXPECT_EQ(events[0].command, 6);
  PokeF(v + sim_game::kVehicleHealth, 900.f);
  Frame(1399);
  EXPECT_EQ(Events(6).size(), 1u) << "199 ms after the last report";
  Frame(1400);
  ASSERT_EQ(Events(6).size(), 2u);
  // Measured from the 980 last reported: 980 - 900 = 80.
  EXPECT_FLOAT_EQ(At<float>(Events(6)[1].bytes, 7), 80.f);
  // A repair moves the baseline up without a report.
  PokeF(v + sim_game::kVehicleHealth, 1000.f);
  Frame(2000);
  PokeF(v + sim_game::kVehicleHealth, 990.f);
  Frame(2500);
  // A loss of 10 from the raised baseline of 1000 draws no report, even 500 ms later.
  EXPECT_EQ(Events(6).size(), 2u);
}

TEST_F(VehicleTest, AWreckIsReportedOnceAndAgainOnlyAfterARepairAboveTwoHundredFifty) {
  ActorState& a = Actor(1, 0);
  a.type = ActorType::kVehicleDriver;
  a.vehicleId = 40;
  const uint32_t v = Vehicle(40, 0, 0.f, 0.f, 0.f);
  SeatActor(1, v, 0);
  // The first 0.5 reports the wreck. 200 is not enough to arm the report again and 0 stays silent;
  // 300 arms it without sending, and 1.0 still counts as wrecked, giving the second report.
  const struct {
    float hp;
    size_t reports;
  } steps[] = {{1000.f, 0}, {0.5f, 1}, {0.5f, 1}, {200.f, 1}, {0.f, 1}, {300.f, 1}, {1.0f, 2}};
  uint32_t t = 1000;
  for (const auto& s : steps) {
    PokeF(v + sim_game::kVehicleHealth, s.hp);
    Frame(t += 500);
    EXPECT_EQ(Events(2).size(), s.reports) << "hp " << s.hp;
  }
  // The command byte comes first, then actor id 1 as a little-endian 16-bit value.
  EXPECT_EQ(Events(2)[0].bytes, (std::vector<uint8_t>{2, 1, 0, 1}));
  EXPECT_EQ(log.Count("ActorManager: bound vehicle WRECKED - reported (actor=1)"), 2);
}

TEST_F(VehicleTest, ADriveToOrderDrivesWithTheModesStyleAndEndsWithinEightMetres) {
  // Mode 9 is outside the known range and gets the same style as mode 0.
  const struct {
    uint8_t mode;
    int32_t style;
  } modes[] = {{0, 2}, {1, 3}, {2, 4}, {9, 2}};
  for (const auto& c : modes) {
    SCOPED_TRACE(int(c.mode));
    ActorState& a = Actor(1, 0);
    a.type = ActorType::kVehicleDriver;
    const uint32_t v = Vehicle(50, 0, 0.f, 0.f, 0.f);
    SeatActor(1, v, 0);
    const size_t before = driveTo_.CallCount();
    DriveTo(1, 50, 100.f, 0.f, 0.f, 300.f, c.mode);
    Frame(1000 + 100 * c.mode);
    ASSERT_GT(driveTo_.CallCount(), before);
    const auto call = driveTo_.Calls().back();
    EXPECT_EQ(std::get<2>(call), c.style);
    EXPECT_EQ(std::get<3>(call), 0);
    // The cruise speed is a single byte. 300 cut to eight bits would be 44, so the order has to be
    // limited to 255 first.
    EXPECT_EQ(Peek<uint8_t>(v + sim_game::kCruise), 255) << "speed clamped";
  }
  // Within 8 m of the target: the order ends with an at-rest report and six repeats.
  sent.clear();
  DriveTo(1, 50, 7.9f, 0.f, 0.f, 30.f, 0);
  Frame(5000);
  EXPECT_EQ(A(1).driving, 0);
  // The report sent on arrival is not taken off the six, unlike the exit on foot, where four owed
  // reads three after the same frame.
  EXPECT_EQ(A(1).atRestRepeats, 6);
  const uint32_t v = vehicles[50];
  EXPECT_FLOAT_EQ(Peek<float>(v + sim_game::kBrakePedal), 1.0f);
  EXPECT_FLOAT_EQ(Peek<float>(v + sim_game::kGasPedal), 0.f);
  EXPECT_EQ(Peek<uint8_t>(v + sim_game::kCruise), 0);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().id, 204);
  EXPECT_EQ(sent.back().bytes.at(31), 1) << "at rest";
  EXPECT_EQ(log.Count("GTA: VehicleActor arrived dest=(7.9,0.0) pos=(0.0,0.0)"), 1);
}

TEST_F(VehicleTest, SeatedDriverAndPassengerTakeTheVehiclesRowsAndTheVehicleIsMarkedHeld) {
  const uint32_t v = Vehicle(50, 0, 10.f, 20.f, 3.f);
  ActorState& driver = Actor(1, 0);
  driver.type = ActorType::kVehicleDriver;
  driver.vehicleId = 50;
  ActorState& passenger = Actor(2, 1);
  passenger.vehicleId = 50;
  SeatActor(1, v, 0);
  SeatActor(2, v, 1);
  const uint32_t vm = Peek<uint32_t>(v + sim_game::kMatrix);
  // Nine different numbers, not a real rotation, so a swapped or skipped row shows up in the
  // comparison.
  const gta::GameVector rows[3] = {{1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 9.f}};
  const uint32_t offsets[3] = {sim_game::kMatrixRight, sim_game::kMatrixForward, sim_game::kMatrixUp};
  for (int i = 0; i < 3; ++i) world.Memory().PokeValue(vm + offsets[i], rows[i]);
  world.Memory().PokeValue<uint8_t>(v + 0x428, 0x41);
  Frame(1000);
  for (const uint16_t id : {uint16_t{1}, uint16_t{2}}) {
    const uint32_t pm = Peek<uint32_t>(Ped(id) + sim_game::kMatrix);
    for (int i = 0; i < 3; ++i) {
      const gta::GameVector got = Peek<gta::GameVector>(pm + offsets[i]);
      EXPECT_EQ(got.x, rows[i].x) << "actor " << id << " row " << i;
      EXPECT_EQ(got.y, rows[i].y) << "actor " << id << " row " << i;
      EXPECT_EQ(got.z, rows[i].z) << "actor " << id << " row " << i;
    }
  }
  EXPECT_EQ(Peek<uint8_t>(v + 0x428), 0x41 | 0x10) << "held, the other bits kept";
}

TEST_F(VehicleTest, BadVehicleOrdersAreDroppedWithNothingChanged) {
  ActorState& a = Actor(1, 0);
  // Vehicle 60 and the known-health flag are there to be disturbed: a handler that wrote before it
  // finished checking would change them. No frame runs, so the handlers alone are tested.
  a.vehicleId = 60;
  a.vehicleHpKnown = 1;
  Vehicle(61, 0, 0.f, 0.f, 0.f);
  Enter(1, 61, 9);
  DriveTo(1, 61, 20000.5f, 0.f, 0.f, 10.f, 0);
  DriveTo(1, 61, 0.f, Nan(), 0.f, 10.f, 0);
  DriveTo(1, 61, 0.f, 0.f, 0.f, Inf(), 0);
  EXPECT_EQ(A(1).vehicleId, 60);
  EXPECT_EQ(A(1).seat, 0);
  EXPECT_EQ(A(1).enterPending, 0);
  EXPECT_EQ(A(1).driving, 0);
  EXPECT_EQ(A(1).vehicleHpKnown, 1);
  EXPECT_EQ(Vec3(A(1).driveTarget), (gta::GameVector{}));
  EXPECT_EQ(driveTo_.CallCount(), 0u);
  EXPECT_EQ(log.Count("ActorManager: OnQvActorEnterVehicle dropped for actor=1 - seat out of range (#1)"), 1);
  EXPECT_EQ(log.Count("ActorManager: OnQvActorDriveTo dropped for actor=1 - non-finite or out-of-world value"), 3);
}

TEST_F(VehicleTest, ApplyActorStateSeatsArmsAndRestartsTheOrders) {
  const uint32_t v = Vehicle(70, 0, 0.f, 0.f, 0.f);
  ActorState& a = Actor(1);
  a.vehicleId = 70;
  a.seat = 2;
  a.shooting = 1;
  // These leftovers belong to a time before the new ped; applying the state must clear the task
  // target and the exit, or they would act on a ped they were not meant for.
  a.shootTaskTarget = 0x1234;
  a.exitPending = 1;
  a.exitVehicleId = 70;
  actorPeds[1] = world.AddPed(0, 0.f, 0.f, 0.f).address;
  // The ped only becomes available now, so several frames are given for the actor to pick it up
  // and have its state applied.
  for (uint32_t f = 1; f <= 15; ++f) Frame(1000 + f);
  ASSERT_EQ(A(1).ped, actorPeds[1]);
  EXPECT_EQ(seat_.Calls().at(0), std::make_tuple(actorPeds[1], v, 2, 0));
  EXPECT_EQ(A(1).shootTaskTarget, 0u);
  EXPECT_EQ(A(1).exitPending, 0);
  EXPECT_EQ(A(1).exitVehicleId, gta::kNoId);
  // Membership in this list is what makes the civilian-ped hook give the ped the game's own
  // update.
  EXPECT_TRUE(gta::PluginPedList::Instance().Contains(actorPeds[1]));
}

}  // namespace
}  // namespace qv::test
