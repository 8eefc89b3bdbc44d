// LagCompClient::Tick writing into peds and vehicles laid out in SimMemory,
// reached through SampPool over a simulated samp.dll.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "lagcomp/lag_comp_env.h"
#include "wire/bitstream.h"
#include "support/sim_memory.h"
#include "support/sim_samp_pools.h"

namespace {

using namespace qv::network;
using qv::test::SimSampPools;

// The game's layout as this test knows it.
constexpr uint32_t kPlacement = 0x04, kMatrix = 0x14, kType = 0x36, kMoveSpeed = 0x44, kPedVehicle = 0x58C;
constexpr uint32_t kDriver = 0x460, kPassengers = 0x464;
constexpr uint32_t kRight = 0x00, kForward = 0x10, kUp = 0x20, kPos = 0x30;

struct Vec {
  float x, y, z;
};

class LagCompGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Env().smoothing = true;
    Env().localId = 0;
    ASSERT_TRUE(Env().pool.Init(SimSampPools::kSampBase, SimSampPools::kSampSize));
    Lag().Init();
  }
  qv::test::LagEnv& Env() { return scope_.env; }
  LagCompClient& Lag() { return scope_.client; }

  uint32_t Entity(uint8_t type) {
    const uint32_t e = pools_.Alloc(0x800);
    const uint32_t m = pools_.Alloc(0x40);
    mem_.PokeValue(e, SimSampPools::kGameVtable);
    mem_.PokeValue<uint8_t>(e + kType, type);
    mem_.PokeValue(e + kMatrix, m);
    mem_.PokeValue<float>(m + kUp + 8, 1.f);
    return e;
  }
  uint32_t Ped(int id) {
    const uint32_t ped = Entity(3);
    pools_.AddRemotePlayer(id, ped);
    return ped;
  }
  uint32_t MatrixOf(uint32_t e) { return mem_.PeekValue<uint32_t>(e + kMatrix); }
  void SetPos(uint32_t e, Vec v) {
    mem_.PokeValue(MatrixOf(e) + kPos, v);
    mem_.PokeValue(e + kPlacement, v);
  }
  Vec Row(uint32_t e, uint32_t row) { return mem_.PeekValue<Vec>(MatrixOf(e) + row); }
  Vec Placement(uint32_t e) { return mem_.PeekValue<Vec>(e + kPlacement); }

  // One snapshot at `now`, then a tick exactly one delay later (no extrapolation).
  void PushAndTick(uint16_t id, const LagSnapshotInput& s) {
    Env().now += 20;
    ASSERT_EQ(Lag().PushSnapshot(id, s), PushResult::Stored);
    Env().now += static_cast<uint32_t>(Lag().interpolationDelayMs());
    Lag().Tick();
  }

  qv::test::SimMemory mem_;
  qv::test::ScopedMemBinding bind_{mem_};
  SimSampPools pools_{mem_, qv::test::SimPoolLayoutOf(7)};
  qv::test::LagEnvScope scope_;
};

void ExpectVec(Vec v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-4f);
  EXPECT_NEAR(v.y, y, 1e-4f);
  EXPECT_NEAR(v.z, z, 1e-4f);
}

LagSnapshotInput Driving(float x, float y, float z) {
  LagSnapshotInput s;
  s.x = x;
  s.y = y;
  s.z = z;
  s.inVehicle = s.driver = true;
  s.hasOrientation = true;
  const float o[6] = {0, 2, 0, 0, 0.5f, 1};  // forward not unit, up leaning onto it
  std::copy(o, o + 6, s.orientation);
  s.hasVelocity = true;
  s.vx = 49.8f;
  return s;
}

TEST_F(LagCompGameTest, TheDriverMovesTheVehicleWithTheSeatOffsetCorrected) {
  const uint32_t ped = Ped(5);
  const uint32_t car = Entity(2);
  mem_.PokeValue(ped + kPedVehicle, car);
  mem_.PokeValue(car + kDriver, ped);
  SetPos(car, {100, 100, 10});
  SetPos(ped, {101, 99.5f, 10.8f});  // the seat, within 3 units on each axis

  PushAndTick(5, Driving(500, 600, 20));
  ExpectVec(Row(car, kPos), 499, 600.5f, 19.2f);
  ExpectVec(Placement(car), 499, 600.5f, 19.2f);
  ExpectVec(Row(car, kForward), 0, 1, 0);
  ExpectVec(Row(car, kUp), 0, 0, 1);
  ExpectVec(Row(car, kRight), 1, 0, 0);
  ExpectVec(mem_.PeekValue<Vec>(car + kMoveSpeed), 1, 0, 0);
  ExpectVec(Row(ped, kPos), 101, 99.5f, 10.8f);  // the ped itself is not written

  // A ped farther than 3 units from the vehicle's origin: no correction.
  SetPos(ped, {104, 100, 10});
  SetPos(car, {100, 100, 10});
  PushAndTick(5, Driving(500, 600, 20));
  ExpectVec(Row(car, kPos), 500, 600, 20);
}

// The memory under the client, noting every read made on its own (not in a batch).
class SingleReads final : public qv::platform::GameMemory {
 public:
  explicit SingleReads(qv::platform::GameMemory& below) : below_(below) {}
  bool Read(uint32_t addr, void* out, size_t n) override {
    reads.push_back(addr);
    return below_.Read(addr, out, n);
  }
  bool ReadAll(qv::platform::ReadPiece* pieces, size_t count) override { return below_.ReadAll(pieces, count); }
  bool Write(uint32_t addr, const void* in, size_t n) override { return below_.Write(addr, in, n); }
  bool WriteAll(const qv::platform::WritePiece* pieces, size_t count) override { return below_.WriteAll(pieces, count); }
  bool WriteCode(uint32_t addr, const void* in, size_t n) override { return below_.WriteCode(addr, in, n); }
  bool IsReadable(uint32_t addr, size_t n) override { return below_.IsReadable(addr, n); }
  bool QueryRegion(uint32_t addr, qv::platform::MemRegion* out) override { return below_.QueryRegion(addr, out); }
  bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* old) override {
    return below_.ChangeProtection(addr, n, protect, old);
  }
  std::vector<uint32_t> reads;

 private:
  qv::platform::GameMemory& below_;
};

// What the tick reads of the peers' peds and vehicles comes from its batches,
// read ahead, a few guarded accesses for all of them: none of it is read on its own.
TEST_F(LagCompGameTest, ThePedsAndVehiclesAreReadInTheBatchesOnly) {
  const uint32_t driver = Ped(5), walker = Ped(6);
  const uint32_t car = Entity(2);
  mem_.PokeValue(driver + kPedVehicle, car);
  mem_.PokeValue(car + kDriver, driver);
  SetPos(car, {100, 100, 10});
  SetPos(driver, {101, 99.5f, 10.8f});
  SetPos(walker, {50, 50, 5});
  SingleReads counting(mem_);
  qv::test::ScopedMemBinding bind(counting);
  Env().now += 20;
  ASSERT_EQ(Lag().PushSnapshot(5, Driving(500, 600, 20)), PushResult::Stored);
  LagSnapshotInput onFoot;
  onFoot.x = 60;
  onFoot.y = 60;
  onFoot.z = 5;
  ASSERT_EQ(Lag().PushSnapshot(6, onFoot), PushResult::Stored);
  Env().now += static_cast<uint32_t>(Lag().interpolationDelayMs());
  Lag().Tick();
  ExpectVec(Row(car, kPos), 499, 600.5f, 19.2f);  // both were applied
  ExpectVec(Row(walker, kPos), 60, 60, 5);
  for (const uint32_t addr : counting.reads) {
    for (const uint32_t object : {driver, walker, car})
      EXPECT_FALSE(addr >= object && addr < object + 0x800) << std::hex << "a read of its own at " << object << "+" << addr - object;
  }
}

// A passenger's vehicle stays where its driver puts it, even when the
// passenger's report claims to be driving.
TEST_F(LagCompGameTest, APassengerAndItsVehicleAreLeftAlone) {
  for (const bool claimsDriver : {false, true}) {
    SCOPED_TRACE(claimsDriver ? "passenger claiming to drive" : "passenger");
    const uint16_t id = claimsDriver ? 8 : 6;
    const uint32_t ped = Ped(id);
    const uint32_t car = Entity(2);
    mem_.PokeValue(ped + kPedVehicle, car);
    mem_.PokeValue(car + kPassengers + 4, ped);
    SetPos(car, {1, 2, 3});
    SetPos(ped, {1, 2, 4});
    LagSnapshotInput s = Driving(50, 60, 7);
    s.driver = claimsDriver;
    PushAndTick(id, s);
    ExpectVec(Row(car, kPos), 1, 2, 3);
    ExpectVec(Row(ped, kPos), 1, 2, 4);
    ExpectVec(Row(car, kForward), 0, 0, 0);
    ExpectVec(mem_.PeekValue<Vec>(car + kMoveSpeed), 0, 0, 0);
  }
}

TEST_F(LagCompGameTest, OnFootRowsComeFromTheHeadingAndThePositionBlends) {
  const uint32_t ped = Ped(7);
  SetPos(ped, {0, 0, 0});
  LagSnapshotInput s;
  s.x = 10;
  s.y = 20;
  s.z = 5;
  s.heading = 0.5f;
  PushAndTick(7, s);
  ExpectVec(Row(ped, kPos), 10, 20, 5);
  ExpectVec(Placement(ped), 10, 20, 5);
  ExpectVec(Row(ped, kRight), std::sin(0.5f), -std::cos(0.5f), 0);
  ExpectVec(Row(ped, kForward), std::cos(0.5f), std::sin(0.5f), 0);
  ExpectVec(Row(ped, kUp), 0, 0, 1);
  ExpectVec(mem_.PeekValue<Vec>(ped + kMoveSpeed), 0, 0, 0);

  // 4 units away: blended by 1 - e^(-18 dt).
  s.x = 14;
  const uint32_t before = Env().now;
  PushAndTick(7, s);
  const float dt = static_cast<float>(Env().now - before) / 1000.f;
  EXPECT_NEAR(Row(ped, kPos).x, 10 + 4 * (1 - std::exp(-18 * std::min(dt, 0.25f))), 1e-3f);
  // 9 units away: snapped.
  s.x = 30;
  PushAndTick(7, s);
  EXPECT_NEAR(Row(ped, kPos).x, 30, 1e-4f);
}

TEST_F(LagCompGameTest, StaleLocalAndPedlessPlayersAreSkipped) {
  const uint32_t stale = Ped(8);
  const uint32_t local = Ped(0);
  SetPos(stale, {1, 1, 1});
  SetPos(local, {2, 2, 2});
  LagSnapshotInput s;
  s.x = 50;
  Env().now += 10;
  ASSERT_EQ(Lag().PushSnapshot(8, s), PushResult::Stored);
  ASSERT_EQ(Lag().PushSnapshot(0, s), PushResult::Stored);
  ASSERT_EQ(Lag().PushSnapshot(9, s), PushResult::Stored);  // no ped for id 9
  Env().now += 1001;
  Lag().Tick();
  ExpectVec(Row(stale, kPos), 1, 1, 1);
  EXPECT_FALSE(Lag().GetPlayers()[8].smoothedValid);
  EXPECT_FALSE(Lag().GetPlayers()[9].smoothedValid);
  Env().now -= 1000;
  Lag().Tick();
  ExpectVec(Row(local, kPos), 2, 2, 2);
  ExpectVec(Row(stale, kPos), 50, 0, 0);

  // Smoothing off: nothing is written.
  s.x = 70;
  Env().now += 10;
  ASSERT_EQ(Lag().PushSnapshot(8, s), PushResult::Stored);
  uint8_t off = 0;
  RakNet::BitStream mode(&off, 1, true);
  Lag().OnLagCompMode(mode);
  Env().now += 60;
  Lag().Tick();
  ExpectVec(Row(stale, kPos), 50, 0, 0);
}

// Across frames: a peer that stops sending is left to the game once it is
// stale, and a peer whose ped is gone is never written again, while the
// others go on being placed every frame.
TEST_F(LagCompGameTest, PeersGoingStaleOrLosingTheirPedAreLeftAloneInTheFramesThatFollow) {
  const uint32_t live = Ped(8), quiet = Ped(9), freed = Ped(10);
  LagSnapshotInput s;
  s.x = 10;
  for (int frame = 0; frame < 3; ++frame) {
    Env().now += 20;
    ASSERT_EQ(Lag().PushSnapshot(9, s), PushResult::Stored);
    ASSERT_EQ(Lag().PushSnapshot(10, s), PushResult::Stored);
    PushAndTick(8, s);
  }
  ExpectVec(Row(quiet, kPos), 10, 0, 0);
  ExpectVec(Row(freed, kPos), 10, 0, 0);
  // Peer 10's ped leaves the pool (its memory stays mapped, as freed memory
  // may); peer 9 only stops sending.
  pools_.SetListed(10, 0);
  SetPos(freed, {3, 3, 3});
  const uint32_t quietSince = Env().now;
  while (Env().now - quietSince <= 1500) PushAndTick(8, s);
  SetPos(quiet, {5, 5, 5});  // the game's own placement once the peer is stale
  for (int frame = 0; frame < 20; ++frame) {
    SetPos(live, {7, 7, 7});
    PushAndTick(8, s);
    ExpectVec(Row(live, kPos), 10, 0, 0);
  }
  ExpectVec(Row(quiet, kPos), 5, 5, 5);
  ExpectVec(Placement(quiet), 5, 5, 5);
  ExpectVec(Row(freed, kPos), 3, 3, 3);
  ExpectVec(Placement(freed), 3, 3, 3);
}

TEST_F(LagCompGameTest, AnOrientationThatCannotBeNormalisedLeavesTheRotation) {
  const uint32_t ped = Ped(5);
  const uint32_t car = Entity(2);
  mem_.PokeValue(ped + kPedVehicle, car);
  mem_.PokeValue(car + kDriver, ped);
  mem_.PokeValue(MatrixOf(car) + kForward, Vec{0.6f, 0.8f, 0});
  // A driving snapshot whose orientation starts with `o`, pushed and ticked.
  auto driveWith = [&](std::span<const float> o) {
    Lag().ResetPlayer(5);
    LagSnapshotInput s = Driving(10, 20, 30);
    std::copy(o.begin(), o.end(), s.orientation);
    PushAndTick(5, s);
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // The last one's length is finite in no float: its sum overflows when narrowed.
  const float forwards[][3] = {{kNaN, 0, 0}, {0.0001f, 0, 0}, {3e38f, 3e38f, 0}};
  for (const auto& f : forwards) {
    driveWith(f);
    ExpectVec(Row(car, kForward), 0.6f, 0.8f, 0);
    ExpectVec(Row(car, kPos), 10, 20, 30);  // the position still goes
  }
  // A large forward vector is still a direction, in every build.
  const float huge[6] = {1e30f, 1e30f, 0, 0, 0, 3e38f};
  driveWith(huge);
  ExpectVec(Row(car, kForward), 0.70710678f, 0.70710678f, 0);
  ExpectVec(Row(car, kUp), 0, 0, 1);
  // An up vector along the forward one falls back to straight up.
  const float alongForward[6] = {1, 0, 0, 2, 0, 0};
  driveWith(alongForward);
  ExpectVec(Row(car, kForward), 1, 0, 0);
  ExpectVec(Row(car, kUp), 0, 0, 1);
  ExpectVec(Row(car, kRight), 0, -1, 0);
  // An up vector not square to a climbing forward one is made square to it.
  const float slope[6] = {0, 0.6f, 0.8f, 0, 0, 1};
  driveWith(slope);
  ExpectVec(Row(car, kForward), 0, 0.6f, 0.8f);
  ExpectVec(Row(car, kUp), 0, -0.8f, 0.6f);
  ExpectVec(Row(car, kRight), 1, 0, 0);
}

}  // namespace
