// Channel #0 actor commands and the relayed position sync: message in;
// record, game memory, game calls and log lines out.
#include <cstring>
#include <functional>
#include <limits>

#include "actor_fixture.h"
#include "world/actors/drive_path_step.h"

namespace qv::test {
namespace {

using gta::ActorAuthority;
using gta::ActorManager;
using gta::ActorState;
using gta::ActorType;
using Handler = void (ActorManager::*)(RakNet::BitStream&);

// A field of a command's layout: 'H' u16, 'I' u32, 'B' u8, 'b' one bit,
// 'F' a float that must be finite, 'P' a position coordinate, 'V' a relayed
// velocity component.
struct Layout {
  // Used in the trace text alone, so a failure names the message.
  const char* name;
  Handler handler;
  // One letter for each value, in wire order. The first is the actor id, so a field index in a
  // failure trace counts from that id as 0.
  const char* fields;
  // Must have as many entries as fields has letters, since Build pairs them by index. A double
  // holds a u32 exactly and can also carry NaN and infinity.
  std::vector<double> values;
  bool silent = false;  // a bad float is ignored without a warning
};

// Complete, valid messages for actor 5, one for each command with a float to spoil. The short
// message test picks entries by index (0, 1, 2, 4 and 6), so inserting or reordering rows here
// changes what that test covers.
const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {"Spawn", &ActorManager::OnQvActorSpawn, "HIPPPFFbBI", {5, 280, 10, 20, 3, 1.5, 90, 1, 1, 0}},
      {"Update", &ActorManager::OnQvActorUpdate, "HPPPFF", {5, 10, 20, 3, 1.5, 90}},
      {"Move", &ActorManager::OnQvActorMove, "HPPPF", {5, 10, 20, 3, 1.5}},
      {"SetPatrol", &ActorManager::OnQvActorSetPatrol, "HBFBPPPPPP", {5, 0, 1.5, 2, 10, 20, 3, 11, 21, 3}},
      {"Teleport", &ActorManager::OnQvActorTeleport, "HPPP", {5, 10, 20, 3}},
      {"PosSync", &ActorManager::OnQvActorPosSync, "HPPPFVVVBFFFFFF", {5, 10, 20, 3, 1.5, 0.1, 0.2, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"VehicleHealth", &ActorManager::OnQvActorVehicleHealth, "HF", {5, 700}, true},
  };
  return layouts;
}

// Writes the values back to back with no padding, in the order of the letters. Callers can spoil a
// value or cut the stream afterwards without knowing a command's layout.
void Build(RakNet::BitStream& bs, const char* fields, const std::vector<double>& v) {
  for (size_t i = 0; fields[i]; ++i) {
    switch (fields[i]) {
      case 'H': bs.Write(static_cast<uint16_t>(v[i])); break;
      case 'I': bs.Write(static_cast<uint32_t>(v[i])); break;
      case 'B': bs.Write(static_cast<uint8_t>(v[i])); break;
      // Passing a bool makes the stream write a single bit, so whatever follows is no longer byte
      // aligned.
      case 'b': bs.Write(v[i] != 0); break;
      // F, P and V share one encoding and differ just in which values count as bad. The cast keeps
      // NaN and infinity, and 20000.5 and 10.5 are exact as floats, so the limits are tested with
      // the value written in the test.
      default: bs.Write(static_cast<float>(v[i])); break;
    }
  }
}

class ActorCommandTest : public ActorTest {
 protected:
  // Actor 5: REMOTE (so a sync is not ignored), with a ped at (1, 2, 3),
  // sitting in vehicle 9 for the vehicle health.
  void StandardActor() {
    // Away from the origin and from the position in the layouts (10, 20, 3), so a handler that
    // wrongly applied the message would change the bytes in Snapshot.
    ActorState& a = Actor(5, 0, 1.f, 2.f, 3.f);
    a.authority = ActorAuthority::kRemote;
    a.vehicleId = 9;
    Vehicle(9, 0, 50.f, 50.f, 0.f);
  }
  // Collects the raw record and several windows of ped and vehicle memory into one byte string, so
  // two calls can be compared for any change in them. Bytes are compared rather than floats
  // because a NaN is unequal even to itself. Call it after StandardActor: the last two reads need
  // both the ped and vehicle 9 to exist.
  std::vector<uint8_t> Snapshot() {
    std::vector<uint8_t> bytes(sizeof(ActorState));
    std::memcpy(bytes.data(), &A(5), sizeof(ActorState));
    // The matrix pointer is read through the ped, hence the guard on the ped first. A base of 0
    // means there is nothing to read, and it is skipped.
    for (uint32_t base : {A(5).ped, A(5).ped ? Peek<uint32_t>(A(5).ped + sim_game::kMatrix) : 0u, vehicles[9]}) {
      if (base == 0) continue;
      const auto mem = world.Memory().Peek(base, 0x40);
      bytes.insert(bytes.end(), mem.begin(), mem.end());
    }
    // The windows above end 0x40 bytes into each object, so fields further in, from 0x530 in the
    // ped and 0x490 in the vehicle, need reads of their own.
    const auto ped = world.Memory().Peek(A(5).ped + 0x530, 0x40);
    bytes.insert(bytes.end(), ped.begin(), ped.end());
    const auto veh = world.Memory().Peek(vehicles[9] + 0x490, 0x40);
    bytes.insert(bytes.end(), veh.begin(), veh.end());
    return bytes;
  }
  void Send(Handler h, RakNet::BitStream& bs) { (M().*h)(bs); }
};

// Spoils one float at a time in an otherwise valid message, so a missing check on a single field
// shows up by its index. A handler passes if it validates all its floats before it writes
// anything: a check made halfway would leave the earlier fields stored and change the snapshot.
TEST_F(ActorCommandTest, EveryBadFloatIsDroppedWithNothingChanged) {
  for (const Layout& layout : Layouts()) {
    for (size_t i = 0; layout.fields[i]; ++i) {
      const char kind = layout.fields[i];
      if (kind != 'F' && kind != 'P' && kind != 'V') continue;
      std::vector<double> bads = {Nan(), Inf(), -Inf()};
      // Finite but outside the world, so a test for NaN and infinity alone would let it through.
      // The same holds for the velocity of 10.5 below.
      if (kind == 'P') bads.push_back(20000.5);
      if (kind == 'V') bads.push_back(10.5);
      for (double bad : bads) {
        // Rebuilt for each value, so that a failure in one pass does not carry over into the next.
        StandardActor();
        log.lines.clear();
        ResetDropped();
        // Taken after StandardActor, which itself writes to the record and the game memory.
        const auto before = Snapshot();
        std::vector<double> values = layout.values;
        values[i] = bad;
        RakNet::BitStream bs;
        Build(bs, layout.fields, values);
        Send(layout.handler, bs);
        SCOPED_TRACE(std::string(layout.name) + " field " + std::to_string(i) + " value " + std::to_string(bad));
        EXPECT_EQ(Snapshot(), before);
        // The log was emptied for this pass, so the count is that of this one message: one
        // warning, or none for VehicleHealth, the layout marked silent.
        EXPECT_EQ(log.Count("dropped for actor=5 - non-finite or out-of-world value"), layout.silent ? 0 : 1);
        EXPECT_EQ(Walks().size(), 0u);
      }
    }
  }
}

// Sends each message cut at every length from zero bits to one bit short of complete. Despawn, a
// lone u16, gives 16 cuts of 0 to 15 bits. Handlers must read the whole fixed part before acting
// on any of it, and must stay silent even when the actor id itself is incomplete.
TEST_F(ActorCommandTest, AShortMessageChangesNothingAndSaysNothing) {
  // Commands with a variable tail appear here without it. PosSync is already valid without its six
  // row floats, and a DrivePath with missing points still plays those that arrived, so cuts inside
  // such tails would not be ignored. A count of 0 makes the fixed part of SetPatrol and DrivePath
  // a complete message.
  const std::vector<Layout> all = {
      Layouts()[0], Layouts()[1], Layouts()[2], Layouts()[4], Layouts()[6],
      {"PosSync", &ActorManager::OnQvActorPosSync, "HPPPFVVVB", {5, 10, 20, 3, 1.5, 0.1, 0.2, 0, 0}},
      {"SetAuthority", &ActorManager::OnQvActorSetAuthority, "HB", {5, 1}},
      {"Despawn", &ActorManager::OnQvActorDespawn, "H", {5}},
      {"SetPatrol", &ActorManager::OnQvActorSetPatrol, "HBFB", {5, 0, 1.5, 0}},
      {"DrivePath", &ActorManager::OnQvActorDrivePath, "HHIBB", {5, 9, 1000, 0, 0}},
  };
  for (const Layout& layout : all) {
    RakNet::BitStream full;
    Build(full, layout.fields, layout.values);
    // Stops one bit before the end, because the complete message is valid and would change the
    // actor.
    for (uint32_t bits = 0; bits < full.GetNumberOfBitsUsed(); ++bits) {
      StandardActor();
      log.lines.clear();
      const auto before = Snapshot();
      RakNet::BitStream cut;
      // With false the bits are taken from the top of the last byte, as they lie in the stream.
      // With true a partial last byte would be shifted, and the cut would no longer be a prefix of
      // the message.
      cut.WriteBits(full.GetData(), bits, false);
      Send(layout.handler, cut);
      SCOPED_TRACE(std::string(layout.name) + " cut at bit " + std::to_string(bits));
      EXPECT_EQ(Snapshot(), before);
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// Each body is complete and well formed, so the id or the state of the actor is the sole reason to
// drop it. Spawn and Despawn share a reason, as do the three orders to the dead actor, yet each
// expected line ends in #1: the drop count is not shared between handlers.
TEST_F(ActorCommandTest, TheCommonChecksDropWithTheHandlersNameAndReason) {
  struct Case {
    Handler handler;
    std::function<void(Msg&)> body;  // after the actor id
    uint16_t actor;
    const char* expected;
  };
  // Actor 7 exists but is dead, while actor 8 is never created. That separates the dead check from
  // the streamed-in check.
  Actor(7).dead = 1;
  const Case cases[] = {
      {&ActorManager::OnQvActorSpawn, [](Msg& m) { m.u32(1).xyz(1, 2, 3).f32(0).f32(100).bit(false).u8(0).u32(0); }, 1001,
       "ActorManager: OnQvActorSpawn dropped for actor=1001 - actor id out of range (#1)"},
      {&ActorManager::OnQvActorUpdate, [](Msg& m) { m.xyz(1, 2, 3).f32(0).f32(100); }, 8,
       "ActorManager: OnQvActorUpdate dropped for actor=8 - actor not streamed in on this client (#1)"},
      {&ActorManager::OnQvActorMove, [](Msg& m) { m.xyz(1, 2, 3).f32(1); }, 7,
       "ActorManager: OnQvActorMove dropped for actor=7 - actor is dead - order ignored (#1)"},
      {&ActorManager::OnQvActorSetPatrol, [](Msg& m) { m.u8(0).f32(1).u8(1).xyz(1, 2, 3); }, 7,
       "ActorManager: OnQvActorSetPatrol dropped for actor=7 - actor is dead - order ignored (#1)"},
      {&ActorManager::OnQvActorPosSync, [](Msg& m) { m.xyz(1, 2, 3).f32(0).xyz(0, 0, 0).u8(0); }, 7,
       "ActorManager: OnQvActorPosSync dropped for actor=7 - actor is dead - order ignored (#1)"},
      {&ActorManager::OnQvActorDespawn, [](Msg&) {}, 1001,
       "ActorManager: OnQvActorDespawn dropped for actor=1001 - actor id out of range (#1)"},
  };
  // Read after actor 7 was added, so it is the number the refused messages must leave alone.
  const uint32_t active = M().activeCount;
  for (const Case& c : cases) {
    log.lines.clear();
    Msg m;
    m.u16(c.actor);
    c.body(m);
    (M().*c.handler)(m.bs);
    EXPECT_TRUE(log.Has(core::kLogWrn, c.expected)) << c.expected;
  }
  EXPECT_EQ(M().activeCount, active);
  // Looking up an unknown id must not claim its record.
  EXPECT_FALSE(A(8).inUse);
}

// The fields before the flag take 16 + 32 + 96 + 32 + 32 = 208 bits, or 26 whole bytes. The flag
// is bit 208, so the type starts at bit 209 and the last u32 at bit 217. A reader that skipped to
// the next byte after the flag would get a wrong type instead of 2.
TEST_F(ActorCommandTest, SpawnReadsTheFieldsAfterItsFlagBitOffAlignment) {
  // The ped has to be in place before the message, since the lookup made during the spawn finds it
  // here.
  actorPeds[3] = world.AddPed(1, 0, 0, 0).address;
  Msg m;
  m.u16(3).u32(20001).xyz(1.5f, -2.5f, 3.25f).f32(0.75f).f32(55.f).bit(true).u8(2).u32(0xDEADBEEF);
  M().OnQvActorSpawn(m.bs);
  const ActorState& a = A(3);
  EXPECT_TRUE(a.inUse);
  EXPECT_EQ(a.skin, 20001u);  // custom skin ids pass through as sent
  EXPECT_EQ(a.pos[0], 1.5f);
  EXPECT_EQ(a.pos[2], 3.25f);
  EXPECT_EQ(a.heading, 0.75f);
  EXPECT_EQ(a.health, 55.f);
  EXPECT_EQ(a.invulnerable, 1);
  EXPECT_EQ(a.type, ActorType::kPatrolWalker);
  EXPECT_EQ(a.ped, actorPeds[3]);
  EXPECT_TRUE(gta::PluginPedList::Instance().Contains(a.ped));
  // The second value is true for the first lookup of an actor. The next test shows it false on a
  // retry.
  EXPECT_EQ(lookups, (std::vector<std::pair<uint16_t, bool>>{{3, true}}));
  EXPECT_EQ(calls, std::vector<std::string>{"ApplyActorState:3"});
  EXPECT_EQ(log.Count("ActorManager: QvActorSpawn id=3 type=2 CPed*="), 1);

  // Again, already bound: no lookup, no second ApplyActorState.
  Msg again;
  again.u16(3).u32(7).xyz(1, 2, 3).f32(0).f32(80).bit(false).u8(2).u32(0);
  M().OnQvActorSpawn(again.bs);
  EXPECT_EQ(lookups.size(), 1u);
  EXPECT_EQ(calls.size(), 1u);
  // The repeated spawn is not ignored: it still refreshes the record, here the health from 55 to
  // 80.
  EXPECT_EQ(A(3).health, 80.f);
}

// Actor 4 has no entry in actorPeds, so each repeated spawn looks for the ped again. One message
// beyond the fortieth shows that the warning is not repeated.
TEST_F(ActorCommandTest, SpawnWithoutAPedWarnsAtTheFortiethLookupOnly) {
  debug = true;
  for (int i = 0; i < 41; ++i) {
    Msg m;
    m.u16(4).u32(7).xyz(1, 2, 3).f32(0).f32(100).bit(false).u8(0).u32(0);
    M().OnQvActorSpawn(m.bs);
  }
  EXPECT_EQ(log.Count("STILL no CPed after 40 lookups; SA:MP never streamed this actor in"), 1);
  EXPECT_EQ(log.Count("(no CPed yet, try #"), 40);
  EXPECT_TRUE(lookups[0].second);
  EXPECT_FALSE(lookups[1].second);
  // Repeated spawns of one id must count as one active actor.
  EXPECT_EQ(M().activeCount, 1u);
}

TEST_F(ActorCommandTest, MoveMapsItsSpeedAndCancelsAnExitInFlight) {
  struct Case {
    float speed;
    int32_t mappedMove;  // the hand-built task's move for 4, 6, 7
  };
  // 4.99 and 5.0 lie on either side of the step from move 3 to move 4. A speed of 0 still gives a
  // move, 2, rather than no walk at all.
  const Case cases[] = {{2.5f, 3}, {4.99f, 3}, {5.0f, 4}, {0.f, 2}};
  Actor(2, 0, 0, 0, 0);
  for (const Case& c : cases) {
    Msg m;
    m.u16(2).xyz(3, 4, 0).f32(c.speed);
    M().OnQvActorMove(m.bs);
    // Stops the test here if no walk was made, as back() on an empty list is undefined.
    ASSERT_FALSE(Walks().empty());
    EXPECT_EQ(Walks().back().move, c.mappedMove) << c.speed;
    EXPECT_EQ(Walks().back().target, (gta::GameVector{3, 4, 0}));
  }
  EXPECT_EQ(A(2).walkCheckTick, Now());
  EXPECT_EQ(A(2).traceUntilTick, Now() + 4000);

  // An exit in flight, the ped still seated: ejected from that vehicle.
  const uint32_t v = Vehicle(12, 1, 0, 0, 0);
  // The seat matters: the eject is expected because the ped is still in vehicle 12 when the new
  // order comes.
  world.Seat(v, A(2).ped, 0);
  A(2).exitPending = 1;
  A(2).exitVehicleId = 12;
  Msg m;
  m.u16(2).xyz(3, 4, 0).f32(1);
  M().OnQvActorMove(m.bs);
  EXPECT_EQ(ejectVehicle, v);
  EXPECT_EQ(A(2).exitPending, 0);
  EXPECT_EQ(A(2).exitVehicleId, gta::kNoId);
  EXPECT_EQ(log.Count("ActorManager: Move cancels in-flight exit for actor=2"), 1);

  // No valid ped: the order is dropped with a warning.
  Actor(6);
  Msg none;
  none.u16(6).xyz(3, 4, 0).f32(1);
  M().OnQvActorMove(none.bs);
  EXPECT_EQ(log.Count("ActorManager: Move actor=6 DROPPED - no valid CPed"), 1);
}

TEST_F(ActorCommandTest, SetPatrolKeepsSixteenPointsClearsOnZeroAndDefaultsTheSpeed) {
  Actor(1, 0);
  Msg twenty;
  // Announces 20 points and a speed of 0. Points have x equal to their index, so 15 at index 15
  // shows that the first 16 were kept in order and points 16 to 19 were left out. The speed of 0
  // is replaced by 1.5.
  twenty.u16(1).u8(2).f32(0.f).u8(20);
  for (int i = 0; i < 20; ++i) twenty.xyz(float(i), 1, 0);
  M().OnQvActorSetPatrol(twenty.bs);
  // A reference into the manager's record, so the checks after the second message see its effect
  // without fetching the record again.
  const ActorState& a = A(1);
  EXPECT_EQ(a.patrolCount, 16);
  EXPECT_EQ(a.patrolX[15], 15.f);
  EXPECT_EQ(a.patrolSpeed, 1.5f);
  EXPECT_EQ(a.patrolFlags, 2);
  EXPECT_EQ(a.patrolActive, 1);
  EXPECT_EQ(a.type, ActorType::kPatrolWalker);
  EXPECT_EQ(log.Count("ActorManager: SetPatrol actor=1 points=16 flags=2 speed=1.5"), 1);

  Msg clear;
  clear.u16(1).u8(0).f32(2.f).u8(0);
  M().OnQvActorSetPatrol(clear.bs);
  EXPECT_EQ(a.patrolActive, 0);
  EXPECT_EQ(a.patrolCount, 0);
  EXPECT_EQ(log.Count("ActorManager: SetPatrol actor=1 CLEARED"), 1);
}

// Drives the route command through Path, which builds and sends one message, and Slot, which shows
// the resulting route. Tests call Path repeatedly on the same actor, so a new route replaces the
// one before it.
class DrivePathCommandTest : public ActorCommandTest {
 protected:
  void SetUp() override {
    Actor(5, 0, 0, 0, 0);
    Vehicle(9, 0, 0, 0, 0);
  }
  // actor 5, vehicle 9; points along x, 10 m apart.
  void Path(int count, uint32_t duration = 10000, const std::vector<uint32_t>& times = {}, float badX = 0.f,
            int cutPoints = -1) {
    Msg m;
    m.u16(5).u16(9).u32(duration).u8(0).u8(static_cast<uint8_t>(count));
    // The header still announces count points when cutPoints is smaller, which imitates a payload
    // that ends early.
    const int written = cutPoints < 0 ? count : cutPoints;
    // badX replaces the x of the second point alone; its default of 0 means no bad point.
    for (int i = 0; i < written; ++i) m.xyz(i == 1 && badX != 0.f ? badX : 10.f * i, 0, 0);
    // The times follow the points on the wire, so they cannot be combined with a cut list of
    // points.
    for (uint32_t t : times) m.u32(t);
    M().OnQvActorDrivePath(m.bs);
  }
  // Looks the slot up anew on each call, because a message can give the actor another slot or take
  // it away. A negative routeSlot means no route.
  const gta::DrivePathSlot* Slot() {
    return A(5).routeSlot >= 0 ? &gta::DrivePathSlots()[A(5).routeSlot] : nullptr;
  }
};

TEST_F(DrivePathCommandTest, PointsTimesAndTheirFallbacks) {
  Path(1);
  EXPECT_EQ(log.Count("OnQvActorDrivePath dropped for actor=5 - a route needs at least two waypoints"), 1);
  EXPECT_EQ(Slot(), nullptr);

  // 40 points are cut to 32, which have 31 gaps of 10 m between them, hence the 310 m in the log.
  Path(40);
  ASSERT_NE(Slot(), nullptr);
  EXPECT_EQ(Slot()->curve.pointCount, 32);
  EXPECT_EQ(log.Count("32 waypoints, 310 m over 10.0 s (uniform timing, flags=0x00)"), 1);
  EXPECT_EQ(A(5).type, ActorType::kVehicleDriver);

  // With a duration of 0 the last time, 2000 ms, becomes the duration.
  Path(3, 0, {0, 1000, 2000});
  ASSERT_NE(Slot(), nullptr);
  EXPECT_EQ(Slot()->timeCount, 3);
  EXPECT_EQ(Slot()->durationMs, 2000u);
  EXPECT_EQ(log.Count("3 waypoints, 20 m over 2.0 s (keyed timing"), 1);

  // Two equal times are already not strictly increasing, so the times are discarded. That leaves
  // no source for the duration, which is why a second warning follows.
  Path(3, 0, {0, 1000, 1000});
  EXPECT_EQ(log.Count("per-waypoint times are not strictly increasing, falling back to even spacing"), 1);
  EXPECT_EQ(log.Count("durationMs is 0 and no per-waypoint times"), 1);

  // The second of three points is out of the world. Two points still make a route, but three times
  // no longer pair up with them, so the route runs on the 4000 ms duration instead.
  Path(3, 4000, {0, 1000, 2000}, 20000.5f);
  EXPECT_EQ(log.Count("dropped waypoints with out-of-world coordinates"), 1);
  ASSERT_NE(Slot(), nullptr);
  EXPECT_EQ(Slot()->timeCount, 0);  // a dropped point forces uniform timing
  EXPECT_EQ(Slot()->curve.pointCount, 2);

  // Four points are announced and two arrive. The route is played with those two, 10 m apart, and
  // the log marks it as truncated.
  Path(4, 4000, {}, 0.f, 2);
  EXPECT_EQ(log.Count("2 waypoints, 10 m over 4.0 s (uniform timing, flags=0x00) [TRUNCATED PAYLOAD]"), 1);
}

TEST_F(DrivePathCommandTest, CountZeroStopsARouteAndIsQuietWithout) {
  log.lines.clear();
  Path(0);
  EXPECT_TRUE(log.lines.empty());

  Path(2);
  ASSERT_NE(Slot(), nullptr);
  Path(0);
  EXPECT_EQ(Slot(), nullptr);
  EXPECT_EQ(gta::RouteSlotDriving(9), -1);
  // Stopping does more than free the slot: the brake is fully applied, so the vehicle does not
  // roll on.
  EXPECT_EQ(Peek<float>(vehicles[9] + sim_game::kBrakePedal), 1.0f);
  EXPECT_EQ(log.Count("ActorManager: DrivePath actor=5 STOPPED"), 1);
}

// Actors 100 to 107 take all eight slots first. The ninth route is refused and must not push out
// one that is playing.
TEST_F(DrivePathCommandTest, ANinthRouteFindsNoSlot) {
  for (uint16_t id = 100; id < 108; ++id) ASSERT_GE(gta::AcquireDrivePathSlot(Actor(id)), 0);
  Path(2);
  EXPECT_EQ(log.Count("OnQvActorDrivePath dropped for actor=5 - no free path slot (8 routes already playing)"), 1);
  EXPECT_EQ(A(5).routeSlot, -1);
}

TEST_F(ActorCommandTest, PosSyncWithoutAllSixRowsKeepsTheDefaultRows) {
  Actor(5).authority = ActorAuthority::kRemote;
  Msg m;
  // Three of the six row floats are sent. The row (0, 1, 0) differs from the default forward (1,
  // 0, 0), so a handler that stored an incomplete set would be caught. The position part of the
  // sync is still accepted.
  m.u16(5).xyz(1, 2, 3).f32(0.5f).xyz(0.1f, 0, 0).u8(0).xyz(0, 1, 0);
  M().OnQvActorPosSync(m.bs);
  const ActorState& a = A(5);
  EXPECT_EQ(a.posSync, 1);
  EXPECT_EQ(a.syncHasMatrix, 0);
  EXPECT_EQ(Vec3(a.syncForward), (gta::GameVector{1, 0, 0}));
  EXPECT_EQ(Vec3(a.syncUp), (gta::GameVector{0, 0, 1}));
  EXPECT_EQ(a.syncTick, Now());

  // SELF, or holding a route: ignored without a word.
  Actor(6).authority = ActorAuthority::kSelf;
  Msg self;
  self.u16(6).xyz(1, 2, 3).f32(0).xyz(0, 0, 0).u8(1);
  M().OnQvActorPosSync(self.bs);
  EXPECT_EQ(A(6).posSync, 0);
}

TEST_F(ActorCommandTest, SetAuthorityOnlyActsOnAChangeAndContinuesAHeldVehicleSync) {
  ActorState& a = Actor(5);
  const uint32_t v = Vehicle(9, 0, 0, 0, 0);
  a.type = ActorType::kVehicleDriver;
  a.vehicleId = 9;
  a.authority = ActorAuthority::kRemote;
  a.posSync = 1;
  a.syncTick = Now();
  a.syncPos[0] = 100.f;
  a.syncVelocity[0] = 2.f;
  a.syncHeading = 1.0f;
  // Makes the sync one second old before authority changes, which is past the 0.6 s limit on
  // extrapolation.
  Tick(Now() + 1000);
  Msg self;
  self.u16(5).u8(1);
  M().OnQvActorSetAuthority(self.bs);
  EXPECT_EQ(a.authority, ActorAuthority::kSelf);
  // The vehicle was created at the origin, so 101.2 can come only from the sync: 100 + 0.6 * 2.
  EXPECT_FLOAT_EQ(PosOf(v).x, 100.f + 0.6f * 2.f);  // 1 s old, extrapolated as 0.6 s
  EXPECT_EQ(SpeedOf(v).x, 2.f);
  EXPECT_EQ(log.Count("ActorManager: actor=5 position authority=SELF"), 1);

  Msg again;
  // Authority is already SELF, and the value 7 must not be taken as a change to REMOTE, so no
  // second line is logged.
  again.u16(5).u8(7);
  M().OnQvActorSetAuthority(again.bs);
  EXPECT_EQ(log.Count("position authority"), 1);

  Msg remote;
  remote.u16(5).u8(0);
  M().OnQvActorSetAuthority(remote.bs);
  // A return to REMOTE discards the held sync, so the actor waits for a new one.
  EXPECT_EQ(a.posSync, 0);

  // An older sync is not continued.
  a.posSync = 1;
  a.syncTick = Now() - 2500;
  Msg late;
  late.u16(5).u8(1);
  M().OnQvActorSetAuthority(late.bs);
  EXPECT_FLOAT_EQ(PosOf(v).x, 101.2f);
}

TEST_F(ActorCommandTest, VehicleHealthIgnoresNaNAndCapsAtFiveThousand) {
  ActorState& a = Actor(5);
  a.vehicleId = 9;
  const uint32_t v = Vehicle(9, 0, 0, 0, 0);
  Msg nan;
  // Sent before the valid value, while the record still says that no health is known. That shows
  // the NaN neither sets the flag nor reaches the vehicle.
  nan.u16(5).f32(Nan());
  M().OnQvActorVehicleHealth(nan.bs);
  EXPECT_EQ(a.vehicleHpKnown, 0);
  EXPECT_EQ(Peek<float>(v + sim_game::kVehicleHealth), 1000.f);
  Msg big;
  big.u16(5).f32(6000.f);
  M().OnQvActorVehicleHealth(big.bs);
  // The limit applies to both the record and the game's vehicle, so 6000 is stored as 5000 in each
  // and the two agree.
  EXPECT_EQ(a.vehicleHpBaseline, 5000.f);
  EXPECT_EQ(Peek<float>(v + sim_game::kVehicleHealth), 5000.f);
  EXPECT_EQ(log.Count("ActorManager: VehicleHealth actor=5 veh=9 hp=5000"), 1);
}

// Unlike Move, SetPatrol and PosSync, a teleport is not refused for a dead actor.
TEST_F(ActorCommandTest, TeleportMovesADeadActorAndStopsIt) {
  ActorState& a = Actor(5, 0, 1, 1, 1);
  a.dead = 1;
  // Gives the ped some speed, so that the zero checked below shows it was really stopped.
  world.Memory().PokeValue(a.ped + sim_game::kMoveSpeed, gta::GameVector{1, 1, 0});
  Msg m;
  m.u16(5).xyz(7, 8, 9);
  M().OnQvActorTeleport(m.bs);
  EXPECT_EQ(PosOf(a.ped), (gta::GameVector{7, 8, 9}));
  EXPECT_EQ(Peek<gta::GameVector>(a.ped + sim_game::kPlacement), (gta::GameVector{7, 8, 9}));
  EXPECT_EQ(SpeedOf(a.ped), (gta::GameVector{}));
  EXPECT_EQ(flush_.CallCount(), 1u);
  EXPECT_EQ(restart_.CallCount(), 1u);  // StopPed
  EXPECT_EQ(Vec3(a.lastMovedPos), (gta::GameVector{7, 8, 9}));
  EXPECT_EQ(log.Count("ActorManager: Teleport actor=5 -> (7.00 8.00 9.00)"), 1);
}

// The vehicle stands at x = 10 and the update says 0, so the vehicle is moved only if nothing else
// is steering it. A sync counts as fresh up to 1999 ms and no longer at 2000 ms.
TEST_F(ActorCommandTest, UpdateCorrectsAnIdleDriversVehicleOnlyWhenNotBusy) {
  struct Case {
    const char* what;
    std::function<void(ActorState&)> busy;
    bool moved;
  };
  const Case cases[] = {
      {"idle", [](ActorState&) {}, true},
      {"route", [](ActorState& a) { gta::AcquireDrivePathSlot(a); }, false},
      {"driving", [](ActorState& a) { a.driving = 1; }, false},
      {"fresh sync", [this](ActorState& a) { a.posSync = 1, a.syncTick = Now() - 1999; }, false},
      {"old sync", [this](ActorState& a) { a.posSync = 1, a.syncTick = Now() - 2000; }, true},
  };
  for (const Case& c : cases) {
    // Frees the slot from the route case before the actor is set up again; otherwise the later
    // cases would still count as holding a route.
    gta::ReleaseDrivePathSlot(A(5));
    ActorState& a = Actor(5, 0);
    a.type = ActorType::kVehicleDriver;
    a.driving = 0;
    a.posSync = 0;
    const uint32_t v = Vehicle(9, 0, 10, 0, 0);
    world.Seat(v, a.ped, 0);
    // Has to run after the resets above, which would otherwise wipe out the state it sets.
    c.busy(a);
    Msg m;
    m.u16(5).xyz(0, 0, 0).f32(0).f32(100);
    M().OnQvActorUpdate(m.bs);
    EXPECT_EQ(PosOf(v).x == 0.f, c.moved) << c.what;
  }
  // Two of the five cases move the vehicle, idle and old sync, and each logs one correction of 10
  // m.
  EXPECT_EQ(log.Count("ActorManager: driver 5 pos-correct veh (10.0,0.0)->(0.0,0.0) d=10.0"), 2);
}

TEST_F(ActorCommandTest, UpdateAndDespawnCarryDeathAndTheRecordsEnd) {
  ActorState& a = Actor(5, 0);
  // Gives the actor a route, so the check for -1 below proves that death releases the slot.
  gta::AcquireDrivePathSlot(a);
  // A secondary task (an aim) goes with the death, deleted, not just unlinked.
  const uint32_t secondary = Peek<uint32_t>(a.ped + sim_game::kIntelligence) + sim_game::kTaskManagerInIntelligence +
                             sim_game::kSecondarySlot0;
  world.Memory().PokeValue<uint32_t>(secondary, world.PoolTask(41));
  const gta::routines::TaskDeletingDtor dtor{sim_game::kTaskDeletingDtor, "dtor"};
  // Stands in for the game's deleting destructor and counts its calls. It has to exist before the
  // update is sent, as the death runs that routine.
  FakeGameRoutine<gta::routines::TaskDeletingDtor> dtorFake{dtor};
  Msg dead;
  dead.u16(5).xyz(0, 0, 0).f32(0).f32(0);
  M().OnQvActorUpdate(dead.bs);
  EXPECT_EQ(a.dead, 1);
  EXPECT_EQ(a.routeSlot, -1);
  EXPECT_EQ(Peek<uint32_t>(secondary), 0u);
  EXPECT_EQ(dtorFake.CallCount(), 1u);
  EXPECT_EQ(Peek<float>(a.ped + sim_game::kPedHealth), 0.f);
  EXPECT_EQ(log.Count("ActorManager: actor=5 is DEAD (health <= 0) - tasks flushed, orders ignored until revived"), 1);
  Msg alive;
  alive.u16(5).xyz(0, 0, 0).f32(0).f32(50);
  M().OnQvActorUpdate(alive.bs);
  EXPECT_EQ(a.dead, 0);
  EXPECT_EQ(Peek<float>(a.ped + sim_game::kPedHealth), 50.f);
  EXPECT_EQ(log.Count("ActorManager: actor=5 revived (health > 0 again)"), 1);

  const uint32_t active = M().activeCount;
  Msg despawn;
  despawn.u16(5);
  M().OnQvActorDespawn(despawn.bs);
  EXPECT_EQ(a.inUse, 0);
  EXPECT_EQ(M().activeCount, active - 1);
  // A second despawn of the same actor is logged again but must not lower the active count twice.
  Msg again;
  again.u16(5);
  M().OnQvActorDespawn(again.bs);
  EXPECT_EQ(M().activeCount, active - 1);
  EXPECT_EQ(log.Count("ActorManager: QvActorDespawn id=5"), 2);
}

}  // namespace
}  // namespace qv::test
