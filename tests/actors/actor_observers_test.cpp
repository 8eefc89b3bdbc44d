// Observers of SA:MP's actor and vehicle RPCs, as a decision table: the
// actor's state and the message in; withheld or not, and the record out.
#include <cmath>
#include <functional>

#include "actor_fixture.h"
#include "world/actors/drive_path_step.h"

namespace qv::test {
namespace {

using gta::ActorAuthority;
using gta::ActorManager;
using gta::ActorState;
using gta::ActorType;
using Handler = void (ActorManager::*)(RakNet::BitStream&);

// Both tests start from actor 5 linked to vehicle 9, so a message that names only the vehicle can
// still be judged by that actor's state. Everything stands at the origin, which makes the x of a
// position message its distance in metres from the actor or the vehicle.
class ObserverTest : public ActorTest {
 protected:
  // Actor 5 in use at the origin; vehicle 9 at the origin.
  void SetUp() override {
    ActorState& a = Actor(5);
    a.vehicleId = 9;
    Vehicle(9, 0, 0, 0, 0);
  }
};

// One line of the decision table. The setup gets the current tick so that it can age the record's
// timestamps, the message writes the payload, and the handler is called through a member pointer,
// so observers with different payloads share one loop. Without an "after" check, only the
// withholding is tested.
struct Row {
  const char* what;
  std::function<void(ActorState&, uint32_t now)> setup;
  Handler handler;
  std::function<void(Msg&)> message;
  bool withheld;
  std::function<bool(const ActorState&)> after = nullptr;
};

// The rows bracket each limit from both sides. With a fresh own report, an actor position 19 m
// away is withheld and one 21 m away goes through; for a driven vehicle the pair is 25 m and 31 m.
// A route withholds at 500 m too, and a non-finite value is withheld even when the actor is idle.
TEST_F(ObserverTest, PositionAndAngleRpcsAreWithheldWhileThePlugInMovesTheActor) {
  // The slot has to be acquired first, since that is what makes routeSlot a usable index. The
  // vehicle id is then copied into the slot itself, which is state kept outside the actor record.
  const auto route = [](ActorState& a, uint32_t) {
    gta::AcquireDrivePathSlot(a);
    gta::DrivePathSlots()[a.routeSlot].vehicleId = a.vehicleId;
  };
  const auto reporting = [](ActorState& a, uint32_t now) { a.lastReportTick = now - 1000; };
  // The actor of a client that follows someone else's sync, last heard of one second ago.
  // Accepting a far server position must clear posSync, or the follow step would go on steering
  // towards the old synced point.
  const auto following = [](ActorState& a, uint32_t now) {
    a.authority = ActorAuthority::kRemote;
    a.posSync = 1;
    a.syncTick = now - 1000;
  };
  const auto idle = [](ActorState&, uint32_t) {};
  const auto actorPos = [](float x) { return [x](Msg& m) { m.u16(5).xyz(x, 0, 0); }; };
  const auto vehiclePos = [](float x) { return [x](Msg& m) { m.u16(9).xyz(x, 0, 0); }; };
  const auto angle = [](float a) { return [a](Msg& m) { m.u16(9).f32(a); }; };
  // Ages are bracketed like distances: a report 1000 ms old still guards the actor's position and
  // one of 1500 ms does not, while for the vehicle 2400 ms guards and 2500 ms does not. An
  // accepted vehicle jump opens a short window for the angle that goes with it: 100 ms later the
  // angle passes, 300 ms later it is withheld again.
  const Row rows[] = {
      {"actor pos, own report, 19 m", reporting, &ActorManager::OnSetActorPos, actorPos(19), true},
      {"actor pos, own report, 21 m", reporting, &ActorManager::OnSetActorPos, actorPos(21), false,
       [](const ActorState& a) { return a.pos[0] == 21.f; }},
      {"actor pos, following, 21 m", following, &ActorManager::OnSetActorPos, actorPos(21), false,
       [](const ActorState& a) { return a.posSync == 0; }},
      {"actor pos, report 1500 ms old", [](ActorState& a, uint32_t now) { a.lastReportTick = now - 1500; },
       &ActorManager::OnSetActorPos, actorPos(5), false},
      {"actor pos, route, far", route, &ActorManager::OnSetActorPos, actorPos(500), true},
      {"actor pos, idle", idle, &ActorManager::OnSetActorPos, actorPos(5), false},
      {"actor pos, NaN", idle, &ActorManager::OnSetActorPos, actorPos(Nan()), true,
       [](const ActorState& a) { return a.pos[0] == 0.f; }},
      {"vehicle pos, SELF driving, 25 m", [](ActorState& a, uint32_t) { a.driving = 1; },
       &ActorManager::OnSetVehiclePos, vehiclePos(25), true},
      {"vehicle pos, SELF driving, 31 m", [](ActorState& a, uint32_t) { a.driving = 1; },
       &ActorManager::OnSetVehiclePos, vehiclePos(31), false,
       [](const ActorState& a) { return a.vehicleJumpAcceptTick != 0; }},
      {"vehicle pos, report 2400 ms old", [](ActorState& a, uint32_t now) { a.lastReportTick = now - 2400; },
       &ActorManager::OnSetVehiclePos, vehiclePos(5), true},
      {"vehicle pos, report 2500 ms old", [](ActorState& a, uint32_t now) { a.lastReportTick = now - 2500; },
       &ActorManager::OnSetVehiclePos, vehiclePos(5), false},
      {"vehicle pos, route", route, &ActorManager::OnSetVehiclePos, vehiclePos(500), true},
      {"vehicle pos, idle", idle, &ActorManager::OnSetVehiclePos, vehiclePos(5), false},
      {"vehicle pos, NaN", idle, &ActorManager::OnSetVehiclePos, vehiclePos(Inf()), true},
      {"vehicle pos, no vehicle id", [](ActorState& a, uint32_t) { a.driving = 1; }, &ActorManager::OnSetVehiclePos,
       [](Msg& m) { m.u16(0xFFFF).xyz(Nan(), 0, 0); }, false},
      {"angle 100 ms after a jump", [](ActorState& a, uint32_t now) { a.driving = 1, a.vehicleJumpAcceptTick = now - 100; },
       &ActorManager::OnSetVehicleZAngle, angle(1), false},
      {"angle 300 ms after a jump", [](ActorState& a, uint32_t now) { a.driving = 1, a.vehicleJumpAcceptTick = now - 300; },
       &ActorManager::OnSetVehicleZAngle, angle(1), true},
      {"angle, route", route, &ActorManager::OnSetVehicleZAngle, angle(1), true},
      {"angle, idle", idle, &ActorManager::OnSetVehicleZAngle, angle(1), false},
      {"angle NaN", idle, &ActorManager::OnSetVehicleZAngle, angle(Nan()), true},
      {"facing angle", idle, &ActorManager::OnSetActorFacingAngle, [](Msg& m) { m.u16(5).f32(2.f); }, false,
       [](const ActorState& a) { return a.heading == 2.f; }},
      {"facing angle +inf", idle, &ActorManager::OnSetActorFacingAngle, [](Msg& m) { m.u16(5).f32(Inf()); }, true,
       [](const ActorState& a) { return a.heading == 0.f; }},
      {"show actor", idle, &ActorManager::OnShowActor,
       [](Msg& m) { m.u16(5).u32(33).xyz(1, 2, 3).f32(0.5f).f32(70).bit(false); }, false,
       [](const ActorState& a) { return a.skin == 33 && a.health == 70.f; }},
      {"show actor, NaN health", idle, &ActorManager::OnShowActor,
       [](Msg& m) { m.u16(5).u32(33).xyz(1, 2, 3).f32(0.5f).f32(Nan()).bit(false); }, true,
       [](const ActorState& a) { return a.skin == 0 && a.health == 100.f; }},
  };
  for (const Row& row : rows) {
    // The slot is released while the record still holds its routeSlot. Left taken, the slot of a
    // route row would outlive that row and its vehicle id could affect the idle rows after it.
    gta::ReleaseDrivePathSlot(A(5));
    // Rows change driving, ticks, position and heading, and later ones expect the defaults, such
    // as heading 0 after a row that stored 2. Retiring the record and taking it again gives each
    // row a fresh start.
    M().MarkUnused(5);
    Actor(5).vehicleId = 9;
    // Setups subtract up to 2500 ms from the current tick, and one check reads a tick of 0 as "no
    // jump accepted", so the clock must be well past zero.
    Tick(100000);
    row.setup(A(5), Now());
    // Cleared after the setup, so the count covers the handler call alone. The comparison below is
    // exact: withholding the same message twice fails as well.
    suppressed = 0;
    Msg m;
    row.message(m);
    (M().*row.handler)(m.bs);
    EXPECT_EQ(suppressed, row.withheld ? 1 : 0) << row.what;
    if (row.after) {
      EXPECT_TRUE(row.after(A(5))) << row.what;
    }
  }
}

// The steps build on each other. Actor 6 comes into being through the show message and is then
// refused an update, hidden, killed and revived, so the order of the blocks matters.
TEST_F(ObserverTest, ShowHideHealthAndAnimationKeepTheRecordInStep) {
  // Show: a new record is on foot; an old one keeps its type; the ped is unbound.
  A(5).type = ActorType::kVehicleDriver;
  // The ped is bound in the record and entered in the plug-in's ped list, so the unbinding by the
  // show message can be checked in both places.
  A(5).ped = world.AddPed(0, 0, 0, 0).address;
  gta::PluginPedList::Instance().Add(A(5).ped);
  // Actor 5 is already in use and actor 6 is not, so the same message takes the update path and
  // then the creation path.
  for (uint16_t id : {5, 6}) {
    Msg m;
    m.u16(id).u32(33).xyz(1, 2, 3).f32(0.5f).f32(70).bit(true);
    M().OnShowActor(m.bs);
  }
  EXPECT_EQ(A(5).type, ActorType::kVehicleDriver);
  EXPECT_EQ(A(6).type, ActorType::kOnFoot);
  EXPECT_TRUE(A(6).inUse);
  EXPECT_EQ(A(5).ped, 0u);
  EXPECT_EQ(gta::PluginPedList::Instance().Count(), 0);
  EXPECT_EQ(A(6).health, 70.f);
  EXPECT_EQ(A(6).invulnerable, 1);

  // A non-finite float is never stored.
  Msg bad;
  // Only x is bad, while the health of 40 is valid and differs from the stored 70. The health
  // check below therefore shows that the whole message is refused, not just the bad field.
  bad.u16(6).u32(33).xyz(Nan(), 2, 3).f32(0.5f).f32(40).bit(true);
  M().OnShowActor(bad.bs);
  EXPECT_EQ(A(6).pos[0], 1.f);
  EXPECT_EQ(A(6).health, 70.f);

  Msg hide;
  hide.u16(6);
  M().OnHideActor(hide.bs);
  // Hiding marks the ped as lost but keeps the record in use, which the health messages further
  // down rely on.
  EXPECT_EQ(A(6).pedLost, 1);
  EXPECT_TRUE(A(6).inUse);
  EXPECT_EQ(log.Count("ActorManager: HideActor id=6 (descriptor retained)"), 1);
  Msg hideUnused;
  hideUnused.u16(7);
  M().OnHideActor(hideUnused.bs);
  EXPECT_EQ(log.Count("OnHideActor dropped for actor=7 - actor not streamed in on this client"), 1);

  // Health: 0 kills, a positive value revives, NaN does neither.
  for (float hp : {0.f, Nan(), 30.f, Inf()}) {
    // Traced over the four values: 0 sets dead to 1, NaN leaves it at 1, 30 sets it back to 0 and
    // infinity leaves it at 0. The old flag is read before the call because a refused value has to
    // be compared with it.
    const uint8_t wasDead = A(6).dead;
    Msg h;
    h.u16(6).f32(hp);
    M().OnSetActorHealth(h.bs);
    if (std::isfinite(hp))
      EXPECT_EQ(A(6).dead, hp <= 0.f ? 1 : 0);
    else
      EXPECT_EQ(A(6).dead, wasDead);
    EXPECT_TRUE(std::isfinite(A(6).health));
  }
  EXPECT_EQ(A(6).health, 30.f);

  // A revive through the observer puts the new health into the ped too.
  ActorState& seen = Actor(7, 9);
  // The kill has to come first, as 45 is a revive only for a dead actor. The health is then read
  // from the ped's own memory, since a record that is right does not prove the game was told.
  for (float hp : {0.f, 45.f}) {
    Msg h;
    h.u16(7).f32(hp);
    M().OnSetActorHealth(h.bs);
  }
  EXPECT_EQ(seen.dead, 0);
  EXPECT_EQ(Peek<float>(seen.ped + sim_game::kPedHealth), 45.f);

  // Animations: any id up to 1000, in use or not; above it nothing.
  Msg anim;
  anim.u16(900).u32(0);
  M().OnApplyActorAnimation(anim.bs);
  // The tick is stamped although the record is not in use, and stamping it must not put the record
  // in use. Clearing the animation sets the tick back to 0.
  EXPECT_EQ(A(900).serverAnimTick, Now());
  EXPECT_FALSE(A(900).inUse);
  Msg clear;
  clear.u16(900);
  M().OnClearActorAnimation(clear.bs);
  EXPECT_EQ(A(900).serverAnimTick, 0u);
  Msg far;
  far.u16(1001).u32(0);
  // Emptied so that a line logged by earlier steps cannot hide one caused by id 1001, the first id
  // past the end.
  log.lines.clear();
  M().OnApplyActorAnimation(far.bs);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace qv::test
