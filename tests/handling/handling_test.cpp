// Handling overrides over a simulated world: the field table and its clamps,
// the commands, the re-sync pass, restoring, and the guarded conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "world/handling/handling_block.h"
#include "world/handling/handling_fields.h"
#include "handling/handling_fixture.h"

namespace qv::test {
namespace {

using namespace qv::gta;
using namespace handling_sim;

// The wire's fields typed again from the handling file's columns: id, block
// offset, width in bytes.
struct TypedField {
  int id;
  uint32_t offset;
  int width;
};
// Row order equals the field id, and the test below relies on nothing but the id typed in each
// row.
constexpr TypedField kTyped[] = {
    {0, 0x04, 4},  {1, 0x0C, 4},  {2, 0x10, 4},  {3, 0x14, 4},  {4, 0x18, 4},  {5, 0x1C, 4},  {6, 0x20, 1},
    {7, 0x28, 4},  {8, 0xA4, 4},  {9, 0xA8, 4},  {10, 0x76, 1}, {11, 0x84, 4}, {12, 0x7C, 4}, {13, 0x80, 4},
    {14, 0x74, 1}, {15, 0x75, 1}, {16, 0x94, 4}, {17, 0x98, 4}, {18, 0x9C, 1}, {19, 0xA0, 4}, {20, 0xAC, 4},
    {21, 0xB0, 4}, {22, 0xB4, 4}, {23, 0xB8, 4}, {24, 0xBC, 4}, {25, 0xC0, 4}, {26, 0xC4, 4}, {27, 0xD4, 4},
    {28, 0xC8, 4}, {29, 0xD8, 4}, {30, 0xCC, 4}, {31, 0xD0, 4}, {32, 0xDC, 1}, {33, 0xDD, 1}, {34, 0xDE, 1},
};

TEST(HandlingFields, TableMatchesAnIndependentlyTypedCopy) {
  // Ties the two tables to the same length, so a field added to only one of them stops the build.
  static_assert(std::size(kTyped) == kHandlingFieldCount);
  for (const TypedField& t : kTyped) {
    const HandlingField& f = kHandlingFields[t.id];
    // The id must equal the index, because values are looked up by the number sent in the command.
    EXPECT_EQ(f.id, t.id);
    EXPECT_EQ(f.offset, t.offset) << t.id;
    EXPECT_EQ(f.type == HandlingType::kU8 ? 1 : 4, t.width) << t.id;
    // Holds in both directions: each float field has a range, which is what keeps NaN and infinity
    // out, and no integer field uses the range rule.
    EXPECT_EQ(f.type == HandlingType::kF32, f.clamp == HandlingClamp::kRange) << t.id;
  }
}

TEST(HandlingFields, WritesAreClamped) {
  const float nan = std::nanf("");
  // Covers both ends of a range, NaN, choices outside the permitted set and values wider than the
  // field. Clamping comes before narrowing: 300 must become 255, whereas cutting it to a byte
  // first would give 44.
  struct Case {
    int field;
    uint32_t raw;
    uint32_t offset;
    int width;
    uint32_t expected;  // a float's bits for float fields
  } cases[] = {
      {0, Bits(nan), 0x04, 4, Bits(1.f)},
      {0, Bits(60000.f), 0x04, 4, Bits(50000.f)},
      {0, Bits(-std::numeric_limits<float>::infinity()), 0x04, 4, Bits(1.f)},
      {1, Bits(0.f), 0x0C, 4, Bits(0.1f)},
      {3, Bits(11.f), 0x14, 4, Bits(10.f)},
      {6, 0, 0x20, 1, 1},
      {6, 300, 0x20, 1, 255},
      {10, 0, 0x76, 1, 1},
      {10, 7, 0x76, 1, 6},
      {14, 'X', 0x74, 1, 'Q'},  // not F, R or 4: the field stays
      {14, '4', 0x74, 1, '4'},
      {14, 0x100 + 'F', 0x74, 1, 'Q'},
      {15, 'E', 0x75, 1, 'E'},
      {18, 5, 0x9C, 1, 1},
      {18, 0, 0x9C, 1, 0},
      {32, 9, 0xDC, 1, 3},
      {33, 2, 0xDD, 1, 2},
      {34, 29, 0xDE, 1, 29},
      {34, 30, 0xDE, 1, 0x51},      // past the game's animation groups: the field stays
      {34, 0x1205, 0xDE, 1, 0x51},  // not a low byte of a large value
      {29, 0xDEADBEEF, 0xD8, 4, 0xDEADBEEF},
      {30, 0x80000001, 0xCC, 4, 0x80000001},
      {31, 0x10000001, 0xD0, 4, 0x10000001},
      {31, 0x20000001, 0xD0, 4, 0x0BADF1A6},  // an undefined handling flag: the word stays
  };
  for (const Case& c : cases) {
    // The block starts with marker values that no accepted row writes, so a refused write can be
    // told from one that stored something.
    HandlingBlock b;
    b.SetU8(0x74, 'Q');
    b.SetU8(0xDE, 0x51);
    b.Set<uint32_t>(0xD0, 0x0BADF1A6);
    SetHandlingField(b, c.field, c.raw);
    const uint32_t got = c.width == 1 ? b.U8(c.offset) : b.U32(c.offset);
    EXPECT_EQ(got, c.expected) << "field " << c.field << " raw 0x" << std::hex << c.raw;
  }
  HandlingBlock b;
  SetHandlingField(b, 31, 0x10203040);
  EXPECT_EQ(b.U32(0xD0), 0x10203040u);
  EXPECT_EQ(b.U32(0x78), 0x10203040u) << "field 31 also at +0x78";
  SetHandlingField(b, 31, 0xE0000000);
  // The refused word has to be stopped before the first of the two copies is written; otherwise
  // the copies would disagree.
  EXPECT_EQ(b.U32(0x78), 0x10203040u) << "a refused flag word leaves both copies";
  HandlingBlock untouched;
  // The last id is 34, so 35 is the first number outside the table and must not write anywhere.
  SetHandlingField(untouched, 35, 1);
  for (uint8_t byte : untouched.bytes) ASSERT_EQ(byte, 0);
}

TEST(HandlingFields, FileUnitsUndoTheGamesConversion) {
  // The third row carries the boost flag, but index 0x29 is exempt from the factor 1.2. Its speed
  // is thus 0.9 / 0.00555556, about 162, where the second row gives about 194.4.
  struct Case {
    uint32_t index;
    uint32_t flags;
    uint8_t drive;
    float maxVelocity;
    float engineAccel;
  } cases[] = {
      {0x10, 0, 'R', 0.9f / 0.00555556f, 0.002f * 2 / 0.0004f},
      {0x10, 0x1000000, 'R', 0.9f * 1.2f / 0.00555556f, 0.002f * 2 / 0.0004f},
      {0x29, 0x1000000, '4', 0.9f / 0.00555556f, 0.002f * 4 / 0.0004f},
  };
  for (const Case& c : cases) {
    HandlingBlock b;
    b.Set<uint32_t>(0x00, c.index);
    b.Set<uint32_t>(0xD0, c.flags);
    b.SetU8(0x74, c.drive);
    b.SetF(0x88, 0.9f);
    b.SetF(0x7C, 0.002f);
    b.SetF(0x94, 0.004f);
    b.SetF(0x04, 1000.f);
    b.SetF(0xC8, 1.f);
    // Worked for the first row: 0x7C becomes 0.002 * 2 / 0.0004 = 10, 0x94 becomes 0.004 / 0.0004
    // = 10, and 0xC8 becomes 1 * 1000 / 2000 = 0.5.
    HandlingToFileUnits(b);
    EXPECT_FLOAT_EQ(b.F(0x84), c.maxVelocity) << c.index;
    EXPECT_FLOAT_EQ(b.F(0x7C), c.engineAccel);
    EXPECT_FLOAT_EQ(b.F(0x94), 10.f);
    EXPECT_FLOAT_EQ(b.F(0xC8), 0.5f);
  }
}

TEST(HandlingFields, ValidationNamesTheFirstFailingField) {
  // The smallest block that passes: gears, mass, percent submerged and turn mass must be set,
  // while the other checked fields may stay zero.
  HandlingBlock good;
  good.SetU8(0x76, 5);
  good.SetF(0x04, 1.f);
  good.SetU8(0x20, 1);
  good.SetF(0x0C, 1.f);
  ASSERT_EQ(FirstInvalidHandlingField(good), nullptr);
  const float nan = std::nanf("");
  struct Case {
    // A plain function pointer, which the lambdas convert to because they capture nothing; that is
    // why NaN is passed in as an argument.
    void (*spoil)(HandlingBlock&, float);
    const char* field;
  } cases[] = {
      {[](HandlingBlock& b, float) { b.SetU8(0x76, 7); }, "numberOfGears"},
      {[](HandlingBlock& b, float) { b.SetU8(0x76, 0); }, "numberOfGears"},
      {[](HandlingBlock& b, float n) { b.SetF(0x04, n); }, "mass"},
      {[](HandlingBlock& b, float) { b.SetF(0x04, 0.f); }, "mass"},
      {[](HandlingBlock& b, float) { b.SetU8(0x20, 0); }, "percentSubmerged"},
      {[](HandlingBlock& b, float n) { b.SetF(0x0C, n); }, "turnMass"},
      {[](HandlingBlock& b, float n) { b.SetF(0x84, n); }, "maxVelocity"},
      {[](HandlingBlock& b, float n) { b.SetF(0x88, n); }, "maxFlatVelocity"},
      {[](HandlingBlock& b, float n) { b.SetF(0x7C, n); }, "engineAcceleration"},
      {[](HandlingBlock& b, float n) { b.SetF(0x80, n); }, "engineInertia"},
      {[](HandlingBlock& b, float n) { b.SetF(0x94, n); }, "brakeDeceleration"},
      {[](HandlingBlock& b, float n) { b.SetF(0x28, n); b.SetF(0x94, n); }, "brakeDeceleration"},
      {[](HandlingBlock& b, float n) { b.SetF(0x28, n); }, "tractionMultiplier"},
  };
  // The row that spoils both 0x28 and 0x94 fixes the order of the checks: brakeDeceleration is
  // named first, although tractionMultiplier lies earlier in the block.
  for (const auto& c : cases) {
    HandlingBlock b = good;
    c.spoil(b, nan);
    const char* got = FirstInvalidHandlingField(b);
    ASSERT_NE(got, nullptr) << c.field;
    EXPECT_STREQ(got, c.field);
  }
}

// The world is a base class and the manager a member, so the world is built first and destroyed
// last. The manager can use the simulated memory throughout its life.
class HandlingTest : public ::testing::Test, public HandlingWorld {
 protected:
  HandlingTest() { manager_.Init(); }
  // Builds the command and hands it straight to the handler, so its effects are in place when Send
  // returns. The flags come last because few tests need them.
  void Send(uint8_t op, uint16_t target, std::vector<FieldValue> fields = {}, uint8_t flags = 0) {
    RakNet::BitStream bs;
    WriteHandling(bs, op, target, flags, fields);
    manager_.OnHandlingRpc(bs);
  }
  // One tick stands for one frame. The pass over the vehicles runs on every 8th, so tests use 8 to
  // be sure of one pass.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) manager_.Tick();
  }
  HandlingManager manager_{deps_};
};

TEST_F(HandlingTest, AVehicleOverrideGetsAPrivateConvertedBlock) {
  const uint32_t v = AddVehicle(12, 411);
  // The fields are mass, the first centre-of-mass value and engine acceleration, all in file
  // units. The last one therefore has to come out scaled.
  Send(0, 12, {{0, Bits(2000.f)}, {3, Bits(0.5f)}, {12, Bits(20.f)}});
  const uint32_t block = HandlingOf(v);
  ASSERT_NE(block, StockBlock(11));
  // The entry keeps what a later restore needs: the private block, the stock block it replaced,
  // and the vehicle it was applied to.
  const auto& entry = manager_.Vehicles().at(12);
  EXPECT_EQ(block, entry.privateBlock);
  EXPECT_EQ(entry.stock, StockBlock(11));
  EXPECT_EQ(entry.applied, v);
  EXPECT_EQ(entry.model, 411);
  EXPECT_EQ(BlockF(block, 0x04), 2000.f);
  EXPECT_FLOAT_EQ(BlockF(block, 0x7C), 20.f * 0.0004f / 2.f) << "converted to game units";
  // The stock block is turned to file units, overridden and converted back, so a field nobody
  // named has to return to its stock value.
  EXPECT_FLOAT_EQ(BlockF(block, 0x94), BlockF(StockBlock(11), 0x94)) << "an untouched field survives the round trip";
  auto& mem = world_.Memory();
  EXPECT_EQ(mem.PeekValue<float>(v + kMass), 2000.f);
  // Turn mass and buoyancy were not in the command. They come from the stock values in the private
  // block, 4000 and 5.
  EXPECT_EQ(mem.PeekValue<float>(v + kTurnMass), 4000.f);
  EXPECT_EQ(mem.PeekValue<float>(v + kBuoyancy), 5.f);
  EXPECT_EQ(mem.PeekValue<float>(v + kCom), 0.5f);
  EXPECT_EQ(log_.Count("HandlingManager: applied override to vehicle 12 (model 411, 3 field(s))"), 1u);

  // Removing the entry puts the stock block back.
  Send(1, 12);
  EXPECT_EQ(HandlingOf(v), StockBlock(11));
  EXPECT_EQ(mem.PeekValue<float>(v + kMass), 1500.f);
  EXPECT_TRUE(manager_.Vehicles().empty());
}

TEST_F(HandlingTest, PointingAVehicleAtABlockCopiesItsPhysicsAndNothingBetween) {
  const uint32_t v = AddVehicle(3, 400);
  auto& mem = world_.Memory();
  // These words lie between the ones that are written: three after the turn mass at 0x90 and one
  // between the handling pointer and the flags word.
  constexpr uint32_t kGaps[] = {0x94, 0x98, 0x9C, 0x388};
  for (const uint32_t off : kGaps) mem.PokeValue<uint32_t>(v + off, 0xDEADBEEF);
  const uint32_t block = StockBlock(5);
  // The block's neighbouring fields get values of their own (7, 8 and 9), so copying a longer run
  // than intended would overwrite a marker with a number that can be recognised.
  mem.Object(block, kBlock).F32(0x04, 1234.f).F32(0x08, 7.f).F32(0x0C, 2345.f).F32(0x10, 8.f).F32(0x14, 0.25f)
      .F32(0x18, -0.5f).F32(0x1C, 0.75f).F32(0x20, 9.f).F32(0x24, 66.f).U32(0xD0, 0x12345678);

  ASSERT_TRUE(SetVehicleHandling(v, block));
  EXPECT_EQ(HandlingOf(v), block);
  EXPECT_EQ(mem.PeekValue<uint32_t>(v + kFlagsWord), 0x12345678u);
  EXPECT_EQ(mem.PeekValue<float>(v + kMass), 1234.f);
  EXPECT_EQ(mem.PeekValue<float>(v + kTurnMass), 2345.f);
  EXPECT_EQ(mem.PeekValue<float>(v + kBuoyancy), 66.f);
  EXPECT_EQ(mem.PeekValue<float>(v + kCom), 0.25f);
  EXPECT_EQ(mem.PeekValue<float>(v + kCom + 4), -0.5f);
  EXPECT_EQ(mem.PeekValue<float>(v + kCom + 8), 0.75f);
  for (const uint32_t off : kGaps) EXPECT_EQ(mem.PeekValue<uint32_t>(v + off), 0xDEADBEEFu) << off;

  // A block that cannot be read leaves the vehicle as it was.
  EXPECT_FALSE(SetVehicleHandling(v, 0x1000));
  // The block has to be read completely before the first write to the vehicle; otherwise a failed
  // read would leave it with a new pointer and old physics.
  EXPECT_EQ(HandlingOf(v), block);
  EXPECT_EQ(mem.PeekValue<float>(v + kMass), 1234.f);
}

TEST_F(HandlingTest, CommandsOutsideTheirRangesChangeNothing) {
  const uint32_t v = AddVehicle(5, 400);
  // Ids end at 1999 and models run from 400 to 611, so 2000, 399 and 612 are the nearest values
  // outside.
  Send(0, 2000, {{0, Bits(2000.f)}});
  Send(2, 399, {{0, Bits(2000.f)}});
  Send(2, 612, {{0, Bits(2000.f)}});
  // A valid id with no fields, and then an unknown op: neither may leave an entry behind.
  Send(0, 5, {});
  Send(7, 5, {});
  EXPECT_TRUE(manager_.Vehicles().empty());
  EXPECT_TRUE(manager_.Models().empty());
  EXPECT_EQ(HandlingOf(v), StockBlock(0));
  EXPECT_EQ(convert_.CallCount(), 0u);
}

TEST_F(HandlingTest, FieldsAreMergedSkippedAndTheLaterPairWins) {
  AddVehicle(5, 400);
  // Field 40 does not exist, but its four value bytes must still be consumed, or the pairs after
  // it would be read out of step.
  Send(0, 5, {{0, Bits(2000.f)}, {40, 7}, {0, Bits(3000.f)}, {7, Bits(1.f)}});
  const auto& own = manager_.Vehicles().at(5).own;
  EXPECT_EQ(own.mask, (uint64_t{1} << 0) | (uint64_t{1} << 7));
  EXPECT_EQ(own.value[0], Bits(3000.f));
  // A second command adds to the override and replaces what it names.
  Send(0, 5, {{7, Bits(2.f)}, {9, Bits(0.25f)}});
  const auto& merged = manager_.Vehicles().at(5).own;
  // Bits 0, 7 and 9 are set: the second command kept the mass from the first, replaced field 7 and
  // added field 9.
  EXPECT_EQ(merged.mask, (uint64_t{1} << 0) | (uint64_t{1} << 7) | (uint64_t{1} << 9));
  EXPECT_EQ(merged.value[7], Bits(2.f));
  EXPECT_EQ(BlockF(HandlingOf(manager_.Vehicles().at(5).applied), 0x04), 3000.f);
}

TEST_F(HandlingTest, AShortReadDropsTheWholeCommand) {
  const uint32_t v = AddVehicle(5, 400);
  RakNet::BitStream bs;
  WriteHandling(bs, 0, 5, 0, {{0, Bits(2000.f)}});
  // The offset counts bits, so this removes the last byte of the value and leaves three of its
  // four.
  bs.SetWriteOffset(bs.GetWriteOffset() - 8);  // the last value is cut short
  manager_.OnHandlingRpc(bs);
  RakNet::BitStream claimsTwo;
  claimsTwo.Write(uint8_t{0});
  claimsTwo.Write(uint16_t{5});
  claimsTwo.Write(uint8_t{0});
  // Claims two pairs while only one follows. The complete first pair must not be stored either, so
  // nothing may be merged until the whole command has been read.
  claimsTwo.Write(uint8_t{2});
  claimsTwo.Write(uint8_t{0});
  claimsTwo.Write(Bits(2000.f));
  manager_.OnHandlingRpc(claimsTwo);
  EXPECT_TRUE(manager_.Vehicles().empty());
  EXPECT_EQ(HandlingOf(v), StockBlock(0));
}

TEST_F(HandlingTest, BothCapsHold) {
  // No vehicle exists under any of these ids. The overrides are kept all the same, waiting for a
  // vehicle, which is why their number has to be capped.
  for (uint16_t id = 0; id < 1002; ++id) Send(0, id, {{0, Bits(2000.f)}});
  EXPECT_EQ(manager_.Vehicles().size(), kMaxVehicleOverrides);
  // One line covers all refusals, so a server that keeps sending cannot fill the log.
  EXPECT_EQ(log_.Count("HandlingManager: vehicle-override cap reached - further overrides ignored"), 1u);
  for (uint16_t model = 400; model <= 611; ++model) Send(2, model, {{0, Bits(2000.f)}});
  EXPECT_EQ(manager_.Models().size(), kMaxModelOverrides);
}

TEST_F(HandlingTest, AModelOverrideReachesExistingAndLaterVehiclesAndOp3RestoresThem) {
  const uint32_t a = AddVehicle(3, 415);
  const uint32_t other = AddVehicle(4, 416);
  Send(2, 415, {{0, Bits(2500.f)}});
  EXPECT_NE(HandlingOf(a), StockBlock(15)) << "the pass runs at once";
  EXPECT_EQ(BlockF(HandlingOf(a), 0x04), 2500.f);
  EXPECT_EQ(HandlingOf(other), StockBlock(16));
  // Marks an entry that exists only because of the model override, and so decides whether removing
  // that override erases it.
  EXPECT_EQ(manager_.Vehicles().at(3).inherited, 1);

  // A later vehicle of that model is reached by the pass on the 8th frame.
  const uint32_t b = AddVehicle(9, 415);
  // Seven frames are one short of the next pass, which pins the interval from below; the single
  // frame after them pins it from above.
  Frames(7);
  EXPECT_EQ(HandlingOf(b), StockBlock(15));
  Frames(1);
  EXPECT_EQ(BlockF(HandlingOf(b), 0x04), 2500.f);

  // A vehicle with its own fields keeps them over the model's.
  Send(0, 9, {{1, Bits(5000.f)}});
  EXPECT_EQ(BlockF(HandlingOf(b), 0x0C), 5000.f);
  // The layers are stock, then the model's fields, then the vehicle's own, so the mass still comes
  // from the model.
  EXPECT_EQ(BlockF(HandlingOf(b), 0x04), 2500.f);

  // Vehicle 3 has only inherited fields and loses its entry. Vehicle 9 has its own turn mass, so
  // its block is built again from stock without the model's mass.
  Send(3, 415);
  EXPECT_EQ(HandlingOf(a), StockBlock(15)) << "inherited: restored and erased";
  EXPECT_EQ(manager_.Vehicles().count(3), 0u);
  EXPECT_EQ(BlockF(HandlingOf(b), 0x0C), 5000.f) << "own fields re-applied";
  EXPECT_EQ(BlockF(HandlingOf(b), 0x04), 1500.f) << "without the model's";
}

// A server adding fields to a model's override (or changing them) reaches the
// vehicles that already carry it, not only vehicles that come later; other
// models' vehicles are not converted again.
TEST_F(HandlingTest, AChangedModelOverrideReachesVehiclesAlreadyCarryingIt) {
  const uint32_t inherited = AddVehicle(3, 415);
  const uint32_t own = AddVehicle(4, 415);
  const uint32_t other = AddVehicle(5, 416);
  Send(2, 416, {{0, Bits(1800.f)}});
  Send(0, 4, {{1, Bits(5000.f)}});
  Send(2, 415, {{0, Bits(2500.f)}});
  ASSERT_EQ(BlockF(HandlingOf(inherited), 0x04), 2500.f);
  // Both the block address and the conversion count are remembered, since a needless second
  // conversion would give equal values and go unseen.
  const uint32_t otherBlock = HandlingOf(other);
  const size_t conversions = convert_.CallCount();

  Send(2, 415, {{0, Bits(3000.f)}, {1, Bits(6000.f)}});
  EXPECT_EQ(BlockF(HandlingOf(inherited), 0x04), 3000.f);
  EXPECT_EQ(BlockF(HandlingOf(inherited), 0x0C), 6000.f);
  // The model's new mass reaches this vehicle, while the turn mass of 6000 stays hidden under the
  // vehicle's own 5000.
  EXPECT_EQ(BlockF(HandlingOf(own), 0x04), 3000.f);
  EXPECT_EQ(BlockF(HandlingOf(own), 0x0C), 5000.f) << "the vehicle's own field stays on top";
  EXPECT_EQ(HandlingOf(other), otherBlock);
  EXPECT_EQ(BlockF(HandlingOf(other), 0x04), 1800.f);
  EXPECT_EQ(convert_.CallCount(), conversions + 2) << "only the two vehicles of the changed model";
}

TEST_F(HandlingTest, AModelOverrideReachesVehiclesAtEveryEdgeOfTheSlotWalk) {
  // Either side of the runs of 8 and blocks of 64 the walk skips, and the
  // short last block.
  const uint16_t ids[] = {0, 7, 8, 63, 64, 65, 1000, 1983, 1984, 1999};
  std::vector<uint32_t> reached;
  for (uint16_t id : ids) reached.push_back(AddVehicle(id, 415));
  // Shares the last block with two vehicles that must be changed, so the walk has to check the
  // model per slot and not per block.
  const uint32_t other = AddVehicle(1990, 416);
  Send(2, 415, {{0, Bits(2500.f)}});
  for (size_t i = 0; i < reached.size(); ++i) EXPECT_EQ(BlockF(HandlingOf(reached[i]), 0x04), 2500.f) << ids[i];
  EXPECT_EQ(HandlingOf(other), StockBlock(16));
}

TEST_F(HandlingTest, ASuspensionOnlyOverrideRestoresStockUnlessAllowed) {
  const uint32_t v = AddVehicle(5, 400);
  Send(0, 5, {{0, Bits(2000.f)}});
  ASSERT_NE(HandlingOf(v), StockBlock(0));
  // Clears the mass first; merged with it, the next command would no longer hold suspension fields
  // alone.
  Send(1, 5);
  Send(0, 5, {{23, Bits(1.f)}, {24, Bits(-1.f)}});
  // With both fields ignored nothing is left to override, so the vehicle stays on its stock block
  // instead of getting an identical private one.
  EXPECT_EQ(HandlingOf(v), StockBlock(0));
  EXPECT_EQ(log_.Count("HandlingManager: model 400 - ignoring 2 suspension field(s) in the override"), 1u);

  // A second manager over the same world. The permission is switched on before Init and before the
  // command, so the same kind of field is now applied.
  HandlingManager allowing{deps_};
  allowSuspension_ = true;
  allowing.Init();
  RakNet::BitStream bs;
  WriteHandling(bs, 0, 5, 0, {{23, Bits(1.f)}});
  allowing.OnHandlingRpc(bs);
  EXPECT_EQ(BlockF(HandlingOf(v), 0xB8), 1.f);
}

TEST_F(HandlingTest, RestoreOnlyWhileTheVehiclePointsAtThePrivateBlock) {
  const uint32_t v = AddVehicle(5, 400);
  Send(0, 5, {{0, Bits(2000.f)}});
  // Something else gave the vehicle another block meanwhile: that one stays.
  const uint32_t foreign = StockBlock(100);
  world_.Memory().PokeValue<uint32_t>(v + kHandlingPtr, foreign);
  // Op 4 removes all overrides. The entry goes even though the vehicle is left alone, because its
  // pointer no longer names our private block.
  Send(4, 0);
  EXPECT_EQ(HandlingOf(v), foreign);
  EXPECT_TRUE(manager_.Vehicles().empty());
  // A vehicle that is gone is not written to.
  const uint32_t w = AddVehicle(6, 401);
  Send(0, 6, {{0, Bits(2000.f)}});
  const uint32_t block = HandlingOf(w);
  // A zero first word marks the object as gone. The handling pointer is left in place, so only
  // that check keeps RestoreAll from writing to it.
  world_.Memory().PokeValue<uint32_t>(w, 0);  // no vtable: not a game object any more
  manager_.RestoreAll();
  EXPECT_EQ(HandlingOf(w), block);
}

// The pass lost sight of a vehicle that still uses its private block (no
// vehicles in the snapshot, or its id missing); removing the override later
// must hand the vehicle its stock block back before the block is freed.
TEST_F(HandlingTest, ABlockOutOfThePassesSightIsRestoredBeforeItIsFreed) {
  enum class Lost { kEmptySnapshot, kIdMissing };
  enum class End { kOp1, kOp4, kShutdown };
  for (const Lost lost : {Lost::kEmptySnapshot, Lost::kIdMissing}) {
    for (const End end : {End::kOp1, End::kOp4, End::kShutdown}) {
      SCOPED_TRACE(testing::Message() << "lost " << static_cast<int>(lost) << " end " << static_cast<int>(end));
      // Empties the slots filled by the previous round; its vehicles would otherwise keep the
      // snapshot from being empty.
      vehicles_.assign(2000, 0);
      HandlingManager manager{deps_};
      manager.Init();
      const uint32_t v = AddVehicle(5, 400);
      // A second vehicle keeps the snapshot from being empty, so here the id is missing from a
      // list that otherwise looks normal.
      if (lost == Lost::kIdMissing) AddVehicle(6, 401);
      RakNet::BitStream set;
      WriteHandling(set, 0, 5, 0, {{0, Bits(2000.f)}});
      manager.OnHandlingRpc(set);
      const uint32_t block = HandlingOf(v);
      ASSERT_NE(block, StockBlock(0));
      vehicles_[5] = 0;  // out of the snapshot, still alive in the game
      for (int i = 0; i < 8; ++i) manager.Tick();
      // The pass has let go of the vehicle, but the vehicle still points at the private block.
      // Removal therefore cannot rely on this field alone to find whom to restore.
      ASSERT_EQ(manager.Vehicles().at(5).applied, 0u);
      if (end == End::kShutdown) {
        manager.RestoreAll();
      } else {
        RakNet::BitStream remove;
        WriteHandling(remove, end == End::kOp1 ? 1 : 4, 5, 0, {});
        manager.OnHandlingRpc(remove);
      }
      EXPECT_EQ(HandlingOf(v), StockBlock(0));
      EXPECT_EQ(world_.Memory().PeekValue<float>(v + kMass), 1500.f);
      // Both results are needed: freeing without restoring would leave the vehicle pointing at
      // released memory, and restoring without freeing would lose the block.
      EXPECT_TRUE(world_.BlockFreed(block));
    }
  }
}

// SA:MP hands the id to another vehicle while the first one lives on: the
// first gets its stock block back before the private block is rewritten.
TEST_F(HandlingTest, AnIdMovingToAnotherVehicleLeavesTheFirstOnStock) {
  const uint32_t first = AddVehicle(5, 400);
  Send(0, 5, {{0, Bits(2000.f)}});
  ASSERT_NE(HandlingOf(first), StockBlock(0));
  // Takes over id 5 while the first vehicle stays in memory, still pointing at the private block
  // that is about to be filled for model 410.
  const uint32_t second = AddVehicle(5, 410);
  Frames(8);
  EXPECT_EQ(BlockF(HandlingOf(second), 0x04), 2000.f);
  EXPECT_EQ(HandlingOf(first), StockBlock(0));
  Send(1, 5);
  // The stock block now has to be the one of the second vehicle, 410 - 400 = 10, not the one
  // remembered from the first.
  EXPECT_EQ(HandlingOf(second), StockBlock(10));
}

TEST_F(HandlingTest, SuspensionSetupRunsByVehicleClassWhenAsked) {
  FakeGameRoutine<routines::SuspensionSetup> automobile{routines::kAutomobileSuspension};
  FakeGameRoutine<routines::SuspensionSetup> bike{routines::kBikeSuspension};
  // Class 0 takes the automobile routine and class 9 the bike routine; class 5 has neither.
  const uint32_t car = AddVehicle(1, 400, 0), motorbike = AddVehicle(2, 461, 9), boat = AddVehicle(3, 430, 5);
  Send(0, 1, {{0, Bits(2000.f)}}, 1);
  Send(0, 2, {{0, Bits(2000.f)}}, 1);
  Send(0, 3, {{0, Bits(2000.f)}}, 1);
  // The same car again with flag bit 0 clear: the override is applied, but the setup must not run,
  // so the automobile count stays at 1.
  Send(0, 1, {{0, Bits(2100.f)}}, 0);
  ASSERT_EQ(automobile.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(automobile.Calls()[0]), car);
  ASSERT_EQ(bike.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(bike.Calls()[0]), motorbike);
  EXPECT_NE(HandlingOf(boat), StockBlock(30)) << "a class without a setup is still applied";
}

TEST_F(HandlingTest, TheGuardedConversionMeasuresHowFarItRan) {
  const uint32_t v = AddVehicle(5, 400);
  // The order matters. 17 comes twice to test the log, 5 follows 17 to test that the guard was
  // refilled, and 4095 and 4096 are the last reach accepted and the first refused. At 4096 no
  // untouched byte is left to prove where the writing stopped.
  struct Case {
    uint32_t overrun;
    bool throws;
    bool applied;
  } cases[] = {{0, false, true},   {17, false, true},    {17, false, true}, {5, false, true},
               {256, false, true}, {257, false, true},   {3000, false, true}, {4095, false, true},
               {4096, false, false}, {0, false, true},   {0, true, false}};
  float mass = 2000.f;
  for (const Case& c : cases) {
    overrun_ = c.overrun;
    convertThrows_ = c.throws;
    // A new mass each round makes the bytes differ, so no round is skipped as already refused and
    // an old block cannot pass for a new one.
    mass += 10.f;
    Send(0, 5, {{0, Bits(mass)}});
    const bool applied = BlockF(HandlingOf(v), 0x04) == mass;
    EXPECT_EQ(applied, c.applied) << c.overrun << (c.throws ? " fault" : "");
    // A shorter run after a longer one is measured as itself: the guard's fill is back everywhere.
    if (!c.throws) {
      // Skipped after a fault, because a conversion that did not finish has no reach to compare.
      EXPECT_EQ(manager_.Converter().LastReach(), c.overrun);
    }
  }
  EXPECT_EQ(log_.Count("writes 17 byte(s) past the block"), 1u) << "once per distinct reach";
  EXPECT_EQ(log_.Count("ran past the whole guard region - containment unproven, override refused"), 1u);
  EXPECT_EQ(log_.Count("GTA: SEH fault in HandlingManager::ConvertInGuard"), 1u);
}

TEST_F(HandlingTest, SevenGearsStoreSixAndConvertAsFive) {
  const uint32_t v = AddVehicle(5, 400);
  Send(0, 5, {{10, 7}});
  // The value is limited twice: the field's clamp turns 7 into 6, and the step before the
  // conversion lowers 6 to 5.
  EXPECT_EQ(world_.Memory().PeekValue<uint8_t>(HandlingOf(v) + 0x76), 5);
  EXPECT_EQ(log_.Count("handling block asks for 6 gears"), 1u);
  EXPECT_EQ(log_.Count("Clamped to 5."), 1u);
}

TEST_F(HandlingTest, AFailedValidationIsLoggedOncePerFieldAndStage) {
  const uint32_t v = AddVehicle(5, 400);
  breakMaxVelocity_ = true;
  Send(0, 5, {{0, Bits(2000.f)}});
  // A different mass, so this block is really converted and fails again instead of being skipped;
  // the log must still hold a single line.
  Send(0, 5, {{0, Bits(2001.f)}});
  EXPECT_EQ(HandlingOf(v), StockBlock(0)) << "the vehicle keeps what it has";
  EXPECT_EQ(log_.Count("handling block rejected after conversion - 'maxVelocity' is out of range"), 1u);
  breakMaxVelocity_ = false;
  Send(0, 5, {{0, Bits(2002.f)}});
  // An earlier refusal does not block the entry: the next command that converts properly is
  // applied.
  EXPECT_EQ(BlockF(HandlingOf(v), 0x04), 2002.f);
}

TEST_F(HandlingTest, ARefusedBlockIsConvertedAgainOnlyForOtherBytesOrAnotherVehicle) {
  const uint32_t v = AddVehicle(5, 400);
  breakMaxVelocity_ = true;
  Send(0, 5, {{0, Bits(2000.f)}});
  size_t converted = convert_.CallCount();
  // Sixteen frames hold two passes, and neither may try the same bytes on the same vehicle again.
  Frames(16);
  EXPECT_EQ(convert_.CallCount(), converted) << "the passes skip the block refused for this vehicle";
  Send(0, 5, {{0, Bits(2001.f)}});
  EXPECT_EQ(convert_.CallCount(), ++converted) << "other bytes are converted";
  EXPECT_EQ(HandlingOf(v), StockBlock(0));
  breakMaxVelocity_ = false;
  // The bytes are the same as in the last refusal and only the vehicle is new, so this separates
  // the two conditions for another try.
  const uint32_t again = AddVehicle(5, 400);
  Frames(8);
  EXPECT_EQ(convert_.CallCount(), ++converted) << "another vehicle is tried";
  EXPECT_EQ(BlockF(HandlingOf(again), 0x04), 2001.f);
}

TEST_F(HandlingTest, AVehicleSampRecreatesGetsItsOverrideBack) {
  const uint32_t v = AddVehicle(5, 400);
  Send(0, 5, {{0, Bits(2000.f)}});
  vehicles_[5] = 0;
  Frames(8);
  // The entry outlives its vehicle with nothing applied, which is what lets the override return
  // without a new command.
  EXPECT_EQ(manager_.Vehicles().at(5).applied, 0u);
  const uint32_t again = AddVehicle(5, 400);
  // The two vehicles must have different addresses, or the pass could take the new one for the
  // vehicle it had already handled.
  ASSERT_NE(again, v);
  Frames(8);
  EXPECT_EQ(BlockF(HandlingOf(again), 0x04), 2000.f);
}

}  // namespace
}  // namespace qv::test
