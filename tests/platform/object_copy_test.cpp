// One guarded block copy per game object: reads inside it are answered from
// the copy, writes go through only when they change something, a game call
// makes the copy stale and a fault caught outside it drops it.
#include "platform/object_copy.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/fault_guard.h"
#include "platform/game_call.h"
#include "support/fake_game_calls.h"
#include "support/flat_memory.h"
#include "support/no_access_page.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using qv::platform::Mem;
using qv::platform::ObjectCopy;

constexpr uint32_t kHeap = 0x02000000;
constexpr uint32_t kObject = kHeap + 0x100;
constexpr qv::platform::GameRoutine<qv::platform::CallConv::kThiscall, void(uint32_t)> kTouch{0x401000, "Touch"};

class ObjectCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.AddRange(kHeap, 0x1000);
    mem_.Put<uint32_t>(kObject + 0x10, 7);
    mem_.Put<float>(kObject + 0x40, 1.5f);
    mem_.ResetCounts();
  }
  FlatMemory mem_;
  ScopedMemBinding binding_{mem_};
};

TEST_F(ObjectCopyTest, ReadsInsideTheBlockCostOneAccessAndWritesOnlyWhatChanged) {
  {
    ObjectCopy ped(kObject, 0x80);
    ASSERT_TRUE(ped.held());
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
      EXPECT_EQ(Mem().ReadOr<float>(kObject + 0x40, 0.f), 1.5f);
    }
    EXPECT_EQ(mem_.Accesses(), 1u);  // the block copy alone
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 7));  // unchanged: not written back
    EXPECT_EQ(mem_.Accesses(), 1u);
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 9));
    EXPECT_TRUE(Mem().WriteValue<float>(kObject + 0x40, 2.5f));
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 9u);  // the copy follows its writes
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x80, 1), 0u);  // one past the block: the game
    uint32_t straddling = 0;
    EXPECT_TRUE(Mem().ReadValue(kObject + 0x7E, straddling));  // straddles the end: the game answers
    EXPECT_EQ(mem_.Accesses(), 3u);
  }
  EXPECT_EQ(mem_.Accesses(), 4u);  // both changes written back in one write
  uint32_t stored = 0;
  float storedF = 0;
  mem_.Read(kObject + 0x10, &stored, 4);
  mem_.Read(kObject + 0x40, &storedF, 4);
  EXPECT_EQ(stored, 9u);
  EXPECT_EQ(storedF, 2.5f);
  mem_.ResetCounts();
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 9u);  // closed: reads reach the binding again
  EXPECT_EQ(mem_.Accesses(), 1u);
}

TEST_F(ObjectCopyTest, AGameCallMakesTheCopyStaleAndTheNextReadCopiesAgain) {
  FakeGameRoutine<std::remove_cvref_t<decltype(kTouch)>> touch(kTouch);
  touch.Does([this](uint32_t object) { mem_.Put<uint32_t>(object + 0x10, 42); });
  ObjectCopy ped(kObject, 0x80);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
  kTouch(kObject);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 42u);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x14, 1), 0u);
  EXPECT_EQ(mem_.Accesses(), 3u);  // the copy, the routine's own write, the copy again
}

TEST_F(ObjectCopyTest, AGameCallSeesTheChangesMadeBeforeIt) {
  FakeGameRoutine<std::remove_cvref_t<decltype(kTouch)>> touch(kTouch);
  uint32_t seen = 0;
  touch.Does([&](uint32_t object) { mem_.Read(object + 0x10, &seen, 4); });
  ObjectCopy ped(kObject, 0x80);
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 21));
  kTouch(kObject);
  EXPECT_EQ(seen, 21u);
}

// Whatever the order of a copy's changes, and whatever ends it early (a write
// across its end, objects changed behind it), each change reaches the game.
TEST_F(ObjectCopyTest, EveryChangeReachesTheGameHoweverTheCopyEnds) {
  enum class End { kClosed, kWriteAcrossItsEnd, kObjectsChanged };
  for (const End end : {End::kClosed, End::kWriteAcrossItsEnd, End::kObjectsChanged}) {
    SCOPED_TRACE(static_cast<int>(end));
    mem_.Put<uint32_t>(kObject + 0x10, 7);
    mem_.Put<float>(kObject + 0x40, 1.5f);
    mem_.Put<uint64_t>(kObject + 0x7C, 0);
    {
      ObjectCopy ped(kObject, 0x80);
      ASSERT_TRUE(ped.held());
      // The last change lies between the first two: neither end of what
      // goes back is the last change's own.
      EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 9));
      EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x7C, 0xAABBCCDD));  // its last word
      EXPECT_TRUE(Mem().WriteValue<float>(kObject + 0x40, 2.5f));
      // Half over that word: the game's bytes from here on win over the copy's.
      if (end == End::kWriteAcrossItsEnd) {
        EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x7E, 0x11223344));
      }
      if (end == End::kObjectsChanged) qv::platform::NoteGameObjectsChanged();  // read again at the next read
      EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 9u);
      EXPECT_EQ(Mem().ReadOr<float>(kObject + 0x40, 0.f), 2.5f);
    }
    EXPECT_EQ(mem_.ReadOr<uint32_t>(kObject + 0x10, 0), 9u);
    EXPECT_EQ(mem_.ReadOr<float>(kObject + 0x40, 0.f), 2.5f);
    EXPECT_EQ(mem_.ReadOr<uint16_t>(kObject + 0x7C, 0), 0xCCDDu);
    if (end == End::kWriteAcrossItsEnd) {
      EXPECT_EQ(mem_.ReadOr<uint32_t>(kObject + 0x7E, 0), 0x11223344u);
    } else {
      EXPECT_EQ(mem_.ReadOr<uint16_t>(kObject + 0x7E, 0), 0xAABBu);
    }
  }
}

TEST_F(ObjectCopyTest, NestedCopiesEachAnswerTheirOwnBlock) {
  mem_.Put<uint32_t>(kObject + 0x400, 5);
  mem_.ResetCounts();
  ObjectCopy ped(kObject, 0x80);
  {
    ObjectCopy vehicle(kObject + 0x400, 0x80);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x400, 0), 5u);
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 8));  // through the vehicle's copy to the ped's
  }
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 8u);
  EXPECT_EQ(mem_.Accesses(), 2u);
}

// Reads through the innermost copy are answered by whichever copy holds the
// field, and only while it still holds it: a copy lost to a write across its
// end, or made stale by a game call, is not answered from, and a copy inside
// one holding the same bytes answers them first.
TEST_F(ObjectCopyTest, NestedCopiesAnswerOnlyWhatEachStillHolds) {
  FakeGameRoutine<std::remove_cvref_t<decltype(kTouch)>> touch(kTouch);
  touch.Does([this](uint32_t object) { mem_.Put<uint32_t>(object + 0x10, 43); });
  constexpr uint32_t kVehicle = kObject + 0x400, kMatrix = kObject + 0x600;
  mem_.Put<uint32_t>(kVehicle + 0x10, 5);
  mem_.Put<uint32_t>(kMatrix + 0x10, 6);
  ObjectCopy ped(kObject, 0x80);
  ObjectCopy vehicle(kVehicle, 0x80);
  {
    ObjectCopy matrix(kMatrix, 0x40);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kVehicle + 0x10, 0), 5u);
    mem_.Put<uint32_t>(kVehicle + 0x10, 50);  // behind the copies' back
    const uint8_t across[8] = {};
    EXPECT_TRUE(Mem().Write(kVehicle + 0x7C, across, sizeof across));  // across the vehicle's end: it is lost
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kVehicle + 0x10, 0), 50u);       // the game's, not the lost copy's
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kMatrix + 0x10, 0), 6u);
    kTouch(kObject);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 43u);  // read again after the call
  }
  {
    ObjectCopy head(kObject, 0x20);  // inside the ped's copy
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 44));
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 44u);  // the inner copy's change
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x44, 1), 0u);  // past the inner copy: the ped's
  }
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 44u);  // written back into the ped's copy
}

// After a game call each copy is read again on its own: reading one again
// does not make another current, whichever is read first.
TEST_F(ObjectCopyTest, AfterAGameCallEachNestedCopyIsReadAgainOnItsOwn) {
  FakeGameRoutine<std::remove_cvref_t<decltype(kTouch)>> touch(kTouch);
  constexpr uint32_t kVehicle = kObject + 0x400;
  const auto after = [](uint32_t object) { return object == kObject ? 107u : 105u; };
  touch.Does([&](uint32_t object) { mem_.Put<uint32_t>(object + 0x10, after(object)); });
  for (const bool vehicleFirst : {true, false}) {
    SCOPED_TRACE(vehicleFirst ? "the inner copy read first" : "the outer copy read first");
    mem_.Put<uint32_t>(kObject + 0x10, 7);
    mem_.Put<uint32_t>(kVehicle + 0x10, 5);
    ObjectCopy ped(kObject, 0x80);
    ObjectCopy vehicle(kVehicle, 0x80);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kVehicle + 0x10, 0), 5u);
    kTouch(kObject);
    kTouch(kVehicle);
    const uint32_t first = vehicleFirst ? kVehicle : kObject, second = vehicleFirst ? kObject : kVehicle;
    EXPECT_EQ(Mem().ReadOr<uint32_t>(first + 0x10, 0), after(first));
    EXPECT_EQ(Mem().ReadOr<uint32_t>(second + 0x10, 0), after(second));
  }
}

// A copy opened inside one that answers no reads by view (it shares bytes
// with a copy further out) lists no views of its own either: once it and the
// copy around it close, the outer copy's list names nothing closed.
TEST_F(ObjectCopyTest, ACopyInsideOneWithoutViewsLeavesNothingListedWhenItCloses) {
  constexpr uint32_t kVehicle = kObject + 0x400;
  mem_.Put<uint32_t>(kVehicle + 0x10, 5);
  ObjectCopy ped(kObject, 0x80);
  {
    ObjectCopy head(kObject, 0x20);  // inside the ped's copy
    ObjectCopy vehicle(kVehicle, 0x80);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kVehicle + 0x10, 0), 5u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x44, 1), 0u);  // past the head: the ped's
  }
  mem_.Put<uint32_t>(kVehicle + 0x10, 50);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kVehicle + 0x10, 0), 50u);  // the game's, not the closed copy's
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
}

// A copy that leaves out a stretch of its block: both ends come from the
// copy, the stretch from the game as it is now, and a change on each side is
// written back without touching the game's bytes in between.
TEST_F(ObjectCopyTest, ACopyWithAGapHoldsBothEndsAndLeavesTheGapToTheGame) {
  constexpr qv::platform::BlockGap kGap{0x20, 0x60};
  mem_.Put<uint32_t>(kObject + 0x30, 3);
  mem_.Put<uint32_t>(kObject + 0x70, 4);
  mem_.ResetCounts();
  {
    ObjectCopy ped(kObject, 0x80, kGap);
    ASSERT_TRUE(ped.held());
    EXPECT_EQ(mem_.Accesses(), 1u);  // both ends in one batch
    mem_.Put<uint32_t>(kObject + 0x30, 30);  // the game changes the gap behind the copy
    mem_.Put<uint32_t>(kObject + 0x70, 40);  // and a field the copy holds
    mem_.ResetCounts();
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x70, 0), 4u);  // the copy's
    EXPECT_EQ(mem_.Accesses(), 0u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x30, 0), 30u);  // the game's
    uint32_t straddling = 0;
    EXPECT_TRUE(Mem().ReadValue(kObject + 0x1E, straddling));  // half in the gap: the game answers
    EXPECT_EQ(mem_.Accesses(), 2u);
    // A write inside the gap goes straight to the game and the copy stays.
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x40, 5));
    EXPECT_EQ(mem_.Accesses(), 3u);
    EXPECT_TRUE(ped.held());
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 8));  // each side of the gap
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x70, 9));
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x70, 0), 9u);
    EXPECT_EQ(mem_.Accesses(), 3u);
  }
  EXPECT_EQ(mem_.Accesses(), 4u);  // both changes in one batch
  uint32_t stored[4] = {};
  const uint32_t offsets[4] = {0x10, 0x30, 0x40, 0x70};
  for (uint32_t i = 0; i < 4; ++i) mem_.Read(kObject + offsets[i], &stored[i], 4);
  EXPECT_EQ(stored[0], 8u);
  EXPECT_EQ(stored[1], 30u);  // the gap as the game has it, not the copy's unread bytes
  EXPECT_EQ(stored[2], 5u);
  EXPECT_EQ(stored[3], 9u);
}

// A fault the gap holds does not cost the copy; one in either end does.
TEST(ObjectCopyGap, OnlyAFaultInWhatTheCopyHoldsLosesIt) {
  SimMemory sim;
  sim.Map(kHeap, 0x1000);
  sim.PokeValue<uint32_t>(kObject + 0x10, 7);
  ScopedMemBinding binding(sim);
  constexpr qv::platform::BlockGap kGap{0x20, 0x60};
  const struct {
    uint32_t faultAt;
    bool held;
  } cases[] = {{0x40, true}, {0x1E, false}, {0x7C, false}, {0x80, true}};
  for (const auto& c : cases) {
    sim.ClearFaults();
    sim.InjectFault(kObject + c.faultAt, 4);
    ObjectCopy ped(kObject, 0x80, kGap);
    EXPECT_EQ(ped.held(), c.held) << std::hex << c.faultAt;
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u) << std::hex << c.faultAt;
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x40, 1), c.faultAt == 0x40 ? 1u : 0u) << std::hex << c.faultAt;
  }
}

// A game call can leave an object unreadable: the copy's read again after it
// fails, and the copy is lost with every piece it held, whichever access
// asked and whichever copy is innermost. From then on reads get the game's
// bytes as they are now, never the copy's old ones.
TEST(ObjectCopyReadAgain, AFailedReadAgainLosesEveryPieceTheCopyHeld) {
  constexpr qv::platform::BlockGap kNoGap{}, kGap{0x20, 0x60};
  constexpr uint32_t kVehicle = kObject + 0x400;
  const struct {
    qv::platform::BlockGap gap;
    uint32_t faultAt;  // into the block, made unreadable by the call
    bool nested;       // a copy of another object open inside it
    bool byWrite;      // the first access after the call a write
  } cases[] = {
      {kNoGap, 0x40, false, false}, {kNoGap, 0x10, false, false}, {kGap, 0x70, false, false},
      {kGap, 0x00, false, true},    {kNoGap, 0x40, true, false},  {kGap, 0x70, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "fault at " << c.faultAt << (c.gap.to != 0 ? ", gap" : "")
                                    << (c.nested ? ", nested" : "") << (c.byWrite ? ", by a write" : ""));
    SimMemory sim;
    sim.Map(kHeap, 0x1000);
    sim.PokeValue<uint32_t>(kObject + 0x10, 7);
    sim.PokeValue<uint32_t>(kObject + 0x70, 4);
    ScopedMemBinding binding(sim);
    FakeGameRoutine<std::remove_cvref_t<decltype(kTouch)>> touch(kTouch);
    touch.Does([&](uint32_t object) {
      sim.PokeValue<uint32_t>(object + 0x10, 70);
      sim.PokeValue<uint32_t>(object + 0x70, 40);
      sim.InjectFault(object + c.faultAt, 4);
    });
    ObjectCopy ped(kObject, 0x80, c.gap);
    std::optional<ObjectCopy> vehicle;
    if (c.nested) vehicle.emplace(kVehicle, 0x80);
    ASSERT_TRUE(ped.held());
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x70, 0), 4u);
    kTouch(kObject);
    if (c.byWrite) {
      EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x14, 1));  // to the game once the copy is lost
    } else {
      EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 9), c.faultAt == 0x10 ? 9u : 70u);
    }
    EXPECT_FALSE(ped.held());
    sim.ClearFaults();
    sim.PokeValue<uint32_t>(kObject + 0x10, 71);  // readable again, and changed
    sim.PokeValue<uint32_t>(kObject + 0x70, 41);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 71u);
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x70, 0), 41u);
    if (c.nested) {
      EXPECT_TRUE(vehicle->held());
    }
  }
}

TEST_F(ObjectCopyTest, AnUnreadableOrOversizedObjectIsNotHeld) {
  ObjectCopy gone(0x00500000, 0x80);
  EXPECT_FALSE(gone.held());
  ObjectCopy huge(kObject, qv::platform::kObjectCopyMax + 1);
  EXPECT_FALSE(huge.held());
  mem_.ResetCounts();
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);
  EXPECT_EQ(mem_.Accesses(), 1u);
}

TEST_F(ObjectCopyTest, AFaultCaughtOutsideACopyDropsIt) {
  alignas(ObjectCopy) static unsigned char storage[sizeof(ObjectCopy)];
  qv::test::NoAccessPage page;
  const bool finished = qv::platform::RunGuarded([&] {
    new (storage) ObjectCopy(kObject, 0x80);  // abandoned at the fault, never destroyed
    *reinterpret_cast<volatile int*>(page.Address()) = 1;
  });
  EXPECT_FALSE(finished);
  mem_.Put<uint32_t>(kObject + 0x10, 11);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 11u);  // the game, not the abandoned copy
}

TEST_F(ObjectCopyTest, OtherThreadsKeepReadingTheGame) {
  ObjectCopy ped(kObject, 0x80);
  mem_.Put<uint32_t>(kObject + 0x10, 12);
  uint32_t seen = 0;
  std::thread other([&] { seen = Mem().ReadOr<uint32_t>(kObject + 0x10, 0); });
  other.join();
  EXPECT_EQ(seen, 12u);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObject + 0x10, 0), 7u);  // this thread: the copy
}

// A batch costs one access when every piece reads; a piece that faults makes
// the batch fall back to one read per piece, so only that piece is lost. An
// open copy answers the pieces inside it.
TEST(ReadBatch, OneFaultingPieceLosesOnlyItself) {
  SimMemory sim;
  sim.Map(kHeap, 0x1000);
  for (uint32_t i = 0; i < 4; ++i) sim.PokeValue<uint32_t>(kHeap + 0x100 * i, 10 + i);
  ScopedMemBinding binding(sim);
  uint32_t out[4] = {};
  qv::platform::ReadPiece pieces[4];
  auto lay = [&] {
    for (uint32_t i = 0; i < 4; ++i) pieces[i] = {kHeap + 0x100 * i, &out[i], 4};
  };
  lay();
  EXPECT_EQ(Mem().ReadBatch(pieces, 4), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(pieces[i].ok && out[i] == 10 + i) << i;
  sim.InjectFault(kHeap + 0x100, 4);  // the second object
  lay();
  EXPECT_EQ(Mem().ReadBatch(pieces, 4), 3u);
  EXPECT_FALSE(pieces[1].ok);
  for (uint32_t i : {0u, 2u, 3u}) EXPECT_TRUE(pieces[i].ok && out[i] == 10 + i) << i;
  sim.ClearFaults();
  pieces[3].addr = 0x7000;  // nothing mapped there
  EXPECT_EQ(Mem().ReadBatch(pieces, 4), 3u);
  EXPECT_FALSE(pieces[3].ok);
  EXPECT_EQ(Mem().ReadBatch(pieces, 0), 0u);
}

TEST_F(ObjectCopyTest, ABatchCostsOneAccessAndAnOpenCopyAnswersItsPieces) {
  mem_.Put<uint32_t>(kHeap + 0x800, 5);
  mem_.ResetCounts();
  uint32_t a = 0, b = 0;
  qv::platform::ReadPiece pieces[2] = {{kObject + 0x10, &a, 4}, {kHeap + 0x800, &b, 4}};
  EXPECT_EQ(Mem().ReadBatch(pieces, 2), 2u);
  EXPECT_EQ(mem_.Accesses(), 1u);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 5u);
  ObjectCopy ped(kObject, 0x80);
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObject + 0x10, 8));  // in the copy, not yet in the game
  a = b = 0;
  pieces[0].ok = pieces[1].ok = false;
  EXPECT_EQ(Mem().ReadBatch(pieces, 2), 2u);
  EXPECT_EQ(a, 8u);  // the copy's value
  EXPECT_EQ(b, 5u);
  pieces[0] = {kHeap + 0x800, &a, 4};  // both outside the copy: one access below it
  mem_.ResetCounts();
  EXPECT_EQ(Mem().ReadBatch(pieces, 2), 2u);
  EXPECT_EQ(mem_.Accesses(), 1u);
}

}  // namespace
}  // namespace qv::test
