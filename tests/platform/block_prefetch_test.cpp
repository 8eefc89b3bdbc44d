// Game objects read ahead in one batch: copies of them cost no access of their
// own, a write or a game call sends a block back to the game, and a fault in
// the batch costs only the block that faulted.
#include "platform/block_prefetch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/game_call.h"
#include "platform/object_copy.h"
#include "support/fake_game_calls.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using qv::platform::BlockPrefetch;
using qv::platform::Mem;
using qv::platform::ObjectCopy;

constexpr uint32_t kArena = 0x02000000;
constexpr uint32_t kSize = 0x80;
constexpr uint32_t kObjects[3] = {kArena + 0x100, kArena + 0x400, kArena + 0x700};
constexpr BlockPrefetch::Block kBlocks[3] = {{kObjects[0], kSize}, {kObjects[1], kSize}, {kObjects[2], kSize}};
constexpr qv::platform::GameRoutine<qv::platform::CallConv::kThiscall, void(uint32_t)> kTouchObject{0x401000, "Touch"};

// Game memory whose writes can be made to fail.
class RefusingMemory : public FlatMemory {
 public:
  bool Write(uint32_t addr, const void* in, size_t n) override { return !refuseWrites && FlatMemory::Write(addr, in, n); }
  bool refuseWrites = false;
};

class BlockPrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.AddRange(kArena, 0x1000);
    for (uint32_t i = 0; i < 3; ++i) mem_.Put<uint32_t>(kObjects[i] + 0x10, 10 + i);
    ASSERT_TRUE(prefetch_.Install());
    mem_.ResetCounts();
  }
  void TearDown() override { prefetch_.Uninstall(); }
  uint32_t Field(uint32_t i) { return Mem().ReadOr<uint32_t>(kObjects[i] + 0x10, 0); }
  uint32_t InGame(uint32_t addr) {
    uint32_t v = 0;
    mem_.Read(addr, &v, 4);
    return v;
  }

  RefusingMemory mem_;
  ScopedMemBinding binding_{mem_};
  BlockPrefetch prefetch_;
};

TEST_F(BlockPrefetchTest, ABatchIsOneAccessAndCopiesOfItsBlocksCostNone) {
  EXPECT_EQ(prefetch_.Fetch(kBlocks, 3), 3u);
  EXPECT_EQ(mem_.Accesses(), 1u);
  for (uint32_t i = 1; i < 3; ++i) {
    ObjectCopy copy(kObjects[i], kSize);
    ASSERT_TRUE(copy.held());
    EXPECT_EQ(Field(i), 10 + i);
    if (i == 1) {
      EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x10, 21));
    }
  }
  EXPECT_EQ(Field(0), 10u);        // read ahead and not copied: answered from the batch
  EXPECT_EQ(mem_.Accesses(), 2u);  // the batch and the one change written back
  uint32_t stored = 0;
  mem_.Read(kObjects[1] + 0x10, &stored, 4);
  EXPECT_EQ(stored, 21u);
  // The block was the copy's: once closed, its reads go to the game.
  EXPECT_FALSE(prefetch_.Holds(kObjects[1], kSize));
  EXPECT_EQ(Field(1), 21u);
}

TEST_F(BlockPrefetchTest, ABatchAddedToHeldBlocksIsAnsweredTogetherWithThem) {
  // The second batch's blocks fall before, between and after the held ones.
  constexpr uint32_t kFirst = kArena, kLast = kArena + 0x900;
  mem_.Put<uint32_t>(kFirst + 0x10, 30);
  mem_.Put<uint32_t>(kLast + 0x10, 31);
  const BlockPrefetch::Block held[] = {kBlocks[2], kBlocks[0]};
  const BlockPrefetch::Block added[] = {{kLast, kSize}, kBlocks[1], {kFirst, kSize}};
  ASSERT_EQ(prefetch_.Fetch(held, 2), 2u);
  ASSERT_TRUE(prefetch_.Holds(kObjects[2], kSize));  // a lookup between the batches
  ASSERT_EQ(prefetch_.Fetch(added, 3), 3u);
  mem_.ResetCounts();
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Field(i), 10 + i);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kFirst + 0x10, 0), 30u);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kLast + 0x10, 0), 31u);
  EXPECT_EQ(mem_.Accesses(), 0u);
  for (const uint32_t at : {kFirst, kObjects[0], kObjects[1], kObjects[2], kLast}) EXPECT_TRUE(prefetch_.Holds(at, kSize));
}

// Many batches, each out of order with the ones before it (more than the
// prefetch tracks one by one): every block is still found by its reads.
TEST_F(BlockPrefetchTest, ManyBatchesOutOfOrderAreAllAnswered) {
  constexpr uint32_t kCount = 20, kStep = 0x40;
  for (uint32_t i = 0; i < kCount; ++i) mem_.Put<uint32_t>(kArena + 0x10 + kStep * i, 100 + i);
  for (uint32_t i = 0; i < kCount / 2; ++i) {
    // Two blocks a batch, each batch below the last; the later one first but
    // in the last batch, which is in order while the ones before it are not.
    const uint32_t low = kCount - 2 - 2 * i, first = i + 1 == kCount / 2 ? low : low + 1;
    const BlockPrefetch::Block pair[] = {{kArena + kStep * first, kStep}, {kArena + kStep * (2 * low + 1 - first), kStep}};
    ASSERT_EQ(prefetch_.Fetch(pair, 2), 2u);
  }
  mem_.ResetCounts();
  for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(Mem().ReadOr<uint32_t>(kArena + 0x10 + kStep * i, 0), 100 + i) << i;
  EXPECT_EQ(mem_.Accesses(), 0u);
}

// Small blocks starting inside a large one (objects the game nests): a read
// in the large one past them is still the batch's.
TEST_F(BlockPrefetchTest, AReadPastBlocksNestedInALargerOneIsAnsweredByIt) {
  mem_.Put<uint32_t>(kArena + 0x1F0, 77);
  const BlockPrefetch::Block blocks[] = {
      {kArena + 0x100, 0x100}, {kArena + 0x120, 0x10}, {kArena + 0x140, 0x10}, {kArena + 0x300, 0x10}};
  ASSERT_EQ(prefetch_.Fetch(blocks, 4), 4u);
  mem_.ResetCounts();
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kArena + 0x300, 1), 0u);  // the one found last is another
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kArena + 0x1F0, 0), 77u);
  EXPECT_EQ(mem_.Accesses(), 0u);
}

// Blocks whose size is no multiple of 8 (a vehicle's 0x4C4 bytes, 0x484)
// side by side in one batch: each keeps its own last bytes.
TEST_F(BlockPrefetchTest, AdjacentBlocksOfOddSizesKeepTheirOwnBytes) {
  constexpr uint32_t kSizes[] = {0x4C4, 0x4C4, 0x484};
  BlockPrefetch::Block blocks[3];
  uint32_t at = kArena;
  for (uint32_t i = 0; i < 3; ++i) {
    blocks[i] = {at, kSizes[i]};
    mem_.Put<uint32_t>(at, 0xA0 + i);                    // its first word
    mem_.Put<uint32_t>(at + kSizes[i] - 4, 0xB0 + i);  // its last word
    at += kSizes[i];
  }
  ASSERT_EQ(prefetch_.Fetch(blocks, 3), 3u);
  mem_.ResetCounts();
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Mem().ReadOr<uint32_t>(blocks[i].addr, 0), 0xA0 + i) << i;
    EXPECT_EQ(Mem().ReadOr<uint32_t>(blocks[i].addr + kSizes[i] - 4, 0), 0xB0 + i) << i;
  }
  EXPECT_EQ(mem_.Accesses(), 0u);
  {
    ObjectCopy first(blocks[0].addr, kSizes[0]);  // lent the batch's bytes
    ASSERT_TRUE(first.held());
    EXPECT_EQ(Mem().ReadOr<uint32_t>(blocks[0].addr + kSizes[0] - 4, 0), 0xB0u);
  }
}

// Installed with nothing fetched yet, or cleared: every read is the game's.
TEST_F(BlockPrefetchTest, WithNothingHeldEveryReadIsTheGames) {
  for (int cleared = 0; cleared < 2; ++cleared) {
    SCOPED_TRACE(cleared ? "cleared" : "nothing fetched");
    if (cleared) {
      ASSERT_EQ(prefetch_.Fetch(kBlocks, 3), 3u);
      prefetch_.Clear();
    }
    uint32_t words[2] = {};
    qv::platform::ReadPiece pieces[2] = {{kObjects[0] + 0x10, &words[0], 4}, {kObjects[2] + 0x10, &words[1], 4}};
    EXPECT_TRUE(Mem().ReadAll(pieces, 2));
    EXPECT_EQ(words[0], 10u);
    EXPECT_EQ(words[1], 12u);
    ObjectCopy gapped(kObjects[1], kSize, {0x20, 0x60});  // read in two pieces
    ASSERT_TRUE(gapped.held());
    EXPECT_EQ(Field(1), 11u);
  }
}

TEST_F(BlockPrefetchTest, AWriteOrAGameCallSendsItsBlocksBackToTheGame) {
  FakeGameRoutine<std::remove_cvref_t<decltype(kTouchObject)>> touch(kTouchObject);
  touch.Does([this](uint32_t object) { mem_.Put<uint32_t>(object + 0x10, 42); });
  ASSERT_EQ(prefetch_.Fetch(kBlocks, 3), 3u);
  // A write straddling the end of the first block: that one block is dropped.
  const uint64_t straddling = 0x0000000700000007ull;
  EXPECT_TRUE(Mem().WriteValue(kObjects[0] + kSize - 4, straddling));
  EXPECT_FALSE(prefetch_.Holds(kObjects[0], kSize));
  EXPECT_TRUE(prefetch_.Holds(kObjects[1], kSize));
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[0] + kSize - 4, 0), 7u);
  kTouchObject(kObjects[2]);
  EXPECT_FALSE(prefetch_.Holds(kObjects[1], kSize));
  EXPECT_FALSE(prefetch_.Holds(kObjects[2], kSize));
  EXPECT_EQ(Field(2), 42u);
  ObjectCopy copy(kObjects[2], kSize);  // read from the game again
  EXPECT_EQ(Field(2), 42u);
}

TEST_F(BlockPrefetchTest, ACopyInsideAnOpenCopyTakesItsBytesFromThatCopyNotFromTheBatch) {
  ASSERT_EQ(prefetch_.Fetch(kBlocks, 3), 3u);
  // The open copy starts before the fetched block and holds a change to it
  // not yet written back: the batch's bytes of that block are older.
  ObjectCopy outer(kObjects[1] - 0x40, 0x100);
  ASSERT_TRUE(outer.held());
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x10, 99));
  {
    ObjectCopy inner(kObjects[1], kSize);
    ASSERT_TRUE(inner.held());
    EXPECT_EQ(Field(1), 99u);
  }
  EXPECT_TRUE(prefetch_.Holds(kObjects[1], kSize));  // not lent, so still the batch's
}

// The inner copy opens below the open one and reaches into it: the bytes
// they share are the open copy's, changed and not yet written back.
TEST_F(BlockPrefetchTest, ACopyOpeningOverTheStartOfAnOpenCopyTakesTheSharedBytesFromIt) {
  ASSERT_EQ(prefetch_.Fetch(kBlocks, 3), 3u);
  ObjectCopy outer(kObjects[1] + 0x40, 0x80);
  ASSERT_TRUE(outer.held());
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x50, 99));
  {
    ObjectCopy inner(kObjects[1], kSize);
    ASSERT_TRUE(inner.held());
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[1] + 0x50, 0), 99u);
    EXPECT_EQ(Field(1), 11u);
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x60, 77));  // a change the inner copy makes there
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[1] + 0x60, 0), 77u);
  }
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[1] + 0x50, 0), 99u);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[1] + 0x60, 0), 77u);
}

TEST_F(BlockPrefetchTest, NothingIsFetchedWhileACopyIsOpenAndTheFrameTakesThePrefetchOut) {
  {
    ObjectCopy open(kObjects[0], kSize);
    EXPECT_EQ(prefetch_.Fetch(kBlocks + 1, 2), 0u);  // the copy may be using lent bytes
    BlockPrefetch second;
    EXPECT_FALSE(second.Install());
  }
  EXPECT_EQ(prefetch_.Fetch(kBlocks + 1, 2), 2u);
  qv::platform::DropObjectCopies();  // after each frame stage
  EXPECT_FALSE(prefetch_.installed());
  mem_.Put<uint32_t>(kObjects[1] + 0x10, 5);
  EXPECT_EQ(Field(1), 5u);
}

// Blocks read but for a gap: held for copies that leave out as much, the
// gap's reads answered by the game, and only a write to what they hold ends them.
// A step's linked objects answered from the batch through the open copy:
// no access of their own, writes reach the game at once and the linked bytes
// follow a write inside them; a write straddling one sends its reads to the game.
TEST_F(BlockPrefetchTest, LinkedBlocksAnswerFromTheBatchAndFollowWritesInsideThem) {
  ASSERT_EQ(prefetch_.Fetch(kBlocks, 3), 3u);
  ObjectCopy copy(kObjects[0] - 0x40, 0x80);  // over the first block's start, read on its own
  ASSERT_TRUE(copy.held());
  const ObjectCopy::LinkBlock links[3] = {{kObjects[1], kSize}, {kObjects[0], kSize}, {kObjects[2], kSize}};
  EXPECT_EQ(copy.Link(links, 3), 0b101u);  // the middle one overlaps the copy
  const uint64_t accesses = mem_.Accesses();
  EXPECT_EQ(Field(1), 11u);
  EXPECT_EQ(Field(2), 12u);
  EXPECT_EQ(mem_.Accesses(), accesses);
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x10, 55));
  EXPECT_EQ(Field(1), 55u);
  EXPECT_EQ(mem_.Accesses(), accesses + 1);  // the write alone
  EXPECT_EQ(InGame(kObjects[1] + 0x10), 55u);  // while the copy is open
  const uint32_t batched = 33;
  const qv::platform::WritePiece pieces[1] = {{kObjects[2] + 0x10, &batched, 4}};
  EXPECT_TRUE(Mem().WriteAll(pieces, 1));
  EXPECT_EQ(Field(2), 33u);
  mem_.refuseWrites = true;  // a write that fails leaves the linked bytes to the game
  EXPECT_FALSE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x10, 66));
  EXPECT_EQ(Field(1), 55u);
  mem_.refuseWrites = false;
  const uint64_t straddling = 0x0000000700000007ull;
  EXPECT_TRUE(Mem().WriteValue(kObjects[2] + kSize - 4, straddling));
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[2] + kSize - 4, 0), 7u);
  EXPECT_EQ(Field(2), 33u);
}

// A copy that links what its pointers name as it opens: a pointer in its gap
// was never read, so what it would name is not linked.
TEST_F(BlockPrefetchTest, ACopyLinksWhatItsHeldPointersNameAsItOpens) {
  constexpr uint32_t kLone = kArena + 0xA00;
  mem_.Put<uint32_t>(kObjects[0] + 0x20, kObjects[1]);
  mem_.Put<uint32_t>(kObjects[0] + 0x24, kObjects[2]);
  mem_.Put<uint32_t>(kObjects[0] + 0x34, kLone);  // in the gap
  mem_.Put<uint32_t>(kLone, 5);
  const qv::platform::BlockGap gap{0x30, 0x40};
  BlockPrefetch::Block blocks[] = {{kObjects[0], kSize}, {kObjects[1], kSize}, {kObjects[2], kSize}, {kLone, 0x10}};
  ASSERT_EQ(prefetch_.Fetch(blocks, 4), 4u);  // leaves that pointer in the batch's bytes
  prefetch_.Clear();
  blocks[0].gap = gap;
  ASSERT_EQ(prefetch_.Fetch(blocks, 4), 4u);
  const ObjectCopy::LinkField fields[3] = {{0x20, kSize}, {0x24, kSize}, {0x34, 0x10}};
  ObjectCopy copy(kObjects[0], kSize, gap, fields, 3);
  ASSERT_TRUE(copy.held());
  EXPECT_EQ(copy.linkedFields(), 0b011u);
  mem_.ResetCounts();
  EXPECT_EQ(Field(1), 11u);
  EXPECT_EQ(Field(2), 12u);
  EXPECT_EQ(mem_.Accesses(), 0u);
}

// Nothing links over an open copy, and a copy opened over a linked block
// answers its reads itself: the linked bytes do not know its changes.
TEST_F(BlockPrefetchTest, ACopyOpenedOverALinkedBlockAnswersForItAndAGameCallEndsTheLink) {
  FakeGameRoutine<std::remove_cvref_t<decltype(kTouchObject)>> touch(kTouchObject);
  touch.Does([this](uint32_t object) { mem_.Put<uint32_t>(object + 0x10, 42); });
  ASSERT_EQ(prefetch_.Fetch(kBlocks, 3), 3u);
  ObjectCopy copy(kObjects[0], kSize);
  const ObjectCopy::LinkBlock links[2] = {{kObjects[1], kSize}, {kObjects[2], kSize}};
  ASSERT_EQ(copy.Link(links, 1), 1u);
  {
    ObjectCopy inner(kObjects[1] - 8, kSize);  // not a fetched block: read on its own
    ASSERT_TRUE(inner.held());
    EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x10, 99));
    EXPECT_EQ(Field(1), 99u);
    EXPECT_EQ(copy.Link(links + 1, 1), 0u);  // the outer copy is not the innermost now
  }
  EXPECT_EQ(copy.Link(links + 1, 1), 1u);
  EXPECT_EQ(Field(1), 99u);
  EXPECT_EQ(InGame(kObjects[1] + 0x10), 99u);
  // A game call: the copy is read again, the linked bytes are not.
  kTouchObject(kObjects[2]);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[0] + 0x10, 0), 10u);
  EXPECT_EQ(Field(2), 42u);
}

// The thread's views hold sixteen: a copy's own and its links. A block
// already linked is not linked again (it would take a second view), and a
// link past the sixteenth is refused, so the caller copies that one itself.
TEST_F(BlockPrefetchTest, LinksTakeAViewEachOnceUpToTheSixteenth) {
  constexpr uint32_t kMany = 17;
  BlockPrefetch::Block blocks[kMany];
  ObjectCopy::LinkBlock links[kMany];
  for (uint32_t i = 0; i < kMany; ++i) {
    const uint32_t at = kArena + 0x800 + i * 0x40;
    mem_.Put<uint32_t>(at + 4, 1000 + i);
    blocks[i] = {at, 0x20};
    links[i] = {at, 0x20};
  }
  ASSERT_EQ(prefetch_.Fetch(blocks, kMany), kMany);
  ObjectCopy copy(kObjects[0], kSize);  // one view
  ASSERT_TRUE(copy.held());
  EXPECT_EQ(copy.Link(links, 1), 1u);
  EXPECT_EQ(copy.Link(links, 1), 0u) << "a block linked twice";
  EXPECT_EQ(copy.Link(links + 1, 14), 0x3FFFu);  // with the copy's own and the first: sixteen views
  EXPECT_EQ(copy.Link(links + 15, 2), 0u) << "a link past the sixteenth view";
  for (uint32_t i = 0; i < kMany; ++i) EXPECT_EQ(Mem().ReadOr<uint32_t>(links[i].addr + 4, 0), 1000 + i) << i;
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(links[16].addr + 4, 7));
  EXPECT_EQ(Mem().ReadOr<uint32_t>(links[16].addr + 4, 0), 7u);
  EXPECT_EQ(InGame(links[16].addr + 4), 7u);
}

// A block whose gap is all of it reads nothing: it is neither entered nor
// counted as read, and the blocks after it keep their own bytes.
TEST_F(BlockPrefetchTest, ABlockThatIsAllGapIsNotEntered) {
  const BlockPrefetch::Block blocks[] = {{kObjects[0], kSize, {0, kSize}}, {kObjects[1], kSize}, {kObjects[2], kSize}};
  EXPECT_EQ(prefetch_.Fetch(blocks, 3), 2u);
  EXPECT_FALSE(prefetch_.Holds(kObjects[0], kSize, {0, kSize}));
  EXPECT_TRUE(prefetch_.Holds(kObjects[1], kSize));
  EXPECT_TRUE(prefetch_.Holds(kObjects[2], kSize));
  EXPECT_EQ(Field(2), 12u);
}

TEST_F(BlockPrefetchTest, ABlockWithAGapServesCopiesThatLeaveItOut) {
  constexpr qv::platform::BlockGap kGap{0x20, 0x60};
  mem_.Put<uint32_t>(kObjects[0] + 0x40, 4);
  mem_.Put<uint32_t>(kObjects[0] + 0x70, 5);
  const BlockPrefetch::Block gapped[] = {{kObjects[0], kSize, kGap}, {kObjects[1], kSize, kGap}};
  ASSERT_EQ(prefetch_.Fetch(gapped, 2), 2u);
  EXPECT_TRUE(prefetch_.Holds(kObjects[0], kSize, kGap));
  EXPECT_TRUE(prefetch_.Holds(kObjects[0], 0x20));  // the part before the gap
  EXPECT_TRUE(prefetch_.Holds(kObjects[0], kSize, {0x10, 0x70}));  // a wider gap
  EXPECT_FALSE(prefetch_.Holds(kObjects[0], kSize));
  EXPECT_FALSE(prefetch_.Holds(kObjects[0], kSize, {0x30, 0x60}));  // a narrower one
  const uint8_t* bytes = prefetch_.Peek(kObjects[0], kSize, kGap);
  ASSERT_NE(bytes, nullptr);
  uint32_t peeked = 0;
  std::memcpy(&peeked, bytes + 0x70, 4);
  EXPECT_EQ(peeked, 5u);  // laid out as in the game
  mem_.ResetCounts();
  EXPECT_EQ(Field(0), 10u);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[0] + 0x70, 0), 5u);
  EXPECT_EQ(mem_.Accesses(), 0u);
  mem_.Put<uint32_t>(kObjects[0] + 0x40, 44);
  mem_.ResetCounts();
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[0] + 0x40, 0), 44u);  // the game's
  EXPECT_EQ(mem_.Accesses(), 1u);
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[0] + 0x40, 45));
  EXPECT_TRUE(prefetch_.Holds(kObjects[0], kSize, kGap));  // a write inside the gap
  EXPECT_TRUE(Mem().WriteValue<uint32_t>(kObjects[1] + 0x70, 46));
  EXPECT_FALSE(prefetch_.Holds(kObjects[1], kSize, kGap));
  {
    ObjectCopy copy(kObjects[0], kSize, kGap);  // lent, not read again
    ASSERT_TRUE(copy.held());
    EXPECT_EQ(Field(0), 10u);
  }
  EXPECT_EQ(mem_.Accesses(), 3u);
}

// Three objects in game memory, the middle one faulting at 0x40..0x43, and a
// prefetch installed over them.
class BlockPrefetchFaults : public ::testing::Test {
 protected:
  BlockPrefetchFaults() {
    mem_.Map(kArena, 0x1000);
    for (uint32_t i = 0; i < 3; ++i) mem_.PokeValue<uint32_t>(kObjects[i] + 0x10, 10 + i);
    mem_.InjectFault(kObjects[1] + 0x40, 4);
  }
  void SetUp() override { ASSERT_TRUE(prefetch_.Install()); }
  void TearDown() override { prefetch_.Uninstall(); }

  SimMemory mem_;
  ScopedMemBinding binding_{mem_};
  BlockPrefetch prefetch_;
};

TEST_F(BlockPrefetchFaults, AFaultInTheBatchLosesOnlyTheFaultingBlock) {
  EXPECT_EQ(prefetch_.Fetch(kBlocks, 3), 2u);
  EXPECT_TRUE(prefetch_.Holds(kObjects[0], kSize));
  EXPECT_FALSE(prefetch_.Holds(kObjects[1], kSize));
  EXPECT_TRUE(prefetch_.Holds(kObjects[2], kSize));
  // A fault inside a block's gap costs nothing: that stretch is not read.
  const BlockPrefetch::Block gapped = {kObjects[1], kSize, {0x20, 0x60}};
  EXPECT_EQ(prefetch_.Fetch(&gapped, 1), 1u);
  EXPECT_TRUE(prefetch_.Holds(kObjects[1], kSize, gapped.gap));
  prefetch_.Clear();
  EXPECT_EQ(prefetch_.Fetch(kBlocks, 3), 2u);
  // The lost block's readable bytes still come from the game; its faulting ones fail.
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[1] + 0x10, 0), 11u);
  EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[1] + 0x40, 99), 99u);
  ObjectCopy lost(kObjects[1], kSize);
  EXPECT_FALSE(lost.held());
}

// Copies taken in the order their batch read the blocks are lent them in
// turn, but never a block the batch lost to a fault or one read before a game
// call: that copy reads the game itself.
TEST_F(BlockPrefetchFaults, CopiesTakenInBatchOrderAreNeverLentALostOrStaleBlock) {
  ASSERT_EQ(prefetch_.Fetch(kBlocks, 3), 2u);
  {
    ObjectCopy first(kObjects[0], kSize);
    EXPECT_TRUE(first.held());
  }
  {
    ObjectCopy lost(kObjects[1], kSize);  // the batch's next block, which faulted
    EXPECT_FALSE(lost.held());
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[1] + 0x40, 99), 99u);
  }
  prefetch_.Clear();
  const BlockPrefetch::Block readable[] = {kBlocks[0], kBlocks[2]};
  ASSERT_EQ(prefetch_.Fetch(readable, 2), 2u);
  {
    ObjectCopy first(kObjects[0], kSize);
    EXPECT_TRUE(first.held());
  }
  mem_.PokeValue<uint32_t>(kObjects[2] + 0x10, 42);
  qv::platform::NoteGameObjectsChanged();  // as a game call does
  {
    ObjectCopy stale(kObjects[2], kSize);  // the batch's next block, read before the call
    ASSERT_TRUE(stale.held());
    EXPECT_EQ(Mem().ReadOr<uint32_t>(kObjects[2] + 0x10, 0), 42u);
  }
}

}  // namespace
}  // namespace qv::test
