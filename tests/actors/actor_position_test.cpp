// Position authority: the report bytes, when SELF actors report, and how a
// REMOTE client follows a relayed sync.
#include <cmath>

#include "actor_fixture.h"
#include "world/actors/actor_position.h"
#include "game/ped_accessors.h"

namespace qv::test {
namespace {

using gta::ActorAuthority;
using gta::ActorFrame;
using gta::ActorState;
using gta::GameVector;

// Copies the written part of the stream, so a whole expected payload can be compared with a sent
// one in a single check.
std::vector<uint8_t> Bytes(Msg& m) {
  const uint8_t* d = m.bs.GetData();
  return std::vector<uint8_t>(d, d + m.bs.GetNumberOfBytesUsed());
}

// Builds the frame input by hand, so a test picks its own time. The blend factors are exponential
// in dt, which makes two half steps close the same share of a gap as one full step. At 1/60 s,
// alphaPos is about 0.234 and alphaRot about 0.208.
ActorFrame At(uint32_t now, float dt = 1.f / 60.f) {
  ActorFrame f;
  f.now = now;
  f.dt = dt;
  f.alphaPos = 1.f - std::exp(-16.f * dt);
  f.alphaRot = 1.f - std::exp(-14.f * dt);
  return f;
}

class PositionTest : public ActorTest {};

// Expected payloads are written field by field. On foot that is a leading byte, a 2-byte id,
// position, heading, velocity and the at-rest byte: 1 + 2 + 12 + 4 + 12 + 1 = 32. A vehicle adds
// two direction vectors of 12 bytes each, which gives 56.
TEST_F(PositionTest, ReportsCarryTheirExactBytesAndFallBackWithoutAMatrix) {
  const uint32_t ped = world.AddPed(0, 1.f, 2.f, 3.f, 0.5f).address;
  world.Memory().PokeValue(ped + sim_game::kMoveSpeed, GameVector{0.1f, 0.2f, 0.3f});
  ASSERT_TRUE(gta::SendActorPositionReport(7, ped, false));
  // The expected heading is taken from the forward row in the ped's matrix, because the report
  // derives it from there.
  const GameVector forward = Peek<GameVector>(Peek<uint32_t>(ped + sim_game::kMatrix) + sim_game::kMatrixForward);
  Msg onFoot;
  onFoot.u8(0).u16(7).xyz(1, 2, 3).f32(std::atan2(forward.y, forward.x)).xyz(0.1f, 0.2f, 0.3f).u8(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 204);
  EXPECT_EQ(sent[0].command, 0);
  EXPECT_EQ(sent[0].bytes.size(), 1u + 31u);
  EXPECT_EQ(sent[0].bytes, Bytes(onFoot));
  EXPECT_EQ(sendCommand, -1);

  const uint32_t bare = world.AddPed(1, 4.f, 5.f, 6.f, 1.f, 7, false).address;
  // A speed is put in memory on purpose: the at-rest report of this ped must still carry a zero
  // velocity, and a heading of 0 as there is no matrix to read one from.
  world.Memory().PokeValue(bare + sim_game::kMoveSpeed, GameVector{0.1f, 0.f, 0.f});
  gta::SendActorPositionReport(8, bare, true);
  Msg atRest;
  atRest.u8(0).u16(8).xyz(4, 5, 6).f32(0.f).xyz(0, 0, 0).u8(1);
  EXPECT_EQ(sent[1].bytes, Bytes(atRest));

  const uint32_t v = Vehicle(3, 0, 10, 20, 30, 0.f);
  gta::SendVehiclePositionReport(9, v, false);
  Msg vehicle;
  vehicle.u8(0).u16(9).xyz(10, 20, 30).f32(0.f).xyz(0, 0, 0).u8(0).xyz(1, 0, 0).xyz(0, 0, 1);
  EXPECT_EQ(sent[2].bytes.size(), 1u + 55u);
  EXPECT_EQ(sent[2].bytes, Bytes(vehicle));

  world.Memory().PokeValue<uint32_t>(v + sim_game::kMatrix, 0);  // no matrix: placement, default rows
  // The placement differs from the 10, 20, 30 the vehicle was created at, so the bytes show which
  // of the two sources was read.
  world.Memory().PokeValue(v + sim_game::kPlacement, GameVector{-1, -2, -3});
  gta::SendVehiclePositionReport(9, v, true);
  Msg bareVehicle;
  bareVehicle.u8(0).u16(9).xyz(-1, -2, -3).f32(0.f).xyz(0, 0, 0).u8(1).xyz(1, 0, 0).xyz(0, 0, 1);
  EXPECT_EQ(sent[3].bytes, Bytes(bareVehicle));
}

TEST_F(PositionTest, AStandingPedSendsFourAtRestRepeatsAndACreepingOneEverySecondInterval) {
  ActorState& a = Actor(1, 0, 5, 0, 0);
  // The last reported point equals where the ped stands, so no movement can trigger a send. Nine
  // frames run, but only the four pending repeats may go out, and the last one clears
  // atRestPending.
  a.lastReportedPos[0] = 5.f;
  a.atRestPending = 1;
  a.atRestRepeats = 4;
  for (uint32_t t = 1000; t <= 1000 + 50 * 8; t += 50) gta::OnFootReports(a, At(t));
  ASSERT_EQ(sent.size(), 4u);
  for (const SentRpc& s : sent) EXPECT_EQ(s.bytes.at(31), 1);  // atRest
  EXPECT_EQ(a.atRestPending, 0);

  sent.clear();
  float x = 5.f;
  for (uint32_t t = 2000; t < 2000 + 50 * 8; t += 50) {
    // One step of 0.03 m is too little to be reported, while two steps, 0.06 m since the last
    // report, are enough. That gives four moving reports in eight intervals.
    x += 0.03f;
    world.Memory().PokeValue<float>(Peek<uint32_t>(a.ped + sim_game::kMatrix) + sim_game::kMatrixPos, x);
    gta::OnFootReports(a, At(t));
  }
  int moving = 0;
  // Byte 31 is the at-rest flag, after 1 + 2 + 12 + 4 + 12 bytes. Counting only zeros keeps any
  // at-rest report out of the sum.
  for (const SentRpc& s : sent) moving += s.bytes.at(31) == 0 ? 1 : 0;
  EXPECT_EQ(moving, 4);  // every second of the eight intervals
  // Inside an interval nothing goes out.
  const size_t n = sent.size();
  // One millisecond short of the 50 ms interval.
  gta::OnFootReports(a, At(a.lastReportTick + 49));
  EXPECT_EQ(sent.size(), n);
}

TEST_F(PositionTest, ARemoteVehicleJumpsFromAfarBlendsWhenNearAndExtrapolatesAtMostSixTenths) {
  struct Case {
    float gap;        // metres from the vehicle to the extrapolated point
    uint32_t ageMs;   // sync age
    float expectedX;  // after one follow step
  };
  // Must match the alphaPos that At computes for its default dt. The 20 m case then moves about
  // 4.68 m in one step.
  const float alpha = 1.f - std::exp(-16.f / 60.f);
  const Case cases[] = {
      {30.f, 0, 30.f},
      {20.f, 0, 20.f * alpha},
      {30.f, 1000, 30.f + 0.6f * 2.f},  // 1 s old: extrapolated as 0.6 s
  };
  for (const Case& c : cases) {
    ActorState& a = Actor(1);
    a.authority = ActorAuthority::kRemote;
    const uint32_t v = Vehicle(4, 0, 0, 0, 0);
    a.posSync = 1;
    a.syncAtRest = 0;
    a.syncPos[0] = c.gap;
    // A sync without age gets no speed, so the first two cases test the gap alone. In the third, 2
    // m/s over the capped 0.6 s adds 1.2 m, giving 31.2 where a full second would give 32.
    a.syncVelocity[0] = c.ageMs ? 2.f : 0.f;
    a.syncTick = 50000 - c.ageMs;
    a.syncHeading = 0.f;
    gta::RemoteVehicleFollow(a, v, At(50000));
    EXPECT_NEAR(PosOf(v).x, c.expectedX, 1e-4) << c.gap << "/" << c.ageMs;
    EXPECT_EQ(SpeedOf(v).x, a.syncVelocity[0]);
  }
  // An at-rest sync places it exactly, brakes and ends the drive.
  ActorState& a = A(1);
  const uint32_t v = vehicles[4];
  // The vehicle still stands near 31.2, and the sync keeps its age and its speed of 2 from the
  // last case. Landing on exactly 3 shows that an at-rest sync is neither blended nor
  // extrapolated.
  a.syncAtRest = 1;
  a.driving = 1;
  a.syncPos[0] = 3.f;
  a.syncHasMatrix = 1;
  a.syncForward[0] = 0.f, a.syncForward[1] = 1.f;
  gta::RemoteVehicleFollow(a, v, At(50000));
  EXPECT_EQ(PosOf(v), (GameVector{3, 0, 0}));
  EXPECT_EQ(Peek<GameVector>(Peek<uint32_t>(v + sim_game::kMatrix) + sim_game::kMatrixForward), (GameVector{0, 1, 0}));
  EXPECT_EQ(Peek<float>(v + sim_game::kBrakePedal), 1.f);
  EXPECT_EQ(a.driving, 0);

  // A heading across the wrap at pi (3.0 to -3.0) turns the short way round.
  ActorState& w = Actor(2);
  w.authority = ActorAuthority::kRemote;
  const uint32_t wv = Vehicle(5, 1, 0, 0, 0, 3.0f);
  w.posSync = 1;
  w.syncAtRest = 0;
  w.syncTick = 50000;
  w.syncHeading = -3.0f;
  const uint32_t matrix = Peek<uint32_t>(wv + sim_game::kMatrix);
  const GameVector before = Peek<GameVector>(matrix + sim_game::kMatrixForward);
  gta::RemoteVehicleFollow(w, wv, At(50000));
  const GameVector after = Peek<GameVector>(matrix + sim_game::kMatrixForward);
  // Rules out a pass by not turning at all, which the angle check below would accept.
  EXPECT_NE(after, before);
  // The dot product is the cosine of the angle turned. The short way is about 0.283 rad, of which
  // one step covers some 0.06; the long way is 6 rad and one step would cover about 1.25, well
  // past the 0.3 allowed.
  EXPECT_GT(before.x * after.x + before.y * after.y, std::cos(0.3f)) << "turned the long way";
}

// A gap of 1.4 m leaves the ped where it is and 1.6 m places it, while the record takes the synced
// position in both cases. The posWrites count of 1 confirms that only the second call moved the
// ped.
TEST_F(PositionTest, ARemotePedIsOnlyPlacedWhenFarAndTurnsOnlyOnceItStoodStill) {
  ActorState& a = Actor(1, 0, 0, 0, 0);
  a.authority = ActorAuthority::kRemote;
  a.posSync = 1;
  a.syncTick = 10000;
  a.syncPos[0] = 1.4f;
  gta::RemoteOnFootFollow(a, At(10000));
  EXPECT_EQ(PosOf(a.ped).x, 0.f);
  EXPECT_EQ(a.pos[0], 1.4f);
  a.syncPos[0] = 1.6f;
  gta::RemoteOnFootFollow(a, At(10000));
  EXPECT_EQ(PosOf(a.ped).x, 1.6f);
  EXPECT_EQ(a.posWrites, 1u);

  struct Case {
    uint32_t stillAt;  // when the ped stops walking
    bool turned;
  };
  // The ped stops 300 ms after the sync in one case and 3100 ms after it in the other. By then the
  // wait has lapsed, so the heading stays at 0, and the pending flag is cleared either way.
  for (const Case c : {Case{10300, true}, Case{13100, false}}) {
    a.posSync = 1;
    a.syncAtRest = 1;
    a.syncHeading = 1.0f;
    a.syncTick = 10000;
    a.lastMovedTick = 9990;
    world.Memory().PokeValue<uint32_t>(a.ped + sim_game::kMoveStateWord, 4);  // walking
    // Undoes the turn of the previous case, or the late case would already start at 1.0.
    gta::SetPedHeading(a.ped, 0.f);
    gta::RemoteOnFootFollow(a, At(10000));
    EXPECT_EQ(a.posSync, 0);  // consumed
    EXPECT_EQ(a.headingPending, 1);
    world.Memory().PokeValue<uint32_t>(a.ped + sim_game::kMoveStateWord, 1);
    // The sync was consumed by the first call, so this turn rests on headingPending and the
    // heading kept in the record.
    gta::RemoteOnFootFollow(a, At(c.stillAt));
    float heading = 0.f;
    ASSERT_TRUE(gta::GetPedHeading(a.ped, &heading));
    EXPECT_NEAR(heading, c.turned ? 1.0f : 0.f, 1e-5);
    EXPECT_EQ(a.headingPending, 0);
  }
}

}  // namespace
}  // namespace qv::test
