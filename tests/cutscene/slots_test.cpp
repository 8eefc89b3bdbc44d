// Model-slot relocation and the loader sites: the free-run searches, the
// 18 site values, the patch unit (compare, roll back, exact revert), the
// allocation and its rollback, hand-built slots, the spill guard, the pump
// decision and the working-folder switch.
#include <gtest/gtest.h>

#include "cutscene/cutscene_fixture.h"
#include "world/cutscene/cutscene_layout.h"

namespace qv::test {
namespace {

using namespace cutscene_sim;

// Runs the manager's model-slot setup against simulated game memory: it looks for 20 free ids,
// gives them model information and rewrites constants in the loader's code to match. Tests first
// shape the id table, the ped store or the code bytes, then call PrepareModelSlots and read back
// the block, the sites and the log. When relocation cannot be done the stock ids 312..319 are
// tried, and if those fail too cutscenes are disabled. The outcome holds for the manager's life,
// so each test starts from a new fixture.
class SlotsTest : public ::testing::Test {
 protected:
  LogCapture log;
  CutsceneSim sim;
  CutsceneManager mgr{Deps()};
};

// The code sites the module patches, calls into or scans, typed again here:
// one wrong digit in the production table fails its row.
TEST(CutsceneLayout, CodeSitesAreTheGamesAddresses) {
  namespace C = qv::gta::cutscene_layout;
  const struct {
    uint32_t production, game;
    const char* what;
  } rows[] = {
      {C::kSkipCheck, 0x4D5D10, "skip-button check"},
      {C::kInWorldPedRender, 0x7335B0, "in-world ped render callback"},
      {C::kAtomicDefaultRender, 0x7491C0, "default atomic render callback"},
      {C::kCastParserOpcode, 0x5B10AA, "cast parser opcode"},
      {C::kCastParserImmediate, 0x5B10AB, "cast parser immediate"},
      {C::kGameProcessBegin, 0x53BEE0, "CGame::Process begin"},
      {C::kGameProcessEnd, 0x53C4E0, "CGame::Process end"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.production, r.game) << r.what;
  EXPECT_EQ(std::vector<uint8_t>(C::kSkipCheckStock, C::kSkipCheckStock + 3),
            std::vector<uint8_t>(kStockSkipBytes, kStockSkipBytes + 3));
}

TEST(LoaderSites, FourInsideTheStockRangeElseEighteenWithExactValues) {
  // 312..319 and 300..319 both fit the range the stock code already handles, so the
  // relocation-only sites can stay as they are.
  EXPECT_EQ(LoaderPatchSites(312, 8, 0x1234).size(), 4u);
  EXPECT_EQ(LoaderPatchSites(300, 20, 0x1234).size(), 4u);
  // Starting inside the range is not enough: 305 + 20 - 1 = 324 lies past 319.
  EXPECT_EQ(LoaderPatchSites(305, 20, 0x1234).size(), 18u);
  const uint32_t col = 0x0ABC0000;
  // For id 18700 the first streaming row is 0x8E4CD0 + 20 * 18700 = 0x9401C0. The bias -3 * 18700
  // = -56100 is kept as the unsigned pattern 0xFFFF24DC.
  const auto s = LoaderPatchSites(18700, 20, col);
  // ASSERT and not EXPECT, because the loop below indexes 18 entries.
  ASSERT_EQ(s.size(), 18u);
  // Address, our value, the stock value: models 300..319's streaming rows
  // (0x8E4CC0 + 20 * id + 0x10), the index bias -3 * 300, and the game's
  // collision array at 0x968A30 (box max +12, radius +36).
  const uint32_t want[18][3] = {
      {0x5B0602, 18700, 300},
      {0x5B0607, 0x8E4CD0 + 20 * 18700, 0x8E4CC0 + 20 * 300 + 0x10},
      {0x5B0648, 0x8E4CD0 + 20 * 18719, 0x8E4CC0 + 20 * 319 + 0x10},
      {0x5B1116, 18700, 300},
      {0x5B01EF, static_cast<uint32_t>(-3 * 18700), static_cast<uint32_t>(-3 * 300)},
      {0x5B01FD, col + 36, 0x968A30 + 36},
      {0x5B0247, col + 36, 0x968A30 + 36},
      {0x5B024D, col, 0x968A30},
      {0x5B028B, col + 12, 0x968A30 + 12},
      {0x5B02C2, 18700, 300},
      {0x5B02CA, 18719, 319},
      {0x5B02DA, static_cast<uint32_t>(-3 * 18700), static_cast<uint32_t>(-3 * 300)},
      {0x5B02E5, col, 0x968A30},
      {0x5B02FD, col + 36, 0x968A30 + 36},
      {0x5B11D8, 18700, 300},
      {0x5B11DF, 18719, 319},
      {0x5B18AC, 18700, 300},
      {0x5B18B3, 18719, 319},
  };
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(s[i].address, want[i][0]) << i;
    EXPECT_EQ(s[i].value, want[i][1]) << s[i].name;
    EXPECT_EQ(s[i].expected, want[i][2]) << s[i].name;
  }
}

TEST_F(SlotsTest, AllFreeAbove18700RelocatesTheBlockAndPatchesEighteenSites) {
  ASSERT_TRUE(mgr.PrepareModelSlots());
  EXPECT_EQ(mgr.Block().base, 18700);
  EXPECT_EQ(mgr.Block().count, 20);
  for (int32_t id = 18700; id <= 18719; ++id) EXPECT_TRUE(HasModelInfo(id)) << id;
  // The collision array's address is known only after the manager has set it up, so the expected
  // values are built from the one it reports.
  for (const LoaderPatchSite& s : LoaderPatchSites(18700, 20, mgr.CastCollisionArray()))
    EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(s.address), s.value) << s.name;
  EXPECT_EQ(mgr.LoaderPatch().Sites().size(), 18u);
  // The spill guard gave the 30 ids above the block model information too.
  EXPECT_TRUE(HasModelInfo(18749));
  // The guard covers 18720..18749, so 18750 is the first id left without model information.
  EXPECT_FALSE(HasModelInfo(18750));
  EXPECT_EQ(log.Count("cutscene loader redirected to model slots 18700..18719 (18 site(s) patched)"), 1u);
  mgr.Play("X", 0, 0, 0, 0, 0);
  EXPECT_EQ(log.Count("model slot census"), 1u);  // a second preparation is not run or logged
  mgr.RestoreLoaderPatches();
  // Zero will do for the collision array here: the expected stock values do not depend on it.
  for (const LoaderPatchSite& s : LoaderPatchSites(18700, 20, 0))
    EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(s.address), s.expected) << s.name;
}

TEST_F(SlotsTest, TheBodySlotIsTheLastOfTheBlock) {
  // The body cannot stream here (no gta3.img), but its slot is the block's last id.
  mgr.PrepareModelSlots();
  // The archive is added only after the slots are prepared. RegisterCutsceneBody then needs both
  // this file, with csplay.dff inside, and its name in the game's archive table, written with its
  // terminating zero.
  sim.os.files.files[kFolder + "/models/gta3.img"] = Img({"csplay.dff"});
  const std::string path = "models\\gta3.img";
  sim.Mem().Poke(kArchives, path.c_str(), path.size() + 1);
  // The faked request completes at once by writing a non-zero value into the model information, so
  // no streaming ticks are needed.
  sim.request.Does([&](int32_t model, int32_t) {
    sim.Mem().PokeValue<uint32_t>(ModelInfo(model) + 0x1C, 0x0A00BEEF);
  });
  EXPECT_EQ(mgr.RegisterCutsceneBody(), 18719);
}

TEST_F(SlotsTest, TheDownwardSearchFindsTheHighestFreeRunBelow18700) {
  // Leaves 1000..1019 free, exactly 20 ids at the very bottom of the search range, so an error of
  // one at either end would miss the run.
  sim.Occupy(1020, 19600);
  ASSERT_TRUE(mgr.PrepareModelSlots());
  EXPECT_EQ(mgr.Block().base, 1000);
  EXPECT_EQ(mgr.Block().count, 20);
}

TEST_F(SlotsTest, NoRunOfTwentyKeepsTheStockBlockWithFourSites) {
  sim.Occupy(1000, 19600);
  // Frees ten ids with an occupied one between each pair. The longest run is therefore 1, and the
  // log names the first of the equal runs, at 2000.
  for (int32_t id = 2000; id < 2019; id += 2) sim.world.SetModelInfo(id, 0);  // short holes only
  ASSERT_TRUE(mgr.PrepareModelSlots());
  EXPECT_EQ(mgr.Block().base, 312);
  EXPECT_EQ(mgr.Block().count, 8);
  EXPECT_EQ(mgr.LoaderPatch().Sites().size(), 4u);
  EXPECT_EQ(log.Count("no run of 20 free model ids anywhere in 1000..19600 (longest is 1 at 2000)"), 1u);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(0x5B02C2), 300u);  // a relocation-only site stays stock
}

TEST_F(SlotsTest, ARelocationSiteThatDiffersFallsBackToTheStockBlock) {
  // 320 is the 0x140 in the log line, against the stock 319 or 0x13F. This site is needed only for
  // relocation, so the four sites of the stock block still match and that block can be used.
  sim.Mem().PokeValue<uint32_t>(0x5B02CA, 320);
  ASSERT_TRUE(mgr.PrepareModelSlots());
  EXPECT_EQ(mgr.Block().base, 312);
  EXPECT_EQ(log.Count("relocation site range hi (create) at 0x005B02CA reads 00000140, expected 0000013F"), 1u);
}

TEST_F(SlotsTest, AnUnrecognisedLoaderSiteWritesNothingAndDisablesCutscenes) {
  // With no free run the manager goes to the stock block, whose four sites include the one altered
  // next, so no fallback is left.
  sim.Occupy(1000, 19600);
  sim.Mem().PokeValue<uint32_t>(0x5B0648, 0x12345678);
  EXPECT_FALSE(mgr.PrepareModelSlots());
  // The other three stock sites keep their values because the whole set is compared before
  // anything is written. 0x8E6440 is the row address 0x8E4CC0 + 20 * 300 + 0x10.
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(0x5B0602), 300u);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(0x5B0607), 0x8E6440u);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(0x5B1116), 300u);
  EXPECT_EQ(log.Count("loader site sweep last row at 0x005B0648 reads 12345678"), 1u);
  EXPECT_FALSE(mgr.PrepareModelSlots());  // the result stays for the game run
  mgr.Init();
  mgr.Play("X", 0, 0, 0, 0, 0);
  // Play sends a kNoSlots report as its first, so the other side learns why no scene starts.
  EXPECT_EQ(Decode(Reports().at(0)).status, static_cast<uint8_t>(CutsceneStatus::kNoSlots));
}

TEST_F(SlotsTest, AFailedWriteRollsBackEverySiteWritten) {
  // The failure comes partway through the 18 sites, so those already changed must be put back.
  // Unlike a site that differs, a failed write does not lead on to the stock block: the call
  // returns false.
  sim.Mem().FailNthCodeWrite(7);
  EXPECT_FALSE(mgr.PrepareModelSlots());
  for (const LoaderPatchSite& s : LoaderPatchSites(18700, 20, 0))
    EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(s.address), s.expected) << s.name;
  EXPECT_FALSE(mgr.LoaderPatch().IsApplied());
}

TEST_F(SlotsTest, AStoreThatRunsOutIsRolledBackAndTheStockBlockTried) {
  int added = 0;
  sim.addPed.Does([&](int32_t id) -> uint32_t {
    // The sixth request and later ones get nothing, so the relocation ends with five slots,
    // 18700..18704.
    if (++added > 5) return 0;
    const uint32_t info = sim.NewModelInfo(id);
    return info;
  });
  sim.world.SetModelInfo(290, 0);  // nothing to build slots by hand from
  // Gives the stock ids their model information beforehand; the fake store has nothing left for
  // them once the relocation has used it up.
  for (int32_t id = 312; id <= 319; ++id) sim.NewModelInfo(id);
  // Read after the stock slots are made, so the later comparison covers just the five allocations
  // that must be undone.
  const int32_t used = sim.Mem().PeekValue<int32_t>(kPedStoreUsed);
  ASSERT_TRUE(mgr.PrepareModelSlots());
  EXPECT_EQ(mgr.Block().base, 312);
  for (int32_t id = 18700; id <= 18704; ++id) EXPECT_FALSE(HasModelInfo(id)) << id;
  EXPECT_EQ(sim.Mem().PeekValue<int32_t>(kPedStoreUsed), used);
  EXPECT_EQ(log.Count("the model-info store gave 5 of 20 slots at 18700 - standing the relocation down"), 1u);
}

TEST_F(SlotsTest, AFullStoreBuildsSlotsByHandFromTheSpecialCharacterTemplate) {
  sim.Mem().PokeValue<int32_t>(kPedStoreUsed, 278);
  const uint32_t templ = ModelInfo(290);
  sim.Mem().PokeValue<uint32_t>(templ + 4, 0xAAAA);
  sim.Mem().PokeValue<uint16_t>(templ + 8, 3);
  sim.Mem().PokeValue<uint16_t>(templ + 0x12, 0xFFFF);
  sim.Mem().PokeValue<uint32_t>(templ + 0x1C, 0x1234);
  sim.Mem().PokeValue<uint32_t>(templ + 0x20, 0x5678);
  ASSERT_TRUE(BuildPedModelSlotByHand(5000));
  const uint32_t info = ModelInfo(5000);
  // The new slot must have its own memory: sharing the template's would let changes to one reach
  // the other.
  ASSERT_NE(info, templ);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(info), kPedClass);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(info + 4), 0u);
  EXPECT_EQ(sim.Mem().PeekValue<uint16_t>(info + 8), 0u);
  EXPECT_EQ(sim.Mem().PeekValue<uint8_t>(info + 0x0C), 0xFF);
  // 0xFFFF becomes 0xFF5F, so the bits in 0x00A0 are cleared and the rest of the template's flags
  // are kept.
  EXPECT_EQ(sim.Mem().PeekValue<uint16_t>(info + 0x12), 0xFF5F);
  EXPECT_EQ(sim.Mem().PeekValue<float>(info + 0x18), 2000.f);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(info + 0x1C), 0u);
  // Copied from the template, unlike the value at +0x1C, which is cleared.
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(info + 0x20), 0x5678u);
  // This call relies on the store alone and fails when it is full. PrepareModelSlots still
  // succeeds without one call to the store, because it builds its slots by hand.
  EXPECT_FALSE(EnsurePedModelSlot(5001));
  ASSERT_TRUE(mgr.PrepareModelSlots());
  EXPECT_EQ(sim.addPed.CallCount(), 0u);
  EXPECT_EQ(log.Count("ped model-info store 278/278 used, 0 free - full"), 1u);
}

TEST(PumpDecision, AnE8CallLandingOnTheUpdateIsFound) {
  std::vector<uint8_t> code(64, 0x90);
  const uint32_t begin = 0x53BEE0;
  EXPECT_FALSE(CodeCallsTarget(code.data(), code.size(), begin, 0x4D5D00));
  const uint32_t at = 59;  // the last place a 5-byte call fits
  // A relative call counts from the byte after its five: 0x53BEE0 + 64 = 0x53BF20. The target lies
  // 0x66220 below that, so the unsigned subtraction wraps to 0xFFF99DE0, the form the instruction
  // stores.
  const uint32_t rel = 0x4D5D00 - (begin + at + 5);
  code[at] = 0xE8;
  std::memcpy(&code[at + 1], &rel, 4);
  EXPECT_TRUE(CodeCallsTarget(code.data(), code.size(), begin, 0x4D5D00));
  // One byte less cuts off the end of the displacement, so the scan must not accept the call or
  // read past the given size.
  EXPECT_FALSE(CodeCallsTarget(code.data(), code.size() - 1, begin, 0x4D5D00));
  code[at] = 0xE9;  // a jump is not a call
  EXPECT_FALSE(CodeCallsTarget(code.data(), code.size(), begin, 0x4D5D00));
}

TEST_F(SlotsTest, TheWorkingFolderIsSwitchedOnlyWhenTheGameCannotSeeItsArchive) {
  mgr.FixWorkingDirectory();
  EXPECT_TRUE(sim.os.directoryChanges.empty());
  // With its files gone, the archive can no longer be found from the current folder, which is what
  // triggers the switch.
  sim.os.files.files.clear();
  sim.os.workingDirectory = "C:/Users/x";
  mgr.FixWorkingDirectory();
  EXPECT_EQ(sim.os.directoryChanges, (std::vector<std::string>{"C:\\Games\\GTA"}));
  mgr.RestoreWorkingDirectory();
  EXPECT_EQ(sim.os.workingDirectory, "C:/Users/x");
  mgr.RestoreWorkingDirectory();
  // Still the one switch and the one restore: a second restore has nothing saved to go back to.
  EXPECT_EQ(sim.os.directoryChanges.size(), 2u);
  sim.os.missingFolders = {"C:\\Games\\GTA"};
  mgr.FixWorkingDirectory();
  mgr.RestoreWorkingDirectory();
  // The failed switch adds no entry, and the restore after it must do nothing, since the folder
  // never changed.
  EXPECT_EQ(sim.os.directoryChanges.size(), 2u);
  EXPECT_EQ(log.Count("switching to 'C:\\Games\\GTA' failed"), 1u);
}

}  // namespace
}  // namespace qv::test
