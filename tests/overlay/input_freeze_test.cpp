// The game-input freeze on simulated game memory: its four sites are
// patched and restored exactly, and a site that is somebody else's is left.
#include <gtest/gtest.h>

#include <vector>

#include "overlay/input_freeze.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace qv::overlay {
namespace {

using qv::test::SimMemory;

// The game's bytes at the four sites (any bytes other than the patch serve).
const std::vector<std::vector<uint8_t>> kStock = {
    {0x83}, {0xE8, 0x11, 0x22, 0x33, 0x44}, {0x85, 0xC0, 0x0F, 0x85}, {0x8B}};

// Runs the input freeze against simulated memory that holds known stock bytes at the patch sites.
// SetUp maps the pages, pokes the stock bytes and gives the mouse words and the pad block nonzero
// contents, so that clearing them shows. The tests then call Set(true) and Set(false) and compare
// each site with its patch or its stock bytes, along with the saved flag and the log. The freeze
// object is a singleton, so its state has to be reset before each test.
class InputFreezeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These pages must cover the patch sites; the first one, for example, holds site 0 at
    // 0x541DD0.
    mem.Map(0x541000, 0x1000, SimMemory::kReadCode);
    mem.Map(0x53F000, 0x1000, SimMemory::kReadCode);
    mem.Map(0x619000, 0x1000, SimMemory::kReadCode);
    mem.Map(0xB73000, 0x1000, SimMemory::kReadWrite);
    // Row i of kStock belongs to patch i and must have its length (1, 5, 4 and 1 bytes), because
    // Site reads back as many bytes as the patch has.
    for (size_t i = 0; i < kInputFreezePatches.size(); ++i)
      mem.Poke(kInputFreezePatches[i].address, kStock[i].data(), kStock[i].size());
    mem.PokeValue<uint32_t>(kMouseStateWordA, 7);
    mem.PokeValue<uint32_t>(kMouseStateWordB, 9);
    // The last byte of the pad block and the first one after it: a clear that is one byte short or
    // one too long changes the wrong one.
    mem.Poke(kPadState + kPadStateSize - 1, {0x55});
    mem.Poke(kPadState + kPadStateSize, {0x66});  // past the pad block
    // Drops what an earlier test left in the singleton, such as a frozen state or saved bytes.
    freeze.ResetForTest();
  }
  std::vector<uint8_t> Site(size_t i) const {
    return mem.Peek(kInputFreezePatches[i].address, kInputFreezePatches[i].length);
  }
  std::vector<uint8_t> Patch(size_t i) const {
    const FreezePatch& p = kInputFreezePatches[i];
    return {p.bytes, p.bytes + p.length};
  }

  // Declared before the binding that refers to it, so it is built first and destroyed last.
  SimMemory mem;
  qv::test::ScopedMemBinding bind{mem};
  qv::test::LogCapture log;
  InputFreeze& freeze = InputFreeze::Instance();
};

TEST_F(InputFreezeTest, FreezeWritesEveryRowAndReleaseRestoresStock) {
  freeze.Set(true, FreezeOwners{true, false, false});
  EXPECT_TRUE(freeze.Frozen());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Site(i), Patch(i)) << i;
  EXPECT_EQ(mem.PeekValue<uint32_t>(kMouseStateWordA), 0u);
  EXPECT_EQ(mem.PeekValue<uint32_t>(kMouseStateWordB), 0u);
  // Two bytes read across the end of the block: 0x55 became zero, 0x66 stayed.
  EXPECT_EQ(mem.Peek(kPadState + kPadStateSize - 1, 2), (std::vector<uint8_t>{0x00, 0x66}));
  EXPECT_EQ(log.Count("Overlay: game input FROZEN (menu=1 nui=0 preview=0)"), 1u);

  // The owners differ from the first call, but the frozen state does not, and only a change of
  // that state is logged.
  freeze.Set(true, FreezeOwners{});  // no change: nothing logged again
  EXPECT_EQ(log.Count("game input FROZEN"), 1u);

  freeze.Set(false, FreezeOwners{});
  EXPECT_FALSE(freeze.Frozen());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Site(i), kStock[i]) << i;
    EXPECT_FALSE(freeze.Row(i).isSaved) << i;  // nothing left to write back
  }
  EXPECT_EQ(log.Count("MISMATCH"), 0u);
  // A second cycle restores the same stock bytes.
  freeze.Set(true, FreezeOwners{});
  freeze.Set(false, FreezeOwners{});
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Site(i), kStock[i]) << i;
}

TEST_F(InputFreezeTest, EachSitesPageProtectionIsPutBackAfterItsWrite) {
  // Starts each site as execute-read, so a protection left changed after the write would show,
  // both on freezing and on release.
  for (const FreezePatch& p : kInputFreezePatches) mem.SetPageProtection(p.address, p.length, platform::kPageExecuteRead);
  for (const bool frozen : {true, false}) {
    freeze.Set(frozen, FreezeOwners{});
    ASSERT_EQ(freeze.Frozen(), frozen);
    for (size_t i = 0; i < kInputFreezePatches.size(); ++i) {
      EXPECT_EQ(Site(i), frozen ? Patch(i) : kStock[i]) << i;
      EXPECT_EQ(mem.PageProtection(kInputFreezePatches[i].address), platform::kPageExecuteRead) << i;
    }
  }
}

TEST_F(InputFreezeTest, SiteAlreadyPatchedSavesAndRestoresNothing) {
  // 0xC3 is the whole patch of row 0, so the site looks frozen before the first call.
  mem.Poke(kInputFreezePatches[0].address, {0xC3});
  freeze.Set(true, FreezeOwners{});
  // Saving here would record the patch as if it were the stock byte.
  EXPECT_FALSE(freeze.Row(0).isSaved);
  freeze.Set(false, FreezeOwners{});
  EXPECT_EQ(Site(0), Patch(0));  // the other module's patch stays
  EXPECT_EQ(Site(1), kStock[1]);
}

TEST_F(InputFreezeTest, StaleSaveIsNotWrittenBackOnALaterRelease) {
  freeze.Set(true, FreezeOwners{});
  freeze.Set(false, FreezeOwners{});
  // Somebody else writes the patch bytes now; our next cycle must not undo it.
  mem.Poke(kInputFreezePatches[3].address, {0xC3});
  // The first cycle saved 0x8B for this row. Were that save still marked valid, the release below
  // would write it over the other module's 0xC3.
  freeze.Set(true, FreezeOwners{});
  freeze.Set(false, FreezeOwners{});
  EXPECT_EQ(Site(3), Patch(3));
}

TEST_F(InputFreezeTest, SiteHoldingNeitherFormIsLeftAloneWithMismatch) {
  // A full cycle first, so that the freeze has already handled these sites once when the foreign
  // bytes turn up.
  freeze.Set(true, FreezeOwners{});
  freeze.Set(false, FreezeOwners{});
  mem.Poke(kInputFreezePatches[1].address, {0xE9, 1, 2, 3, 4});  // another module's jump
  freeze.Set(true, FreezeOwners{});
  EXPECT_EQ(Site(1), (std::vector<uint8_t>{0xE9, 1, 2, 3, 4}));
  // The number in brackets is the requested state: 1 for a freeze, 0 for a release.
  EXPECT_EQ(log.Count("Overlay: SetGameInputFrozen(1) patch #1 (0x0053F417) byte MISMATCH after restore"), 1u);
  // Rewritten while frozen: the release leaves it too.
  mem.Poke(kInputFreezePatches[2].address, {0x90, 0x90, 0x90, 0x90});
  freeze.Set(false, FreezeOwners{});
  EXPECT_EQ(Site(2), (std::vector<uint8_t>{0x90, 0x90, 0x90, 0x90}));
  EXPECT_EQ(log.Count("SetGameInputFrozen(0) patch #2 (0x0053F41F) byte MISMATCH after restore"), 1u);
  // A mismatch in rows 1 and 2 does not stop row 0 from being restored.
  EXPECT_EQ(Site(0), kStock[0]);
}

TEST_F(InputFreezeTest, ProtectionFailureSkipsOnlyThatRow) {
  // The first protection change of the call is the one for row 0.
  mem.FailNthProtectionChange(1);
  freeze.Set(true, FreezeOwners{});
  // The freeze counts as done although one row was skipped.
  EXPECT_TRUE(freeze.Frozen());
  EXPECT_EQ(Site(0), kStock[0]);
  EXPECT_EQ(Site(1), Patch(1));
  EXPECT_EQ(log.Count("Overlay: SetGameInputFrozen(1) patch #0 (0x00541DD0) VirtualProtect FAILED"), 1u);
}

TEST_F(InputFreezeTest, FaultKeepsTheStateAndTheNextCallFinishes) {
  mem.InjectFault(kInputFreezePatches[2].address);
  freeze.Set(true, FreezeOwners{});
  // The fault at row 2 leaves the state unfrozen, so the next Set(true) is not taken for a repeat.
  EXPECT_FALSE(freeze.Frozen());
  EXPECT_EQ(mem.PeekValue<uint32_t>(kMouseStateWordA), 7u);  // the clearing was skipped
  EXPECT_EQ(log.Count("game input"), 0u);
  mem.ClearFaults();
  // Rows written before the fault already hold their patch now. Their earlier saves must survive
  // this call, or the release could not bring the stock bytes back.
  freeze.Set(true, FreezeOwners{});
  EXPECT_TRUE(freeze.Frozen());
  freeze.Set(false, FreezeOwners{});
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Site(i), kStock[i]) << i;
}

}  // namespace
}  // namespace qv::overlay
