// The splice of Idle's RenderEffects call over simulated game code: what it
// refuses, what it writes, the old target kept, and an exact revert that
// leaves another module's later change alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/model_preview/forward_thunk.h"
#include "render/model_preview/idle_call_splice.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using render::ForwardSlot;
using render::IdleCallSplice;

// Five bytes are planted at one call site in simulated memory, a splice is installed over them,
// and the bytes, the remembered target and the log lines are compared. Nothing here is executed;
// only the patching is tested. A splice may change the site only when it finds a plausible CALL,
// and may restore it only while its own bytes are still there.
constexpr uint32_t kSite = 0x53EAD3;  // typed again on purpose

void NothingAfter() {}

// Builds opcode 0xE8 and an offset counted from the end of the instruction. For 0x53E170 the
// offset is 0xFFFFF698, so the bytes are E8 98 F6 FF FF.
std::vector<uint8_t> CallTo(uint32_t target) {
  const uint32_t rel = target - (kSite + 5);
  std::vector<uint8_t> b{0xE8, 0, 0, 0, 0};
  std::memcpy(b.data() + 1, &rel, 4);
  return b;
}

class IdleCallSpliceTest : public ::testing::Test {
 protected:
  IdleCallSpliceTest() { mem_.Map(0x53E000, 0x1000, SimMemory::kReadCode); }
  void Plant(const std::vector<uint8_t>& bytes) { mem_.Poke(kSite, bytes.data(), bytes.size()); }
  std::vector<uint8_t> Site() const { return mem_.Peek(kSite, 5); }

  SimMemory mem_;
  // Declared after mem_, so the binding is undone before the memory it points to is destroyed.
  ScopedMemBinding binding_{mem_};
  LogCapture log_;
};

TEST_F(IdleCallSpliceTest, RedirectsTheCallAndKeepsTheOldTarget) {
  // The second target lies outside the mapped page and is still accepted: it is kept as an address
  // and need not be readable here.
  for (const uint32_t old : {0x53E170u, 0x10203040u}) {
    // Fresh memory for each round, bound over the fixture's until the round ends.
    SimMemory mem;
    mem.Map(0x53E000, 0x1000, SimMemory::kReadCode);
    ScopedMemBinding binding{mem};
    const std::vector<uint8_t> stock = CallTo(old);
    mem.Poke(kSite, stock.data(), 5);
    IdleCallSplice splice;
    ASSERT_TRUE(splice.Install(ForwardSlot::kPreview, &NothingAfter));
    EXPECT_EQ(mem.Peek(kSite, 5), CallTo(render::ForwardThunkAddress(ForwardSlot::kPreview)));
    EXPECT_EQ(splice.OriginalTarget(), old);
    EXPECT_EQ(render::ForwardOriginal(ForwardSlot::kPreview), old);
    EXPECT_TRUE(splice.Revert());
    EXPECT_EQ(mem.Peek(kSite, 5), stock);
  }
  EXPECT_EQ(log_.Count("(was going to 0x0053E170, the game's own RenderEffects - still is, right before our draw)"), 1u);
  EXPECT_EQ(log_.Count("(was going to 0x10203040, already redirected by another mod - still is"), 1u);
}

TEST_F(IdleCallSpliceTest, RefusesWhatIsNotAPlausibleCall) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* line;
  };
  // One row has the wrong opcode; the other is a proper CALL whose target, 0xFFFF, is too low to
  // be believed.
  const Case cases[] = {
      {{0xE9, 0x11, 0x22, 0x33, 0x44},
       "ModelPreview: Idle+0x1B3 is not a CALL (found E9 11 22 33 44) - the model will not draw"},
      {CallTo(0xFFFF), "ModelPreview: the Idle call site points somewhere implausible - left alone"},
  };
  for (const Case& c : cases) {
    Plant(c.bytes);
    // A new object for each row, because a splice does not try again after its first attempt.
    IdleCallSplice splice;
    EXPECT_FALSE(splice.Install(ForwardSlot::kPreview, &NothingAfter));
    EXPECT_EQ(Site(), c.bytes);
    EXPECT_EQ(log_.Count(c.line), 1u);
  }
}

TEST_F(IdleCallSpliceTest, AFailedWriteLeavesNoOriginalTarget) {
  const std::vector<uint8_t> stock = CallTo(0x53E170);
  Plant(stock);
  // The very first write to code fails, so the site keeps its stock bytes and no target may be
  // reported.
  mem_.FailNthCodeWrite(1);
  IdleCallSplice splice;
  EXPECT_FALSE(splice.Install(ForwardSlot::kPreview, &NothingAfter));
  EXPECT_EQ(splice.OriginalTarget(), 0u);
  EXPECT_EQ(Site(), stock);
  EXPECT_EQ(log_.Count("ModelPreview: could not unprotect the Idle call site"), 1u);
}

TEST_F(IdleCallSpliceTest, TriedOncePerProcess) {
  Plant({0x90, 0x90, 0x90, 0x90, 0x90});
  IdleCallSplice splice;
  EXPECT_FALSE(splice.Install(ForwardSlot::kPreview, &NothingAfter));
  // The attempt is remembered in the splice object: other tests install again with a new one.
  Plant(CallTo(0x53E170));  // a later good site does not matter
  EXPECT_FALSE(splice.Install(ForwardSlot::kPreview, &NothingAfter));
  EXPECT_EQ(Site(), CallTo(0x53E170));
  EXPECT_EQ(log_.Count("is not a CALL"), 1u);
}

TEST_F(IdleCallSpliceTest, RevertRefusedAfterAForeignChange) {
  Plant(CallTo(0x53E170));
  IdleCallSplice splice;
  ASSERT_TRUE(splice.Install(ForwardSlot::kPreview, &NothingAfter));
  // Stands for another module's redirect made after ours. Putting the old bytes back would undo
  // that module's change, so Revert has to refuse.
  const std::vector<uint8_t> foreign = CallTo(0x20000000);
  Plant(foreign);
  EXPECT_FALSE(splice.Revert());
  EXPECT_EQ(Site(), foreign);
  EXPECT_EQ(log_.Count("ModelPreview: Idle's RenderEffects call was changed by another module since - left as it is"),
            1u);
}

}  // namespace
}  // namespace qv::test
