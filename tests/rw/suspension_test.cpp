// Suspension lines on a simulated model: a mark the game consumes, one it
// ignores until the window ends (stock lines back), lines that vanish,
// re-marking inside the window, and the capped warning for models without lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/rw/suspension_lines.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwsim;
using qv::test::FakeGameRoutine;
namespace R = qv::assets::rw::routines;

// Builds the chain the code under test follows through simulated memory: model info, collision
// model, collision data, line array.
class SuspensionTest : public RwFixture {
 protected:
  // Model `id` with `count` lines whose start z is 0.5 + line.
  uint32_t ModelWithLines(uint32_t id, uint8_t count) {
    const uint32_t info = AddModel(id, 6);
    const uint32_t col = NewObject(0x30), data = NewObject(0x20);
    mem_.PokeValue<uint32_t>(info + kCol, col);
    mem_.PokeValue<uint32_t>(col + kColData, data);
    if (count > 0) {
      const uint32_t lines = NewObject(32u * count);
      for (uint32_t i = 0; i < count; ++i) mem_.PokeValue<float>(lines + 32 * i + 8, 0.5f + static_cast<float>(i));
      mem_.PokeValue<uint8_t>(data + kLineCount, count);
      mem_.PokeValue<uint32_t>(data + kLines, lines);
    }
    // The data block is returned, not the model info, because the tests go on to change the line
    // count and the array pointer stored there.
    return data;
  }
  // Reads the array pointer anew on each call, so it reports the lines the model has now, even
  // after the array was swapped.
  float StartZ(uint32_t data, uint32_t line) {
    return mem_.PeekValue<float>(mem_.PeekValue<uint32_t>(data + kLines) + 32 * line + 8);
  }
  SuspensionLines lines_;
};

TEST_F(SuspensionTest, WatchEndsRederivedRestoredOrGone) {
  const uint32_t consumed = ModelWithLines(601, 4), ignored = ModelWithLines(602, 4), vanishing = ModelWithLines(603, 2);
  os_.tick = 1000;
  // Armed at tick 1000 with a window of 3000, so all three windows end at 4000.
  for (uint32_t id : {601u, 602u, 603u}) ASSERT_TRUE(lines_.MarkSuspensionForRederivation(id, 3000));
  // The mark is compared as raw bits, because what counts is the exact pattern and not its value
  // as a float.
  EXPECT_EQ(mem_.PeekValue<uint32_t>(mem_.PeekValue<uint32_t>(ignored + kLines) + 8), kSuspensionMarkBits);
  EXPECT_EQ(log_.Count("[INF]RenderWare: model 602 suspension marked for re-derivation from the new clump (4 line(s))"),
            1u);

  os_.tick = 3999;
  lines_.SuspensionWatchTick();
  EXPECT_EQ(lines_.Watches().size(), 3u) << "all still inside their window";

  // A start z that no longer holds the mark is what tells the watch that the game has rebuilt the
  // lines.
  mem_.PokeValue<float>(mem_.PeekValue<uint32_t>(consumed + kLines) + 8, 0.25f);  // the setup rebuilt line 0
  mem_.PokeValue<uint32_t>(vanishing + kLines, 0);
  // The tick is still 3999, so these two endings do not wait for the window. Model 602 still shows
  // its mark and stays on the list.
  lines_.SuspensionWatchTick();
  EXPECT_EQ(log_.Count("[INF]RenderWare: clone 601 suspension re-derived from the custom clump"), 1u);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: clone 603 has no suspension lines to check"), 1u);
  ASSERT_EQ(lines_.Watches().size(), 1u);

  // 4000 - 1000 is exactly 3000, so the window counts as over at its last tick and not one later.
  os_.tick = 4000;
  lines_.SuspensionWatchTick();
  EXPECT_EQ(log_.Count("[WRN]RenderWare: clone 602 suspension marker was NOT consumed within 3 s"), 1u);
  EXPECT_FLOAT_EQ(StartZ(ignored, 0), 0.5f) << "stock lines back";
  EXPECT_FLOAT_EQ(StartZ(ignored, 3), 3.5f);
  EXPECT_TRUE(lines_.Watches().empty());
  EXPECT_FLOAT_EQ(StartZ(consumed, 0), 0.25f) << "a consumed mark is left to the game";
}

// A later apply swapped the line array (an embedded COL with one marked line,
// or a same-sized copy): the backup no longer fits it, so nothing is written.
TEST_F(SuspensionTest, ReplacedLineArrayIsLinesGoneAndLeftUntouched) {
  struct Case {
    const char* name;
    uint8_t newCount;
  };
  // The second case keeps the count at 4 and changes only the array's address, so comparing counts
  // is not enough to see that the backup no longer fits.
  for (const Case& c : {Case{"shrunk to one line", 1}, Case{"same count, other array", 4}}) {
    SCOPED_TRACE(c.name);
    const uint32_t id = 640 + c.newCount;
    const uint32_t data = ModelWithLines(id, 4);
    os_.tick = 1000;
    ASSERT_TRUE(lines_.MarkSuspensionForRederivation(id, 3000));
    const uint32_t fresh = NewObject(32u * c.newCount);
    // A guard block as large as the four-line backup. Restoring 128 bytes into the 32-byte array
    // of the first case would run 96 bytes past its end, and the pattern is there to catch such a
    // write.
    const uint32_t after = NewObject(128);
    for (uint32_t i = 0; i < 128; i += 4) mem_.PokeValue<uint32_t>(after + i, 0xA5A5A5A5);
    // The new array carries the mark too, so by its bits alone it looks like one the game ignored.
    // Only the check of the array itself keeps the old lines from being written over it.
    mem_.PokeValue<uint32_t>(fresh + 8, kSuspensionMarkBits);
    mem_.PokeValue<uint8_t>(data + kLineCount, c.newCount);
    mem_.PokeValue<uint32_t>(data + kLines, fresh);
    os_.tick = 4000;
    lines_.SuspensionWatchTick();
    EXPECT_EQ(log_.Count("[WRN]RenderWare: clone " + std::to_string(id) + " has no suspension lines to check"), 1u);
    EXPECT_EQ(mem_.PeekValue<uint32_t>(fresh + 8), kSuspensionMarkBits) << "the new lines keep their mark";
    for (uint32_t i = 0; i < 128; i += 4) ASSERT_EQ(mem_.PeekValue<uint32_t>(after + i), 0xA5A5A5A5u) << i;
    EXPECT_TRUE(lines_.Watches().empty());
  }
}

TEST_F(SuspensionTest, MarkingAgainInsideTheWindowRearmsTheOneEntry) {
  const uint32_t data = ModelWithLines(610, 2);
  os_.tick = 100;
  ASSERT_TRUE(lines_.MarkSuspensionForRederivation(610, 15000));
  os_.tick = 10000;
  ASSERT_TRUE(lines_.MarkSuspensionForRederivation(610, 15000));
  ASSERT_EQ(lines_.Watches().size(), 1u);
  EXPECT_EQ(lines_.Watches()[0].armedAt, 10000u);
  // The first window would have ended at 15100. Tick 20000 lies past that but only 10000 after the
  // re-arm, and 25000 is the first tick at which the new window is over.
  os_.tick = 20000;
  lines_.SuspensionWatchTick();
  EXPECT_EQ(lines_.Watches().size(), 1u) << "the window runs from the re-arm";
  os_.tick = 25000;
  lines_.SuspensionWatchTick();
  EXPECT_TRUE(lines_.Watches().empty());
  // At the second marking the array already held the mark. Taking a new backup then would have
  // saved the mark as if it were stock and lost 0.5 for good.
  EXPECT_FLOAT_EQ(StartZ(data, 0), 0.5f) << "the backup holds the stock lines, not the mark";
}

TEST_F(SuspensionTest, RemarkAfterTheGameConsumedTakesAFreshBackup) {
  const uint32_t data = ModelWithLines(611, 2);
  ASSERT_TRUE(lines_.MarkSuspensionForRederivation(611, 3000));
  const uint32_t array = mem_.PeekValue<uint32_t>(data + kLines);
  mem_.PokeValue<float>(array + 8, 7.0f);  // derived from the new clump
  ASSERT_TRUE(lines_.MarkSuspensionForRederivation(611, 3000));
  // Set relative to the current tick, since this test never sets the clock itself.
  os_.tick = os_.tick + 3000;
  lines_.SuspensionWatchTick();
  EXPECT_FLOAT_EQ(StartZ(data, 0), 7.0f);
  mem_.PokeValue<uint32_t>(data + kLines, 0);
  // Adds a watch directly, with no backup, for a model whose array is already gone. Marking must
  // still refuse, and dropping the watch must leave the list empty.
  lines_.AddSuspensionWatch(611, 2, nullptr, 3000);
  EXPECT_FALSE(lines_.MarkSuspensionForRederivation(611, 3000)) << "its lines are gone";
  lines_.DropSuspensionWatch(611);
  EXPECT_TRUE(lines_.Watches().empty());
}

TEST_F(SuspensionTest, ModelsWithoutLinesWarnThreeTimes) {
  ModelWithLines(620, 0);
  // Each of the five attempts fails, but only the first three are logged, so a model tried again
  // and again does not flood the log.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(lines_.MarkSuspensionForRederivation(620, 3000));
  EXPECT_EQ(log_.Count("[WRN]RenderWare: model 620 has no suspension lines to mark"), 3u);
  EXPECT_TRUE(lines_.Watches().empty());
}

TEST_F(SuspensionTest, MissingLinesAreAllocatedAndMarked) {
  const uint32_t data = ModelWithLines(630, 0);
  const uint32_t vehicle = NewObject(0x40);
  // The vehicle leads to its model through the 16-bit id at 0x22, which is how the call below
  // finds model 630.
  mem_.PokeValue<uint16_t>(vehicle + 0x22, 630);
  FakeGameRoutine alloc(R::kGameAlloc);
  // Room for four lines of 32 bytes, the size the allocation is checked against.
  const uint32_t block = NewObject(128);
  mem_.PokeValue<uint32_t>(block + 40, 0xFFFFFFFF);  // garbage to be zeroed
  alloc.Returns(block);
  lines_.EnsureSuspensionLines(vehicle);
  ASSERT_EQ(alloc.Calls(), (std::vector<std::tuple<uint32_t>>{{128}}));
  EXPECT_EQ(mem_.PeekValue<uint8_t>(data + kLineCount), 4);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(data + kLines), block);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(block + 8), kSuspensionMarkBits);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(block + 40), kSuspensionMarkBits);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(block + 72), 0u);
  EXPECT_EQ(log_.Count("[INF]RenderWare: model 630 had no suspension lines (embedded COL chunks carry none) - "
                       "allocated 4 and marked them for re-derivation"),
            1u);
  lines_.EnsureSuspensionLines(vehicle);
  EXPECT_EQ(alloc.CallCount(), 1u) << "lines present now";
}

}  // namespace
