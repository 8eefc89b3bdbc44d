// Clone models on a simulated game: slot choice, the copied model info and
// streaming entry, the back-off clock, SetClump-less rebuilds, and release
// with its private dictionary slot going back for reuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/rw/clone_models.h"
#include "rw/rw_file_writer.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwsim;
using qv::test::FakeGameRoutine;
namespace R = qv::assets::rw::routines;
namespace file = qv::test::rwfile;

// The model table holds one 4-byte pointer per id, with 0 for a free id. Streaming entries are 20
// bytes each and are indexed by the same id.
constexpr uint32_t kTable = 0xA9B0C8, kStreaming = 0x8E4CC0;

class CloneTest : public RwFixture {
 protected:
  CloneTest() {
    AddModel(0, 7);
    AddModel(400, 6);
    // A non-zero stream handle and a found chunk let the loading code run on to the dictionary
    // read, which each test scripts itself.
    open_.Returns(0x0B000000);
    findChunk_.Returns(1);
  }
  uint32_t Entry(uint32_t id) const { return kStreaming + 20 * id; }
  SuspensionLines lines_;
  CloneModels clones_{rw_, lines_};
  FakeGameRoutine<decltype(R::kRwStreamOpen)> open_{R::kRwStreamOpen};
  FakeGameRoutine<decltype(R::kRwStreamFindChunk)> findChunk_{R::kRwStreamFindChunk};
  FakeGameRoutine<decltype(R::kRwStreamClose)> close_{R::kRwStreamClose};
  FakeGameRoutine<decltype(R::kRwTexDictionaryStreamRead)> readTxd_{R::kRwTexDictionaryStreamRead};
  FakeGameRoutine<decltype(R::kRwTexDictionaryDestroy)> destroyTxd_{R::kRwTexDictionaryDestroy};
  FakeGameRoutine<decltype(R::kAddTxdSlot)> addSlot_{R::kAddTxdSlot};
  FakeGameRoutine<decltype(R::kAddTxdRef)> addRef_{R::kAddTxdRef};
  FakeGameRoutine<decltype(R::kRemoveModel)> remove_{R::kRemoveModel};
};

TEST_F(CloneTest, PedCloneTakesTheSlotBelowTheTakenOnesAndCopiesOnlyThePedInfo) {
  // Any non-zero pointer marks an id as taken. The search runs downwards from 19999, so with the
  // top two occupied it must settle on 19997.
  mem_.PokeValue<uint32_t>(kTable + 4 * 19999, 0x1000);
  mem_.PokeValue<uint32_t>(kTable + 4 * 19998, 0x1000);
  const uint32_t parent = AddModel(7, 7);
  // Setting the high bit makes every patterned byte non-zero, so a byte the clone failed to copy,
  // or copied past the 68, shows up. The first four bytes keep what the fixture put there.
  for (uint32_t i = 4; i < kInfoStride; ++i) mem_.PokeValue<uint8_t>(parent + i, static_cast<uint8_t>(i | 0x80));
  mem_.PokeValue<uint16_t>(parent + kRefs, 3);
  // The parent's entry gets links of 0x1111, 0x2222 and 0x3333 and a last field of 1, so the
  // checks below can tell values that were reset from values that were copied.
  mem_.Poke(Entry(7), {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x00, 0x05, 0x34, 0x12, 0, 0, 0x40, 0, 0, 0, 1, 0, 0, 0});

  const int32_t clone = clones_.AllocateCloneModel(7);
  ASSERT_EQ(clone, 19997);
  const uint32_t block = mem_.PeekValue<uint32_t>(kTable + 4 * 19997);
  ASSERT_NE(block, 0u);
  const std::vector<uint8_t> got = mem_.Peek(block, 776), want = mem_.Peek(parent, 68);
  for (uint32_t i = 0; i < 68; ++i) {
    // These bytes belong to the fields a clone must not inherit: its reference count, the field at
    // 0x10 and its render object. They are checked separately below.
    if (i == 0x08 || i == 0x09 || i == 0x10 || i == 0x11 || (i >= 0x1C && i < 0x20)) continue;
    EXPECT_EQ(got[i], want[i]) << i;
  }
  EXPECT_EQ(mem_.PeekValue<uint16_t>(block + kRefs), 0);
  EXPECT_EQ(mem_.PeekValue<int16_t>(block + 0x10), -1);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(block + kRw), 0u);
  // The block has the full 776 bytes even for a ped, and everything behind the 68 copied bytes
  // must be zero rather than data from the parent's neighbours.
  for (uint32_t i = 68; i < 776; ++i) ASSERT_EQ(got[i], 0) << i;
  // Streamed from the parent's archive entry, linked nowhere.
  const uint32_t e = Entry(19997);
  EXPECT_EQ(mem_.PeekValue<int16_t>(e + 0), -1);
  EXPECT_EQ(mem_.PeekValue<int16_t>(e + 2), -1);
  EXPECT_EQ(mem_.PeekValue<int16_t>(e + 4), -1);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(e + 7), 5);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(e + 8), 0x1234u);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(e + 12), 0x40u);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(e + 16), 0u);
  // The parent is pinned once.
  EXPECT_EQ(mem_.PeekValue<uint16_t>(parent + kRefs), 4);
  EXPECT_EQ(rw_.PinnedModels().count(7), 1u);
  EXPECT_EQ(log_.Count("[INF]RenderWare: allocated clone model 19997 (parent 7)"), 1u);
}

TEST_F(CloneTest, BackOffLogsOnceAndRunsThirtySecondsFromTheLastArmAcrossTheWrap) {
  os_.tick = 1000;
  clones_.ArmBackOff();
  os_.tick = 6000;
  // Arming again while active moves the end without logging again: 6000 + 30000 = 36000, so 35999
  // is still inside and 36000 is outside.
  clones_.ArmBackOff();
  EXPECT_EQ(log_.Count("[WRN]RenderWare: CVehicleStructure pool exhausted"), 1u);
  os_.tick = 35999;
  EXPECT_TRUE(clones_.IsBackOffActive());
  os_.tick = 36000;
  EXPECT_FALSE(clones_.IsBackOffActive());
  // A build during the back-off touches nothing and says nothing.
  os_.tick = 20000;
  const size_t lines = log_.Messages().size();
  EXPECT_FALSE(clones_.BuildCloneArt("a.dff", 19999, ""));
  EXPECT_EQ(log_.Messages().size(), lines);

  CloneModels wrapped(rw_, lines_);
  // The end wraps past zero: 0xFFFFFF00 + 30000 is 29744 in 32 bits. Comparing the tick with that
  // end directly would end the back-off at once; elapsed unsigned time stays right. The new object
  // has its own state, so it starts inactive and logs its own warning.
  os_.tick = 0xFFFFFF00u;
  EXPECT_FALSE(wrapped.IsBackOffActive());
  wrapped.ArmBackOff();
  EXPECT_EQ(log_.Count("[WRN]RenderWare: CVehicleStructure pool exhausted"), 2u);
  os_.tick = 0xFFFFFFF0u;
  EXPECT_TRUE(wrapped.IsBackOffActive());
  os_.tick = 0xFFFFFF00u + 29999u;
  EXPECT_TRUE(wrapped.IsBackOffActive());
  os_.tick = 0xFFFFFF00u + 30000u;
  EXPECT_FALSE(wrapped.IsBackOffActive());
}

TEST_F(CloneTest, CloneWithoutUsableSetClumpWarnsThreeTimesThenFailsSilently) {
  const uint32_t info = AddModel(19999, 7);  // the fixture's SetClump lies outside the game's code
  // The return value is -8 on all four calls; only the warning is limited, to three.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(clones_.BuildCloneClump(info, 19999, "a.dff"), -8);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: clone 19999 has no usable SetClump in its vtable"), 3u);
}

TEST_F(CloneTest, ReleaseRefusesStockIdsAndHandsThePrivateSlotToTheNextClone) {
  AddModel(7, 7);
  clones_.ReleaseCloneModel(7);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: refusing to release model 7"), 1u);
  EXPECT_NE(mem_.PeekValue<uint32_t>(kTable + 4 * 7), 0u);
  // A refused release must leave the game's model in place, so neither the table entry nor the
  // game's remove routine is touched.
  EXPECT_EQ(remove_.CallCount(), 0u);

  PutFile("skin.txd", file::Write(file::Txd()));
  // Two different dictionaries make it visible which load filled the slot.
  readTxd_.ReturnsInOrder({0x09E00000, 0x09E10000});
  std::vector<std::string> slotNames;
  addSlot_.Does([&](const char* name) -> int32_t {
    slotNames.emplace_back(name);
    return 42;
  });
  const int32_t first = clones_.AllocateCloneModel(7);
  ASSERT_EQ(clones_.LoadCloneTxd(first, "skin.txd"), 42);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(kTxdEntries + 12 * 42), 0x09E00000u);
  // Texture dictionaries share the streaming table with models: slot n has entry 20000 + n, so
  // slot 42 uses entry 20042.
  const uint32_t txdEntry = Entry(20000 + 42);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(txdEntry + 16), 1u);
  EXPECT_EQ(mem_.PeekValue<int16_t>(txdEntry + 0), -1);
  EXPECT_EQ(slotNames, (std::vector<std::string>{"qv_cl19999"}));

  clones_.ReleaseCloneModel(static_cast<uint32_t>(first));
  EXPECT_EQ(mem_.PeekValue<uint32_t>(kTable + 4 * 19999), 0u);
  EXPECT_EQ(remove_.Calls(), (std::vector<std::tuple<int32_t>>{{19999}}));
  EXPECT_EQ(destroyTxd_.Calls(), (std::vector<std::tuple<uint32_t>>{{0x09E00000}}));
  // The dictionary is destroyed, but its slot number is kept on a free list, because the next
  // clone is to reuse it.
  EXPECT_EQ(clones_.FreeTxdSlots(), (std::vector<int32_t>{42}));
  clones_.ReleaseCloneModel(static_cast<uint32_t>(first));  // twice: refused
  EXPECT_EQ(log_.Count("[WRN]RenderWare: refusing to release model 19999"), 1u);

  const int32_t second = clones_.AllocateCloneModel(7);
  EXPECT_EQ(second, 19999);
  // The second load takes 42 from the free list, puts the second dictionary there and adds neither
  // a slot nor a reference; the counts of 1 come from the first clone.
  EXPECT_EQ(clones_.LoadCloneTxd(second, "skin.txd"), 42);
  EXPECT_EQ(addSlot_.CallCount(), 1u);  // no new slot
  EXPECT_EQ(addRef_.CallCount(), 1u);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(kTxdEntries + 12 * 42), 0x09E10000u);
  EXPECT_TRUE(clones_.FreeTxdSlots().empty());
}

TEST_F(CloneTest, EmptyTxdPathKeepsTheParentsSlot) {
  AddModel(7, 7);
  const int32_t clone = clones_.AllocateCloneModel(7);
  const uint32_t block = mem_.PeekValue<uint32_t>(kTable + 4 * static_cast<uint32_t>(clone));
  // An empty path is a success, not a failure: the clone goes on using the slot copied from its
  // parent.
  EXPECT_TRUE(clones_.GiveCloneTxd(clone, ""));
  EXPECT_EQ(mem_.PeekValue<int16_t>(block + kTxd), 7);
  EXPECT_EQ(addSlot_.CallCount(), 0u);
}

TEST_F(CloneTest, RebuildAfterAnUnloadKeepsOnePinAndOneReference) {
  AddModel(7, 7);
  const int32_t clone = clones_.AllocateCloneModel(7);
  const uint32_t block = mem_.PeekValue<uint32_t>(kTable + 4 * static_cast<uint32_t>(clone));
  FakeGameRoutine<decltype(R::kRequestModel)> request{R::kRequestModel};
  FakeGameRoutine<decltype(R::kLoadAllRequestedModels)> loadAll{R::kLoadAllRequestedModels};
  // The fake loader sets the render object, which is how the clone's art is seen as loaded after
  // the request.
  loadAll.Does([&](int32_t) { mem_.PokeValue<uint32_t>(block + kRw, 0x09F20000); });
  // Each rebuild must give up the old pin before taking a new one; otherwise the count would climb
  // to 3 over the three rounds.
  for (int round = 0; round < 3; ++round) {
    mem_.PokeValue<uint32_t>(block + kRw, 0);  // the game unloaded it
    EXPECT_TRUE(clones_.EnsureCloneArt(static_cast<uint32_t>(clone), ""));
    EXPECT_EQ(rw_.PinnedModels().count(clone), 1u);
    EXPECT_EQ(mem_.PeekValue<uint16_t>(block + kRefs), 1) << round;
  }
  // The game already dropped every reference: the unpin takes none below zero.
  mem_.PokeValue<uint32_t>(block + kRw, 0);
  // The count is an unsigned 16-bit value, so taking 1 from 0 would give 65535, and the new pin
  // would then wrap it to 0 instead of leaving 1.
  mem_.PokeValue<uint16_t>(block + kRefs, 0);
  EXPECT_TRUE(clones_.EnsureCloneArt(static_cast<uint32_t>(clone), ""));
  EXPECT_EQ(mem_.PeekValue<uint16_t>(block + kRefs), 1);
}

}  // namespace
