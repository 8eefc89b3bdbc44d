// Actor combat over the simulated world: the hit chance and the hit-roll
// sequence, damage with armour, the shot cadence and range, shots counted
// from the clip with the 40 m damage range and the kill pause, the target
// resolution order, the drive-by task and its private table, and the combat
// and marker commands with their checks.
#include <cmath>

#include "actor_rows_fixture.h"
#include "game/return_zero_stub.h"
#include "world/actors/actor_combat.h"
#include "world/actors/drive_by_task.h"

namespace qv::test {
namespace {

using gta::ActorState;
using gta::GameVector;
using gta::ShootDecision;
using gta::TargetKind;
namespace R = gta::routines;

constexpr uint32_t kStepEntry = 0x61B000;  // entry 5 of the planted task table
constexpr uint16_t kLocalId = 3, kRemoteId = 4;

// Puts a local player ped with 100 health at the origin and fakes the game routines that combat
// calls. The fakes are members, so they stay installed for the whole test and their recorded calls
// can be checked at its end.
class CombatTest : public ActorRowsTest {
 protected:
  CombatTest() {
    // The roll sequence, the private drive-by table and the manager's counters outlive a single
    // test. Without these resets a result would depend on which tests ran before.
    gta::ResetHitRollForTests();
    gta::ForgetDriveByDispatchTableForTests();
    M().firedShotCount = 0;
    M().localKillTick = 0;
    M().shotEventCount = 0;
    localId = kLocalId;
    local_ = world.AddPed(15, 0.f, 0.f, 0.f).address;
    PokeF(local_ + sim_game::kPedHealth, 100.f);
    playerPed_.Returns(local_);
    // Returns the task address it was given, as a constructor does, so the caller goes on with the
    // memory it allocated.
    driveByCtor_.Does([](uint32_t task, uint32_t, const GameVector*, float, int32_t, int32_t, int32_t) { return task; });
    // Points entry 5 of the game's task table at kStepEntry, the address stepFake_ answers for.
    // The private table copies this entry, so it has to be in place before the first drive-by task
    // is built.
    world.Memory().PokeValue<uint32_t>(sim_game::kTaskVtable + 4 * 5, kStepEntry);
    blip_.Returns(5);
  }

  // An actor with a ped at (x, y, 0) shooting at `target` of `kind`.
  ActorState& Shooter(uint16_t id, int slot, float x, float y, uint16_t target, TargetKind kind) {
    // Sets the shooting state directly, without a command, so these tests do not depend on how
    // messages are parsed.
    ActorState& a = Actor(id, slot, x, y, 0.f);
    a.shooting = 1;
    a.weapon = 31;
    a.targetPlayerId = target;
    a.targetKind = kind;
    return a;
  }
  void SetClip(uint32_t ped, int32_t clip, uint8_t slot = 0) {
    // Both writes are needed: the slot byte selects which weapon entry is read, and the clip count
    // lies 8 bytes into that entry.
    world.Memory().PokeValue<uint8_t>(ped + sim_game::kWeaponSlot, slot);
    world.Memory().PokeValue<int32_t>(ped + sim_game::kWeapons + sim_game::kWeaponStride * slot + 8, clip);
  }
  // Event 1 is a hit and event 0 a shot. A shot that misses adds only to the second count.
  size_t Hits() const { return Events(1).size(); }
  size_t Shots() const { return Events(0).size(); }
  float Health(uint32_t ped) { return Peek<float>(ped + sim_game::kPedHealth); }

  uint32_t local_ = 0;
  ActorFake<R::kGiveWeapon> give_{R::kGiveWeapon};
  ActorFake<R::kAddWeaponModel> model_{R::kAddWeaponModel};
  ActorFake<R::kSetCurrentWeapon> current_{R::kSetCurrentWeapon};
  ActorFake<R::kProcessLineOfSight> los_{R::kProcessLineOfSight};
  ActorFake<R::kAddBulletTrace> trace_{R::kAddBulletTrace};
  ActorFake<R::kFireWeapon> fire_{R::kFireWeapon};
  ActorFake<R::kDriveByCtor> driveByCtor_{R::kDriveByCtor};
  ActorFake<R::kBlipForEntity> blip_{R::kBlipForEntity};
  ActorFake<R::kBlipColour> blipColour_{R::kBlipColour};
  ActorFake<R::kBlipSprite> blipSprite_{R::kBlipSprite};
  ActorFake<R::kBlipDisplay> blipDisplay_{R::kBlipDisplay};
  // Declared before stepFake_, which is constructed from it. The same holds for dtor_ and
  // dtorFake_.
  const R::TaskStepWithPed step_{kStepEntry, "drive-by step"};
  FakeGameRoutine<R::TaskStepWithPed> stepFake_{step_};
  const R::TaskDeletingDtor dtor_{sim_game::kTaskDeletingDtor, "dtor"};
  FakeGameRoutine<R::TaskDeletingDtor> dtorFake_{dtor_};
};

// The generator written again from its definition, on 64-bit arithmetic.
uint32_t ReferenceRoll(uint64_t& s) {
  // In 64 bits a left shift keeps the bits that a 32-bit generator would lose, so they are masked
  // off. The right shift in the middle cannot create any and needs no mask.
  s = (s ^ (s << 13)) & 0xFFFFFFFFu;
  s = s ^ (s >> 17);
  s = (s ^ (s << 5)) & 0xFFFFFFFFu;
  return static_cast<uint32_t>(s);
}

TEST(CombatMaths, HitChanceInThousandths) {
  // Standing still at 0 m gives 600, and 10 m takes off 100. At that rate 60 m would leave
  // nothing, yet 80 is expected, the same floor that the 200 m case reaches. At 20 m the distance
  // alone leaves 400, and the moving flag takes it down to 250.
  const struct {
    float distance, speed;
    bool moving;
    int32_t expected;
  } cases[] = {{10.f, 0.f, false, 500}, {60.f, 0.f, false, 80}, {0.f, 0.3f, false, 240},
               {20.f, 0.f, true, 250},  {0.f, 0.f, false, 600}, {200.f, 2.f, true, 80}};
  for (const auto& c : cases)
    EXPECT_EQ(gta::HitThreshold(c.distance, c.speed, c.moving), c.expected) << c.distance << " " << c.speed;
}

TEST(CombatMaths, WeaponTypesAreTheGames) {
  // The values sit on the edges of the accepted ranges: 18 and 22 enclose the gap from 19 to 21,
  // and 46 is the last one accepted. The largest unsigned value must not slip through as -1.
  for (uint32_t w : {0u, 1u, 18u, 22u, 46u}) EXPECT_TRUE(gta::IsGameWeaponType(w)) << w;
  for (uint32_t w : {19u, 20u, 21u, 47u, 0xFFFFFFFFu}) EXPECT_FALSE(gta::IsGameWeaponType(w)) << w;
}

TEST_F(CombatTest, HitRollsFollowTheFixedSequenceFromTheFirstShot) {
  ActorState& a = Shooter(1, 0, 10.f, 0.f, kLocalId, TargetKind::kLocalPlayer);
  // A copy of the generator starts from the same seed and is stepped once per shot, so the two
  // stay in step only if FireShot draws exactly one roll each time.
  uint64_t s = gta::kHitRollSeed;
  size_t expectedHits = 0;
  for (int i = 0; i < 40; ++i) {
    // Health is refilled before each shot so that the target never dies during the sequence.
    PokeF(local_ + sim_game::kPedHealth, 100.f);
    gta::FireShot(a, local_, 0.f, 0.f, 0.f, 10.f, false);
    // At 10 m, with no speed and the moving flag off, the threshold is 500, so a roll of 499 hits
    // and one of 500 misses.
    expectedHits += ReferenceRoll(s) % 1000 < 500 ? 1 : 0;
    ASSERT_EQ(Hits(), expectedHits) << "shot " << i;
  }
  // All hits or all misses would match even without a working roll, so the sequence must contain
  // both.
  EXPECT_GT(expectedHits, 0u);
  EXPECT_LT(expectedHits, 40u);
  EXPECT_EQ(Shots(), 40u);
  // The hit record is 11 bytes: one leading byte, the actor id at 1, the damage at 3 and the
  // weapon at 7. The values are unaligned, hence the reads by byte offset.
  const std::vector<uint8_t> hit = Events(1)[0].bytes;
  ASSERT_EQ(hit.size(), 11u);
  EXPECT_EQ(At<uint16_t>(hit, 1), 1);
  EXPECT_FLOAT_EQ(At<float>(hit, 3), 1.0f);
  EXPECT_EQ(At<uint32_t>(hit, 7), 31u);
  const std::vector<uint8_t> shot = Events(0)[0].bytes;
  ASSERT_EQ(shot.size(), 19u);
  EXPECT_EQ(At<uint32_t>(shot, 15), 31u);
}

TEST_F(CombatTest, ArmourTakesTheHitFirst) {
  world.Memory().PokeValue<float>(local_ + 0x548, 0.5f);
  // Armour of 0.5 absorbs half of the 1.0 damage and the rest comes off health, 100 to 99.5. The
  // result is false because the ped survives.
  EXPECT_FALSE(gta::DamageLocalPed(local_, 1.0f));
  EXPECT_FLOAT_EQ(Peek<float>(local_ + 0x548), 0.f);
  EXPECT_FLOAT_EQ(Health(local_), 99.5f);
  PokeF(local_ + sim_game::kPedHealth, 0.5f);
  // Health stops at 0 instead of going to -0.5, and true reports the death.
  EXPECT_TRUE(gta::DamageLocalPed(local_, 1.0f));
  EXPECT_FLOAT_EQ(Health(local_), 0.f);
}

TEST_F(CombatTest, ATargetInAVehicleIsShotEvery320MillisecondsWithin45Metres) {
  const uint32_t other = world.AddPed(1, 45.f, 0.f, 0.f).address;
  world.Seat(Vehicle(9, 0, 45.f, 0.f, 0.f), other, 0);
  remotePeds[kRemoteId] = other;
  Shooter(1, 0, 0.f, 0.f, kRemoteId, TargetKind::kOtherPlayer);
  // The first shot needs no waiting time. The next is due 320 ms later, so the frame at 1319 adds
  // nothing and the one at 1320 does.
  Frame(1000);
  EXPECT_EQ(A(1).shootDecision, ShootDecision::kTargetInVehicle);
  EXPECT_EQ(Shots(), 1u);
  Frame(1319);
  EXPECT_EQ(Shots(), 1u);
  Frame(1320);
  EXPECT_EQ(Shots(), 2u);
  // At exactly 45 m the target was still shot at. Only the distance changes here, as 680 ms have
  // passed since the last shot.
  MoveTo(other, 45.1f, 0.f, 0.f);
  Frame(2000);
  EXPECT_EQ(Shots(), 2u);
  EXPECT_EQ(log.Count("ActorManager: shoot actor=1 decision=TARGET_IN_VEHICLE(shoot-at-pos)"), 1)
      << "the decision is logged once";
}

TEST_F(CombatTest, ClipDropsCountShotsThatHurtWithin40MetresOnlyOutsideTheKillPause) {
  Shooter(1, 0, 39.9f, 0.f, kLocalId, TargetKind::kLocalPlayer);
  const uint32_t ped = Ped(1);
  los_.Returns(0);
  SetClip(ped, 12);
  // The first frame only records the clip of 12, since there is no earlier value to compare it
  // with. The drop to 11 in the next frame is what counts as a shot.
  Frame(1000);
  EXPECT_EQ(A(1).shootDecision, ShootDecision::kApplyArmedTask);
  SetClip(ped, 11);
  Frame(1016);
  EXPECT_EQ(M().firedShotCount, 1u);
  EXPECT_EQ(Hits(), 1u);
  EXPECT_FLOAT_EQ(Health(local_), 99.f);
  // A rising clip is not a shot, but it becomes the new value that later drops are measured from.
  SetClip(ped, 30);  // a reload
  Frame(1032);
  EXPECT_EQ(M().firedShotCount, 1u);
  // At 40 m a counted shot does no damage.
  MoveTo(ped, 40.f, 0.f, 0.f);
  // The actor's own position is moved along with the ped, so that both agree on the distance.
  A(1).pos[0] = 40.f;
  SetClip(ped, 29);
  Frame(1048);
  EXPECT_EQ(M().firedShotCount, 2u);
  EXPECT_EQ(Hits(), 1u);
  // A killing hit pauses clip damage of every actor for 3 s.
  MoveTo(ped, 10.f, 0.f, 0.f);
  A(1).pos[0] = 10.f;
  // Clip hits do 1.0 damage, so this health makes the next one fatal.
  PokeF(local_ + sim_game::kPedHealth, 1.0f);
  SetClip(ped, 28);
  Frame(2000);
  EXPECT_EQ(Hits(), 2u);
  EXPECT_EQ(M().localKillTick, 2000u);
  // The target is alive again, so only the pause can hold back the next hit. It runs from tick
  // 2000: at 4999 it still holds, and at 5000, exactly 3000 ms later, damage is back.
  PokeF(local_ + sim_game::kPedHealth, 100.f);
  SetClip(ped, 27);
  Frame(4999);
  EXPECT_EQ(Hits(), 2u);
  SetClip(ped, 26);
  Frame(5000);
  EXPECT_EQ(Hits(), 3u);
  // The plug-in's own shots are not paused.
  M().localKillTick = 5000;
  // Starting the sequence again fixes the ten rolls below, so whether at least one of them hits
  // does not depend on earlier shots.
  gta::ResetHitRollForTests();
  ActorState& a = A(1);
  for (int i = 0; i < 10; ++i) gta::FireShot(a, local_, 0.f, 0.f, 0.f, 0.f, false);
  EXPECT_GT(Hits(), 3u);
  // A weapon slot past the table reads no clip.
  SetClip(ped, 5, 13);
  // Slot 13 must leave lastClip at -1, the value for no reading, rather than take the 5 written
  // beyond the table.
  Frame(6000);
  EXPECT_EQ(A(1).lastClip, -1);
}

TEST_F(CombatTest, TargetsResolveLocalThenPoolThenPeerSync) {
  const uint32_t remote = world.AddPed(1, 50.f, 0.f, 0.f).address;
  const uint32_t nearPeer = world.AddPed(2, 100.f, 0.f, 0.f).address;
  const uint32_t excluded = world.AddPed(3, 100.5f, 0.f, 0.f).address;
  remotePeds[kRemoteId] = remote;
  // Peer syncs are judged by age against this tick. Peer 7 is 1000 ms old and is accepted, while
  // peer 8, at 3001 ms, is too old. Peers 9 and 10 are fresh but each has one of its two flags
  // off.
  Tick(10000);
  peers[kRemoteId] = {true, true, 9999, {100.2f, 0.f, 0.f}};
  peers[7] = {true, true, 9000, {100.2f, 0.f, 0.f}};
  peers[8] = {true, true, 6999, {100.2f, 0.f, 0.f}};
  peers[9] = {true, false, 9999, {100.2f, 0.f, 0.f}};
  peers[10] = {false, true, 9999, {100.2f, 0.f, 0.f}};
  const uint32_t ex[1] = {excluded};
  // The kind can override the id: 99 as a local target still gives the local ped, while the local
  // id as another player gives nothing. Without a kind the id decides. kNoId gives no target, even
  // with the local kind.
  const struct {
    uint16_t id;
    TargetKind kind;
    uint32_t expected;
  } cases[] = {
      {gta::kNoId, TargetKind::kLocalPlayer, 0},     {kLocalId, TargetKind::kUnspecified, local_},
      {99, TargetKind::kLocalPlayer, local_},        {kLocalId, TargetKind::kOtherPlayer, 0},
      {kRemoteId, TargetKind::kUnspecified, remote}, {7, TargetKind::kOtherPlayer, nearPeer},
      {8, TargetKind::kOtherPlayer, 0},              {9, TargetKind::kOtherPlayer, 0},
      {10, TargetKind::kOtherPlayer, 0},             {1024, TargetKind::kOtherPlayer, 0},
  };
  // Gives id 1024 a fresh and complete sync, so the 0 expected for it comes from the id being out
  // of range and not from absent data.
  peers[1024] = {true, true, 9999, {100.2f, 0.f, 0.f}};
  for (const auto& c : cases)
    EXPECT_EQ(gta::ResolveTargetPed(c.id, c.kind, ex, 1), c.expected) << c.id << " kind " << int(c.kind);
}

TEST_F(CombatTest, TheDriveByTaskRunsOnItsPrivateTableAndIsRebuiltForANewPed) {
  ActorState& a = Actor(1, 0, 0.f, 0.f, 0.f);
  const uint32_t car = Vehicle(9, 0, 0.f, 0.f, 0.f);
  SeatActor(1, car, 0);
  a.driveBy = 1;
  // Aiming at a fixed point keeps the target resolution out of this test.
  a.driveByAtPos = 1;
  a.weapon = 28;
  a.targetPos[0] = 10.f;
  // A step result of 0 means the task goes on, and 1 means it has finished.
  stepFake_.Returns(0);
  Frame(1000);
  const uint32_t task = A(1).driveByTask;
  ASSERT_NE(task, 0u);
  EXPECT_EQ(A(1).driveByTaskPed, Ped(1));
  // The first word of a task is its table pointer. It must no longer be the game's table, which
  // other tasks use and which therefore must not be changed.
  const uint32_t table = Peek<uint32_t>(task);
  ASSERT_NE(table, sim_game::kTaskVtable);
  for (uint32_t i = 0; i < gta::kDriveByTableEntries; ++i) {
    // Entries 0 to 5 are copied from the game's table and those after them lead to a stub that
    // returns zero, so a call through a later entry still lands on valid code.
    const uint32_t want = i < 6 ? Peek<uint32_t>(sim_game::kTaskVtable + 4 * i) : qv::fixes::ReturnZeroStub();
    EXPECT_EQ(Peek<uint32_t>(table + 4 * i), want) << "entry " << i;
  }
  const auto ctor = driveByCtor_.Calls().at(0);
  EXPECT_EQ(std::get<3>(ctor), 60.0f);
  EXPECT_EQ(std::get<4>(ctor), 100);
  EXPECT_EQ(std::get<5>(ctor), 4);
  EXPECT_EQ(std::get<6>(ctor), 0);
  ASSERT_EQ(stepFake_.CallCount(), 1u);
  EXPECT_EQ(stepFake_.Calls()[0], std::make_tuple(task, Ped(1)));
  EXPECT_EQ(Shots(), 1u);
  // Another ped for the actor: the old task goes, a new one is built.
  const uint32_t other = world.AddPed(1, 0.f, 0.f, 0.f).address;
  // The new ped sits in the same car, so the rebuild is caused by the change of ped and not by a
  // lost seat.
  world.Seat(car, other, 1);
  A(1).ped = other;
  Frame(1100);
  ASSERT_EQ(dtorFake_.CallCount(), 1u);
  // The second argument is the deleting destructor's flag: 1 asks it to free the task's memory as
  // well as destroy it.
  EXPECT_EQ(dtorFake_.Calls()[0], std::make_tuple(task, 1));
  EXPECT_NE(A(1).driveByTask, 0u);
  EXPECT_EQ(A(1).driveByTaskPed, other);
  EXPECT_EQ(Peek<uint32_t>(A(1).driveByTask), table) << "the table is built once";
  // A finished step deletes the task.
  stepFake_.Returns(1);
  Frame(1200);
  EXPECT_EQ(A(1).driveByTask, 0u);
  EXPECT_EQ(dtorFake_.CallCount(), 2u);
}

TEST_F(CombatTest, ADriveByOrderWithoutASeatWaitsAndWarnsOnceAfterEightSeconds) {
  ActorState& a = Actor(1, 0);
  a.driveBy = 1;
  a.driveByOrderTick = 1000;
  // The order is 4000, 8000, 8001 and 11000 ms old in these frames. The log is counted after the
  // last one, so a warning repeated in a later frame would show up.
  for (uint32_t t : {5000u, 9000u, 9001u, 12000u}) Frame(t);
  EXPECT_EQ(log.Count("has a DRIVE-BY order but has not been in a seat for 8 s"), 1);
  EXPECT_EQ(A(1).driveBy, 1) << "held, not dropped";
  EXPECT_EQ(driveByCtor_.CallCount(), 0u);
}

TEST_F(CombatTest, ArmingChecksTheWeaponAgainBeforeAnyGameCall) {
  ActorState& a = Actor(1, 0);
  // Written straight into the state, past the check that the commands make.
  a.weapon = 47;
  gta::ApplyActorWeapon(a);
  EXPECT_EQ(give_.CallCount(), 0u);
  a.weapon = 24;
  // An ammo count of 0 is passed to the game as 9999.
  a.ammo = 0;
  // The repeated call gives the weapon again, but the log line is written only once for the same
  // actor and weapon.
  gta::ApplyActorWeapon(a);
  gta::ApplyActorWeapon(a);
  ASSERT_EQ(give_.CallCount(), 2u);
  EXPECT_EQ(give_.Calls()[0], std::make_tuple(Ped(1), 24, 9999, 1));
  // The game's count is signed: larger counts are capped, never negative.
  for (const uint32_t ammo : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    // 0x7FFFFFFF just fits the signed count. 0x80000000 would turn into a negative number if it
    // were passed on unchanged.
    a.ammo = ammo;
    gta::ApplyActorWeapon(a);
    EXPECT_EQ(std::get<2>(give_.Calls().back()), INT32_MAX) << ammo;
  }
  EXPECT_EQ(current_.Calls()[0], std::make_tuple(Ped(1), 24));
  EXPECT_EQ(log.Count("GTA: arm actor=1 wpn=24"), 1);
}

// The nine commands.
class CombatCommandTest : public CombatTest {
 protected:
  // The local byte at the end is optional on the wire. With the default of -1 it is left out,
  // which is a different case from sending 0.
  Msg PlayerOrder(uint16_t actor, uint16_t target, uint32_t weapon, int local = -1) {
    Msg m;
    m.u16(actor).u16(target).u32(weapon).u8(0);
    if (local >= 0) m.u8(static_cast<uint8_t>(local));
    return m;
  }
  // Shot events carry no flags byte, so their tests pass false to leave it out.
  Msg PointOrder(uint16_t actor, float x, float y, float z, uint32_t weapon, bool flags = true) {
    Msg m;
    m.u16(actor).xyz(x, y, z).u32(weapon);
    if (flags) m.u8(0);
    return m;
  }
};

TEST_F(CombatTest, AnAimTaskIsDroppedOnlyOnceItsHoldTimeHasPassed) {
  ActorState& a = Actor(1, 0);
  // The first secondary task slot is reached through the ped's intelligence pointer, then the task
  // manager inside it.
  const uint32_t slot = Peek<uint32_t>(a.ped + sim_game::kIntelligence) + sim_game::kTaskManagerInIntelligence +
                        sim_game::kSecondarySlot0;
  world.Memory().PokeValue<uint32_t>(slot, world.PoolTask(40));
  a.aimTaskActive = 1;
  a.aimTick = 5000;
  // An age of exactly kAimHoldMs still keeps the task. One millisecond more clears the flag,
  // empties the slot and destroys the task, all in one call.
  gta::AimExpiry(a, 5000 + gta::kAimHoldMs);
  EXPECT_EQ(a.aimTaskActive, 1);
  EXPECT_NE(Peek<uint32_t>(slot), 0u);
  EXPECT_EQ(dtorFake_.CallCount(), 0u);
  gta::AimExpiry(a, 5000 + gta::kAimHoldMs + 1);
  EXPECT_EQ(a.aimTaskActive, 0);
  EXPECT_EQ(Peek<uint32_t>(slot), 0u);
  EXPECT_EQ(dtorFake_.CallCount(), 1u);
}

TEST_F(CombatCommandTest, ShootPlayerTakesTheTargetKindAndLogsNewPairsOnly) {
  Actor(1, 0);
  // A message without the trailing byte must leave the kind open instead of reading as "other
  // player".
  const struct {
    int local;
    TargetKind kind;
  } kinds[] = {{-1, TargetKind::kUnspecified}, {0, TargetKind::kOtherPlayer}, {1, TargetKind::kLocalPlayer}};
  for (const auto& k : kinds) {
    Msg m = PlayerOrder(1, 5, 31, k.local);
    M().OnQvActorShootPlayer(m.bs);
    EXPECT_EQ(A(1).targetKind, k.kind);
  }
  EXPECT_EQ(A(1).shooting, 1);
  // The three orders above share actor, target and weapon, so one line covers them. The change to
  // weapon 24 below earns a second.
  EXPECT_EQ(log.Count("ActorManager: ShootPlayer actor=1 target=5 wpn=31"), 1);
  Msg w = PlayerOrder(1, 5, 24);
  M().OnQvActorShootPlayer(w.bs);
  EXPECT_EQ(log.Count("ActorManager: ShootPlayer actor=1 target=5 wpn=24"), 1);
  Msg keep = PlayerOrder(1, 5, 0);
  M().OnQvActorShootPlayer(keep.bs);
  EXPECT_EQ(A(1).weapon, 24u) << "0 keeps the weapon";
}

TEST_F(CombatCommandTest, SetWeaponReadsWeaponThenAmmoAndZeroStopsShooting) {
  ActorState& a = Actor(1, 0);
  a.shooting = 1;
  Msg m;
  // The order on the wire is weapon, then ammo. The differing values 0 and 50 would reveal a swap.
  m.u16(1).u32(0).u32(50);
  M().OnQvActorSetWeapon(m.bs);
  EXPECT_EQ(A(1).weapon, 0u);
  EXPECT_EQ(A(1).ammo, 50u);
  EXPECT_EQ(A(1).shooting, 0);
  EXPECT_EQ(give_.CallCount(), 0u);
  Msg n;
  n.u16(1).u32(22).u32(7);
  M().OnQvActorSetWeapon(n.bs);
  EXPECT_EQ(give_.Calls().at(0), std::make_tuple(Ped(1), 22, 7, 1));
}

TEST_F(CombatCommandTest, ShotEventsAreLoggedEveryEighthWhateverTheActor) {
  Actor(1, 0);
  Actor(2, 1);
  for (int i = 0; i < 17; ++i) {
    // The messages alternate between the two actors, while the event count is kept by the manager.
    // Over 17 events it logs the 1st, 9th and 17th.
    Msg m = PointOrder(i % 2 ? 1 : 2, 1.f, 2.f, 3.f, 31, false);
    M().OnQvActorShotEvent(m.bs);
  }
  EXPECT_EQ(log.Count("ActorManager: SHOT_EVENT"), 3);
  EXPECT_EQ(trace_.CallCount(), 17u);
  Msg missing;
  missing.u16(1).xyz(1.f, 2.f, 3.f);  // without the weapon: dropped silently
  M().OnQvActorShotEvent(missing.bs);
  EXPECT_EQ(trace_.CallCount(), 17u);

  // A standing shooter turns towards the point by at most 0.12 rad a shot.
  ActorState& s = Actor(3, 2, 0.f, 0.f, 0.f);
  world.Memory().PokeValue<float>(s.ped + sim_game::kRotation, 0.f);  // facing +y, the point lies along +x
  // Facing the point would take a quarter turn, about -1.57 rad, so the expected -0.12 is the
  // limit for one shot.
  Msg turn = PointOrder(3, 10.f, 0.f, 0.f, 31, false);
  M().OnQvActorShotEvent(turn.bs);
  EXPECT_NEAR(Peek<float>(s.ped + sim_game::kRotation), -0.12f, 1e-4f);
}

TEST_F(CombatCommandTest, MarkersDefaultTheirDisplayAndASecondOneKeepsTheSprite) {
  Actor(1, 0);
  Msg m;
  // The message ends after the sprite, so the display is not given and falls back to 3.
  m.u16(1).u32(5).u8(12);
  M().OnQvActorSetMarker(m.bs);
  EXPECT_EQ(A(1).blip, 5);
  EXPECT_EQ(A(1).markerDisplay, 3u);
  EXPECT_EQ(std::get<2>(blip_.Calls().at(0)), 0x01010105u);
  EXPECT_EQ(blipSprite_.Calls().at(0), std::make_tuple(5, 12));
  Msg again;
  // The existing blip is reused and only recoloured. The new sprite 40 is ignored, and a display
  // of 0 is taken as 3.
  again.u16(1).u32(0xFF00FFFF).u8(40).u8(0);
  M().OnQvActorSetMarker(again.bs);
  EXPECT_EQ(blip_.CallCount(), 1u);
  EXPECT_EQ(blipSprite_.CallCount(), 1u) << "the sprite is not changed";
  EXPECT_EQ(blipColour_.Calls().back(), std::make_tuple(5, 0xFF00FFFFu));
  EXPECT_EQ(blipDisplay_.Calls().back(), std::make_tuple(5, 3));
  Msg remove;
  remove.u16(1);
  M().OnQvActorRemoveMarker(remove.bs);
  EXPECT_EQ(A(1).blip, -1);
  EXPECT_EQ(A(1).hasMarker, 0);
}

TEST_F(CombatCommandTest, ShootPosWithoutAPedKeepsTheOrderAndKillMarksDead) {
  // Created without a slot, so the actor has no ped.
  Actor(1);
  Msg m = PointOrder(1, 4.f, 5.f, 6.f, 31);
  M().OnQvActorShootPos(m.bs);
  // The order is stored even though the log speaks of dropping it: the target and the weapon are
  // there for when a ped is bound.
  EXPECT_EQ(Vec3(A(1).targetPos), (GameVector{4.f, 5.f, 6.f}));
  EXPECT_EQ(A(1).weapon, 31u);
  EXPECT_EQ(log.Count("ActorManager: OnQvActorShootPos dropped for actor=1 - no CPed bound yet - weapon state stored"),
            1);
  Msg k;
  k.u16(1);
  M().OnQvActorKill(k.bs);
  EXPECT_EQ(A(1).dead, 1);
  EXPECT_EQ(log.Count("(server sent ActorCmd::Kill)"), 1);
}

TEST_F(CombatCommandTest, ADriveByOrderEndsShootingAndDropsTheOldTask) {
  ActorState& a = Actor(1, 0);
  a.shooting = 1;
  a.shootTaskTarget = 0x1234;
  // Plants a task from an earlier order. It must be destroyed and not merely forgotten, which the
  // destructor count below confirms.
  a.driveByTask = world.PoolTask(50);
  Tick(7000);
  Msg m = PlayerOrder(1, 5, 28, 1);
  M().OnQvActorDriveByPlayer(m.bs);
  EXPECT_EQ(A(1).shooting, 0);
  EXPECT_EQ(A(1).shootTaskTarget, 0u);
  EXPECT_EQ(A(1).driveBy, 1);
  EXPECT_EQ(A(1).driveByAtPos, 0);
  EXPECT_EQ(A(1).driveByOrderTick, 7000u);
  EXPECT_EQ(A(1).driveByTask, 0u);
  EXPECT_EQ(dtorFake_.CallCount(), 1u);
  // Weapon 0 keeps the 28 from the order before, and the log shows the weapon kept, not the 0
  // received. The target kind of that order must not carry over to a point.
  Msg p = PointOrder(1, 1.f, 2.f, 3.f, 0);
  M().OnQvActorDriveByPos(p.bs);
  EXPECT_EQ(A(1).driveByAtPos, 1);
  EXPECT_EQ(A(1).targetKind, TargetKind::kUnspecified);
  EXPECT_EQ(A(1).weapon, 28u);
  EXPECT_EQ(log.Count("ActorManager: DriveByPos actor=1 at (1.0 2.0 3.0) wpn=28"), 1);
}

TEST_F(CombatCommandTest, OutOfRangeIdsAndBadPointsAreDroppedWithNothingChanged) {
  ActorState& a = Actor(1, 0);
  a.weapon = 22;
  // One value from the gap, one just past the end and the largest unsigned one, each sent through
  // the six commands that carry a weapon.
  for (uint32_t bad : {19u, 47u, 0xFFFFFFFFu}) {
    Msg sw;
    sw.u16(1).u32(bad).u32(5);
    M().OnQvActorSetWeapon(sw.bs);
    Msg sp = PlayerOrder(1, 5, bad);
    M().OnQvActorShootPlayer(sp.bs);
    Msg db = PlayerOrder(1, 5, bad);
    M().OnQvActorDriveByPlayer(db.bs);
    Msg pos = PointOrder(1, 1.f, 1.f, 1.f, bad);
    M().OnQvActorShootPos(pos.bs);
    Msg ev = PointOrder(1, 1.f, 1.f, 1.f, bad, false);
    M().OnQvActorShotEvent(ev.bs);
    Msg dp = PointOrder(1, 1.f, 1.f, 1.f, bad);
    M().OnQvActorDriveByPos(dp.bs);
  }
  EXPECT_EQ(log.Count("weapon id out of range"), 6 * 3);
  ResetDropped();
  // The bad value goes into x, y and z in turn across the three commands, so each axis is covered.
  // 20000.5 is finite and is refused for lying outside the world.
  for (float badCoord : {Nan(), 20000.5f, -Inf()}) {
    Msg pos = PointOrder(1, badCoord, 1.f, 1.f, 22);
    M().OnQvActorShootPos(pos.bs);
    Msg ev = PointOrder(1, 1.f, badCoord, 1.f, 22, false);
    M().OnQvActorShotEvent(ev.bs);
    Msg dp = PointOrder(1, 1.f, 1.f, badCoord, 22);
    M().OnQvActorDriveByPos(dp.bs);
  }
  EXPECT_EQ(log.Count("non-finite or out-of-world value"), 3 * 3);
  Msg sprite;
  sprite.u16(1).u32(5).u8(64);
  M().OnQvActorSetMarker(sprite.bs);
  Msg display;
  // The sprite 3 is acceptable here, so the refusal must come from the display value 4.
  display.u16(1).u32(5).u8(3).u8(4);
  M().OnQvActorSetMarker(display.bs);
  // The numbers start at #1 although nine bad points were dropped just before, so they are not one
  // running total over all commands.
  EXPECT_EQ(log.Count("ActorManager: OnQvActorSetMarker dropped for actor=1 - marker sprite out of range (#1)"), 1);
  EXPECT_EQ(log.Count("ActorManager: OnQvActorSetMarker dropped for actor=1 - marker display out of range (#2)"), 1);

  EXPECT_EQ(A(1).weapon, 22u);
  EXPECT_EQ(A(1).shooting, 0);
  EXPECT_EQ(A(1).driveBy, 0);
  EXPECT_EQ(A(1).hasMarker, 0);
  EXPECT_EQ(Vec3(A(1).targetPos), (GameVector{}));
  EXPECT_EQ(M().shotEventCount, 0u);
  // The sum is zero only if none of the four routines was called, so a refused command never
  // reaches the game.
  EXPECT_EQ(give_.CallCount() + trace_.CallCount() + fire_.CallCount() + blip_.CallCount(), 0u);
}

}  // namespace
}  // namespace qv::test
