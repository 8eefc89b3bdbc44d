// The object streamer over a simulated world: the commands, the distance band,
// the per-frame creation budget and the checks on what the server sends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "world/hitspheres/model_queries.h"
#include "objects/objects_fixture.h"

namespace qv::test {
namespace {

using qv::gta::ObjectSlot;
using qv::gta::ObjectStreamer;

// The fakes sit in a base class, so they are built before the streamer and outlive it.
class ObjectStreamerTest : public ::testing::Test, public ObjectWorld {
 protected:
  ObjectStreamerTest() {
    streamer_.Init();
    KnowModel(1337);
    KnowModel(1338);
  }
  // Sends the message through the same byte parsing and checks as a server command. A new object
  // needs a later Tick, whereas moving, deleting or forgetting an existing one happens within this
  // call.
  void Set(const ObjectSetMsg& m) {
    RakNet::BitStream bs;
    WriteObjectSet(bs, m);
    streamer_.OnObjectRpc(bs);
  }
  // Takes a slot index, or 0xFFFF to clear the whole table.
  void Remove(uint16_t slot) {
    RakNet::BitStream bs;
    bs.Write(slot);
    streamer_.OnObjectRemove(bs);
  }
  ObjectSlot& Slot(int i) { return streamer_.GetSlots()[i]; }

  ObjectStreamer streamer_;
};

// The accepted distances run from 20 to 1000. NaN needs its own case because it compares false
// with both limits, so a plain pair of comparisons would let it through; here it must end up as
// 20.
TEST_F(ObjectStreamerTest, DrawDistanceIsClamped) {
  const struct {
    float sent, stored;
  } cases[] = {{5.f, 20.f}, {5000.f, 1000.f}, {std::nanf(""), 20.f}, {-3.f, 20.f}, {300.f, 300.f}};
  for (const auto& c : cases) {
    Set({.slot = 3, .draw = c.sent});
    EXPECT_EQ(Slot(3).drawDistance, c.stored) << c.sent;
  }
}

// The player stands at the origin, so x is the distance. With a draw distance of 100, the gap
// between the creation and deletion limits stops an object at the edge from being created and
// deleted over and over: 110 keeps what exists, 116 does not.
TEST_F(ObjectStreamerTest, TheBandBetweenRAndR15KeepsButNeverCreates) {
  // r = 100: exactly at r is created.
  Set({.slot = 0, .x = 100.f, .draw = 100.f});
  streamer_.Tick();
  ASSERT_NE(Slot(0).object, 0u);
  // r + 10 keeps the existing object.
  Set({.slot = 0, .x = 110.f, .draw = 100.f});
  streamer_.Tick();
  EXPECT_NE(Slot(0).object, 0u);
  // ... and creates none for a slot without one.
  Set({.slot = 1, .x = 110.f, .draw = 100.f});
  streamer_.Tick();
  EXPECT_EQ(Slot(1).object, 0u);
  // r + 16 deletes it: removed from the world, then its deleting destructor with 1.
  const uint32_t object = Slot(0).object;
  Set({.slot = 0, .x = 116.f, .draw = 100.f});
  streamer_.Tick();
  EXPECT_EQ(Slot(0).object, 0u);
  ASSERT_EQ(worldRemove_.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(worldRemove_.Calls()[0]), object);
  ASSERT_EQ(dtor_.CallCount(), 1u);
  EXPECT_EQ(dtor_.Calls()[0], std::make_tuple(object, 1));
  EXPECT_EQ(Slot(0).active, 1) << "out of range is not removed";
}

TEST_F(ObjectStreamerTest, TenSlotsEnteringTogetherAreCreatedFourFourTwo) {
  for (uint16_t i = 0; i < 10; ++i) Set({.slot = static_cast<uint16_t>(100 + i), .x = float(i)});
  // Running totals, since the call count is not reset between frames: at most four creations a
  // frame give 4, 8 and 10, and the last 10 shows that slots which have their object are left
  // alone.
  const size_t expected[] = {4, 8, 10, 10};
  for (size_t frame : expected) {
    streamer_.Tick();
    EXPECT_EQ(create_.CallCount(), frame);
  }
  EXPECT_EQ(live_.size(), 10u);
  // The created object: requested (flags 0x1A), loaded, created with false, typed 2, added.
  EXPECT_EQ(request_.Calls()[0], std::make_tuple(1337, 0x1A));
  EXPECT_EQ(loadAll_.Calls()[0], std::make_tuple(0));
  EXPECT_EQ(create_.Calls()[0], std::make_tuple(1337, 0));
  const uint32_t first = Slot(100).object;
  EXPECT_EQ(world_.Memory().PeekValue<uint8_t>(first + 0x13C), 2);
  EXPECT_EQ(std::get<0>(worldAdd_.Calls()[0]), first);
}

TEST_F(ObjectStreamerTest, SameModelMovesInPlaceAnotherModelRecreates) {
  Set({.slot = 7, .x = 10.f, .rotZ = 90.f});
  streamer_.Tick();
  const uint32_t object = Slot(7).object;
  ASSERT_NE(object, 0u);
  // Give it a matrix and a RenderWare frame, as a live object has.
  auto& mem = world_.Memory();
  // These addresses lie in the fixture's mapped range but 0x80000 bytes in, past the first 1024
  // objects of 0x200 bytes, so no object created here overlaps them.
  const uint32_t matrix = obj_sim::kObjects + 0x80000, rw = matrix + 0x100, frame = matrix + 0x200;
  mem.PokeValue<uint32_t>(object + 0x14, matrix);
  mem.PokeValue<uint32_t>(object + 0x18, rw);
  mem.PokeValue<uint32_t>(rw + 4, frame);

  // No Tick follows, so the checks below see what the command itself did. Angles arrive in degrees
  // and are applied in radians: 180 becomes 3.1415927 and 90 becomes 1.5707964.
  Set({.slot = 7, .x = 12.f, .y = 3.f, .z = 4.f, .rotZ = 180.f, .rotX = 90.f, .rotY = 0.f});
  EXPECT_EQ(Slot(7).object, object) << "moved, not re-created";
  EXPECT_EQ(mem.PeekValue<float>(matrix + 0x30), 12.f);
  EXPECT_EQ(mem.PeekValue<float>(object + 0x04), 12.f);
  EXPECT_EQ(mem.PeekValue<float>(object + 0x0C), 4.f);
  EXPECT_FLOAT_EQ(mem.PeekValue<float>(object + 0x10), 3.1415927f);
  const auto rot = setRotate_.Calls().back();
  EXPECT_EQ(std::get<0>(rot), matrix);
  EXPECT_FLOAT_EQ(std::get<1>(rot), 1.5707964f);
  EXPECT_FLOAT_EQ(std::get<3>(rot), 3.1415927f);
  EXPECT_EQ(matrixRw_.Calls().back(), std::make_tuple(matrix, frame + 0x10));
  EXPECT_EQ(std::get<0>(updateFrame_.Calls().back()), object);

  // A new model is not applied to the existing object: the command deletes it at once and leaves
  // the slot empty, and the next Tick creates the replacement.
  Set({.slot = 7, .model = 1338, .x = 12.f});
  EXPECT_EQ(Slot(7).object, 0u);
  EXPECT_EQ(live_.count(object), 0u) << "the old model's object is deleted";
  streamer_.Tick();
  EXPECT_NE(Slot(7).object, 0u);
  EXPECT_EQ(std::get<0>(create_.Calls().back()), 1338);
}

TEST_F(ObjectStreamerTest, MissingRotationsAreZeroAndShortCommandsAreDropped) {
  // With rotations off, the 5 and 6 never reach the stream; the zeros come from the streamer
  // filling in what the message leaves out.
  Set({.slot = 9, .rotations = false, .rotX = 5.f, .rotY = 6.f});
  EXPECT_EQ(Slot(9).active, 1);
  EXPECT_EQ(Slot(9).rotX, 0.f);
  EXPECT_EQ(Slot(9).rotY, 0.f);
  // Short before the draw distance, or a slot past the table: nothing.
  RakNet::BitStream shortOne;
  shortOne.Write(uint16_t{10});
  shortOne.Write(uint32_t{1337});
  shortOne.Write(1.f);
  streamer_.OnObjectRpc(shortOne);
  EXPECT_EQ(Slot(10).active, 0);
  Set({.slot = 4096});
  // Scans the whole table, so that an index of 4096 written to some other slot, for instance by
  // wrapping to 0, would show. Slot 9 is skipped because it was filled above.
  for (int i = 0; i < qv::gta::kObjectSlotCount; ++i)
    if (i != 9) {
      ASSERT_EQ(Slot(i).active, 0) << i;
    }
}

TEST_F(ObjectStreamerTest, RemoveAllDeactivatesEverySlot) {
  Set({.slot = 1});
  Set({.slot = 2, .x = 5000.f});  // out of range: no object
  streamer_.Tick();
  ASSERT_NE(Slot(1).object, 0u);
  Remove(5);  // an inactive slot: nothing happens
  Remove(0xFFFF);
  EXPECT_EQ(Slot(1).active, 0);
  EXPECT_EQ(Slot(2).active, 0);
  EXPECT_EQ(Slot(1).object, 0u);
  EXPECT_TRUE(live_.empty());
  EXPECT_EQ(Slot(2).x, 5000.f) << "the slot's other fields stay";
  streamer_.Init();
  EXPECT_EQ(Slot(2).x, ObjectSlot{}.x) << "start-up resets a slot no longer in use too";
}

TEST_F(ObjectStreamerTest, ARemovedSlotIsNotStreamedUntilItIsSetAgain) {
  Set({.slot = 3});
  Set({.slot = 4});
  Remove(3);
  streamer_.Tick();
  EXPECT_EQ(Slot(3).object, 0u);
  EXPECT_NE(Slot(4).object, 0u);
  Remove(0xFFFF);
  Set({.slot = 3});
  streamer_.Tick();
  EXPECT_NE(Slot(3).object, 0u);
  EXPECT_EQ(Slot(4).object, 0u) << "removed with all the others";
  EXPECT_EQ(live_.size(), 1u);
}

// The walks of the table visit only the slots messages filled: the last slot
// and the slots below it are still streamed, removed and reset.
TEST_F(ObjectStreamerTest, TheHighestFilledSlotIsReachedByEveryWalk) {
  constexpr int kLast = qv::gta::kObjectSlotCount - 1;
  Set({.slot = 5});
  Set({.slot = kLast});
  streamer_.Tick();
  ASSERT_NE(Slot(5).object, 0u);
  ASSERT_NE(Slot(kLast).object, 0u);
  Remove(0xFFFF);
  EXPECT_EQ(Slot(kLast).active, 0);
  EXPECT_EQ(Slot(kLast).object, 0u);
  EXPECT_TRUE(live_.empty());
  Set({.slot = kLast, .x = 7.f});
  streamer_.Tick();
  ASSERT_NE(Slot(kLast).object, 0u);
  streamer_.Shutdown();
  EXPECT_TRUE(live_.empty());
  EXPECT_EQ(Slot(kLast).x, ObjectSlot{}.x) << "back to its defaults";
  EXPECT_EQ(Slot(kLast).active, 0);
}

TEST_F(ObjectStreamerTest, ModelIdsOutsideTheTablesAreDroppedWithAWarning) {
  // 20000 is the first id past the end, and 0xFFFFFFFF would turn into -1 if it were taken as
  // signed and slip under an upper limit alone.
  for (uint32_t model : {20000u, 0xFFFFFFFFu}) {
    Set({.slot = 20, .model = model});
    EXPECT_EQ(Slot(20).active, 0) << model;
  }
  EXPECT_EQ(log_.Count("ObjectStreamer: slot 20 - model"), 2u);
  streamer_.Tick();
  EXPECT_EQ(request_.CallCount(), 0u);
}

TEST_F(ObjectStreamerTest, AModelWithoutModelInformationIsNeverRequestedButUsesTheBudget) {
  // Slots 0..2 name a model the game has no information for, slot 3 model 0, slot 4 a real one.
  for (uint16_t i = 0; i < 3; ++i) Set({.slot = i, .model = 4242});
  Set({.slot = 3, .model = 0});
  Set({.slot = 4});
  // Slots 0 to 3 use up the four attempts, and each frame starts again at slot 0, so slot 4 is not
  // reached in either frame. Removing slot 0 leaves three failing attempts, and the fourth goes to
  // slot 4.
  streamer_.Tick();
  streamer_.Tick();
  EXPECT_EQ(request_.CallCount(), 0u);
  EXPECT_EQ(create_.CallCount(), 0u) << "four attempts a frame used the budget";
  Remove(0);
  streamer_.Tick();
  EXPECT_EQ(request_.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(request_.Calls()[0]), 1337);
  EXPECT_NE(Slot(4).object, 0u);
}

// Ped, vehicle and weapon models are never created as objects: by the game's
// model type when it is trusted, by the id ranges when it is not.
TEST_F(ObjectStreamerTest, OnlyObjectClassModelsAreCreated) {
  // With calibrated false the id decides, so the rows sit on the edges: 311 is refused and 312
  // created, 611 refused and 612 created. With it true the type comes first: 457 lies among the
  // vehicle ids but type 5 makes it an object. Type 2 settles nothing by itself: 401 is refused
  // and 1345 created, so the id decides there too.
  struct Case {
    uint32_t model;
    bool calibrated;
    int32_t type;
    bool created;
  } cases[] = {
      {7, false, -1, false},    {311, false, -1, false}, {312, false, -1, true},  {400, false, -1, false},
      {611, false, -1, false},  {612, false, -1, true},  {321, false, -1, false}, {372, false, -1, false},
      {1339, true, 7, false},   {1340, true, 6, false},  {1341, true, 4, false},  {457, true, 5, true},
      {1342, true, 1, true},    {1343, true, 8, true},   {1344, true, 3, true},   {1345, true, 2, true},
      {401, true, 2, false},    {1346, true, -1, true},
  };
  static const Case* current = nullptr;
  static constexpr qv::gta::ModelQueries kRow{
      [] { return current->calibrated; }, [](uint32_t) { return current->type; }, [](uint32_t) { return -1; }};
  const qv::gta::ModelQueries* previous = qv::gta::BindModelQueries(&kRow);
  for (const Case& c : cases) {
    current = &c;
    KnowModel(c.model);
    Set({.slot = 30, .model = c.model});
    streamer_.Tick();
    // Expected, not asserted: leaving early would skip the rebinding below and keep this test's
    // answers in force for later ones.
    EXPECT_EQ(Slot(30).object != 0, c.created) << c.model << " type " << c.type;
    Remove(30);
  }
  qv::gta::BindModelQueries(previous);
}

// The game may have deleted or reused a slot's object meanwhile: a moved or
// removed slot forgets it without writing to it or deleting it.
TEST_F(ObjectStreamerTest, AnObjectNoLongerOursIsForgottenUntouched) {
  // Each spoil breaks one of the two marks by which the streamer knows its object: the vtable at
  // offset 0 or the model id at 0x22. Either mismatch alone is enough for it to let go.
  struct Case {
    const char* name;
    void (*spoil)(SimMemory&, uint32_t object);
    bool viaRemove;
  } cases[] = {
      {"vtable gone, moved", [](SimMemory& m, uint32_t o) { m.PokeValue<uint32_t>(o, 0); }, false},
      {"other model, moved", [](SimMemory& m, uint32_t o) { m.PokeValue<uint16_t>(o + 0x22, 1338); }, false},
      {"vtable gone, removed", [](SimMemory& m, uint32_t o) { m.PokeValue<uint32_t>(o, 0); }, true},
      {"other model, removed", [](SimMemory& m, uint32_t o) { m.PokeValue<uint16_t>(o + 0x22, 1338); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set({.slot = 3, .x = 1.f});
    streamer_.Tick();
    const uint32_t object = Slot(3).object;
    ASSERT_NE(object, 0u);
    c.spoil(world_.Memory(), object);
    const size_t dtors = dtor_.CallCount(), removes = worldRemove_.CallCount(), poses = updateFrame_.CallCount();
    if (c.viaRemove)
      Remove(3);
    else
      Set({.slot = 3, .x = 9.f});
    EXPECT_EQ(Slot(3).object, 0u);
    EXPECT_EQ(dtor_.CallCount(), dtors);
    EXPECT_EQ(worldRemove_.CallCount(), removes);
    EXPECT_EQ(updateFrame_.CallCount(), poses);
    EXPECT_NE(world_.Memory().PeekValue<float>(object + 0x04), 9.f);
    Remove(3);
  }
  EXPECT_EQ(log_.Count("the slot's object is no longer ours"), 4u);
}

TEST_F(ObjectStreamerTest, NonFiniteOrFarPositionsAndRotationsAreDropped) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  // Each message breaks one field and leaves the rest valid, so no check can hide behind another.
  // 20000.5 is exact as a float, half a unit past the limit.
  const ObjectSetMsg bad[] = {
      {.slot = 30, .x = nan}, {.slot = 30, .y = 20000.5f}, {.slot = 30, .z = -20000.5f},
      {.slot = 30, .rotZ = inf}, {.slot = 30, .rotX = nan}, {.slot = 30, .rotY = -inf},
  };
  for (const ObjectSetMsg& m : bad) Set(m);
  EXPECT_EQ(Slot(30).active, 0);
  EXPECT_EQ(log_.Count("ObjectStreamer: slot 30 - position or rotation out of the world"), 5u) << "first 5 logged";
  Set({.slot = 30, .x = 20000.f, .y = -20000.f});
  EXPECT_EQ(Slot(30).active, 1) << "the edge of the range is accepted";
}

TEST_F(ObjectStreamerTest, ShutdownDeletesEveryObject) {
  for (uint16_t i = 0; i < 6; ++i) Set({.slot = static_cast<uint16_t>(i * 500)});
  // Six objects at four a frame take two frames, 4 and then 2.
  streamer_.Tick();
  streamer_.Tick();
  ASSERT_EQ(live_.size(), 6u);
  streamer_.Shutdown();
  EXPECT_TRUE(live_.empty());
  EXPECT_EQ(worldRemove_.CallCount(), 6u);
  EXPECT_FALSE(streamer_.IsReady());
  for (int i = 0; i < qv::gta::kObjectSlotCount; ++i) ASSERT_EQ(Slot(i).active, 0);
  Set({.slot = 1});
  EXPECT_EQ(Slot(1).active, 0) << "not ready after shutdown";
}

TEST_F(ObjectStreamerTest, AFaultingCreationSkipsOnlyThatSlot) {
  // The exception stands for a fault inside the game routine. It must be caught within Tick, or it
  // would end the test; the empty slot and the log line are the evidence.
  create_.Does([](int32_t, int32_t) -> uint32_t { throw std::runtime_error("fault"); });
  Set({.slot = 1});
  streamer_.Tick();
  EXPECT_EQ(Slot(1).object, 0u);
  EXPECT_EQ(log_.Count("GTA: SEH fault in ObjectStreamer::Tick"), 1u);
}

}  // namespace
}  // namespace qv::test
