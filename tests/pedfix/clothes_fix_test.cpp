// clothes_badtxdslot_crash and clothes_build_giveup: the 32-byte rewrite, the
// piece given up on an access violation, the diagnostic and the CJ retry.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "fixes/patches/gta_patches.h"
#include "fixes/ped_body/clothes_fixes.h"
#include "pedfix/pedfix_fixture.h"
#include "support/no_access_page.h"

namespace qv::test {
namespace {

namespace p = fixes::pedbody;

// Both sequences are 32 bytes long, so the rewrite fits the site exactly. They are typed out in
// full here to compare against what the fix reads and writes.
const std::vector<uint8_t> kStockSlotRead = {0xA1, 0x0C, 0x80, 0xC8, 0x00, 0x8B, 0x50, 0x04, 0x8B, 0x4C, 0x24,
                                             0x18, 0x80, 0x3C, 0x11, 0x00, 0x79, 0x04, 0x33, 0xC0, 0xEB, 0x08,
                                             0x8B, 0x10, 0x8D, 0x0C, 0x49, 0x8D, 0x04, 0x8A, 0x8B, 0x30};
const std::vector<uint8_t> kCheckedSlotRead = {0x31, 0xF6, 0x8B, 0x4C, 0x24, 0x18, 0x85, 0xC9, 0x7C, 0x16, 0xA1,
                                               0x0C, 0x80, 0xC8, 0x00, 0x8B, 0x50, 0x04, 0x80, 0x3C, 0x11, 0x00,
                                               0x78, 0x08, 0x8B, 0x10, 0x8D, 0x0C, 0x49, 0x8B, 0x34, 0x8A};
constexpr uint32_t kDevicePtr = 0xC97C28;
constexpr uint32_t kDescription = 0xBC1C78;
constexpr uint32_t kPlayer = 0x01400000;

// Maps the game pages that the fixes read and write, and puts a player with model 0 in place, the
// state in which a rebuild goes ahead. A test changes the player, the device or the rebuild to
// reach the other paths.
class ClothesFix : public PedFixFixture {
 protected:
  ClothesFix() {
    sim.Map(0xBC1000, 0x1000);
    sim.Map(0xC97000, 0x1000);
    sim.Map(0xC88000, 0x1000);
    sim.Map(0x946000, 0x2000);
    sim.Object(kPlayer, 0x100).U16(0x22, 0);
    findPlayer.Returns(kPlayer);
  }
  // A piece build that faults as a missing texture makes it do.
  void GiveUpOnePiece() {
    // The write to the no-access page raises a real access violation inside the guarded build;
    // volatile keeps the compiler from dropping the store.
    p::BuildClothesPiece([&] { *reinterpret_cast<volatile int*>(bad.Address() + 16) = 1; });
  }
  // The retry counts calls of this step rather than time, so a test controls the wait by the
  // number of steps.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) fixes::GtaPatchesFrameStep();  // frame stage 9
  }

  NoAccessPage bad;
  FakeGameRoutine<decltype(gta::routines::kFindPlayerPed)> findPlayer{gta::routines::kFindPlayerPed};
  // Stands in for the game's rebuild; its call count shows whether a retry really went through or
  // was only counted.
  FakeGameRoutine<decltype(p::kRebuildPlayer)> rebuild{p::kRebuildPlayer};
};

// The site covers 0x5A60EA up to but not including 0x5A610A, so the bytes at 0x5A60E9 and 0x5A610A
// are its direct neighbours. Installing twice and uninstalling twice both succeed, the second call
// having nothing to change.
TEST_F(ClothesFix, TheSlotReadRewriteIsOneUnitRevertedExactly) {
  ASSERT_TRUE(p::InstallTxdSlotFix());
  EXPECT_EQ(sim.Peek(0x5A60EA, 32), kCheckedSlotRead);
  EXPECT_TRUE(p::InstallTxdSlotFix());
  ASSERT_TRUE(p::UninstallTxdSlotFix());
  EXPECT_EQ(sim.Peek(0x5A60EA, 32), kStockSlotRead);
  EXPECT_EQ(sim.Peek(0x5A60E9, 1), std::vector<uint8_t>{0}) << "nothing written around the site";
  EXPECT_EQ(sim.Peek(0x5A610A, 1), std::vector<uint8_t>{0});
  EXPECT_TRUE(p::UninstallTxdSlotFix()) << "not installed: nothing to do";
}

// 0x5A60F0 is the seventh byte of the site. One foreign byte is enough to refuse the whole revert:
// restoring only the rest would leave a mixture of two codes, so the patch still counts as
// applied.
TEST_F(ClothesFix, ARewriteSomeoneElseChangedSinceIsNotReverted) {
  ASSERT_TRUE(p::InstallTxdSlotFix());
  sim.Poke(0x5A60F0, {0xCC});
  std::vector<uint8_t> now = sim.Peek(0x5A60EA, 32);
  EXPECT_FALSE(p::UninstallTxdSlotFix());
  EXPECT_EQ(sim.Peek(0x5A60EA, 32), now) << "the foreign bytes and ours stay";
  EXPECT_TRUE(p::TxdSlotPatch().IsApplied());
}

TEST_F(ClothesFix, ASlotReadOtherThanStockIsLeftAlone) {
  // This is the last of the 32 bytes, so the refusal shows that the comparison runs to the end of
  // the site.
  sim.Poke(0x5A6109, {0x31});
  // Counted after the poke, so any difference later would come from the install itself.
  const uint64_t writes = sim.CodeWriteCount();
  EXPECT_FALSE(p::InstallTxdSlotFix());
  EXPECT_EQ(Wrn("GtaPatches: clothes_badtxdslot_crash - bajty hry nesedi s 1.0 US na 0x5A60EA, patch nenainstalovan"), 1);
  EXPECT_EQ(sim.CodeWriteCount(), writes);
}

// The two hooks have different weight: without the piece build the fix does not install at all,
// while without the lookup it loses only its log lines.
TEST_F(ClothesFix, InstallHooksThePieceBuildAndTheDiagnosticWhichMayBeMissing) {
  ASSERT_TRUE(p::InstallClothesGiveUpFix());
  ASSERT_EQ(hooks.Records().size(), 2u);
  EXPECT_EQ(p::PedTrampoline(p::PedDetour::kBuildClothesPiece), 0x5A6040u + kPedTrampolineBias);
  EXPECT_EQ(p::PedTrampoline(p::PedDetour::kClothesTxdLookup), 0x5A5F70u + kPedTrampolineBias);
  ASSERT_TRUE(p::UninstallClothesGiveUpFix());
  EXPECT_TRUE(hooks.Records().empty());

  // The eighth byte of the lookup is changed, which its stock check must still cover.
  sim.Poke(0x5A5F77, {0x00});  // the lookup differs: the fix runs without its diagnostic
  ASSERT_TRUE(p::InstallClothesGiveUpFix());
  EXPECT_EQ(hooks.Records().size(), 1u);
  EXPECT_EQ(p::PedTrampoline(p::PedDetour::kClothesTxdLookup), 0u);
  EXPECT_EQ(Wrn("GtaPatches: clothes_build_giveup - diagnostika u 0x5A5F70 se nenainstalovala (bajty nesedi nebo hook "
                "selhal); oprava sama bezi"),
            1);
  ASSERT_TRUE(p::UninstallClothesGiveUpFix());

  // The lookup still differs from the step before, but the piece build is the one that decides,
  // and no hook may be left behind.
  sim.Poke(0x5A6040, {0x90});
  EXPECT_FALSE(p::InstallClothesGiveUpFix());
  EXPECT_EQ(Wrn("GtaPatches: clothes_build_giveup - bajty hry nesedi s 1.0 US na 0x5A6040, patch nenainstalovan"), 1);
  EXPECT_TRUE(hooks.Records().empty());
}

// A build that works runs once and leaves the retry state alone; one that faults returns to the
// caller, sets gaveUp and raises the count.
TEST_F(ClothesFix, APieceThatFaultsIsGivenUpAndCounted) {
  ASSERT_TRUE(bad.Ok());
  int built = 0;
  p::BuildClothesPiece([&] { ++built; });
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(p::ClothesRetry().gaveUp);
  // A hundred give-ups reach the next logged number after the first three, so 100 faults leave
  // four lines while the counter holds them all.
  for (int i = 0; i < 100; ++i) GiveUpOnePiece();
  EXPECT_TRUE(p::ClothesRetry().gaveUp);
  EXPECT_EQ(p::ClothesRetry().giveUpCount, 100u);
  const char* line = "GtaPatches: clothes_build_giveup - kus CJova obleceni nejde slozit (chybi textury v player.img), "
                     "vzdavam ho (#";
  EXPECT_EQ(Wrn(line), 4) << LogText();  // #1, #2, #3 and #100
  EXPECT_EQ(Wrn("ho (#100) - jinak by hra spadla nekde v CClothesBuilder"), 1) << LogText();
}

TEST_F(ClothesFix, TheRebuildWaitsNinetyFramesAndAUsableDevice) {
  // A device pointer other than zero makes the retry ask the device about its state.
  sim.PokeValue<uint32_t>(kDevicePtr, 0x0DE71CE0);
  GiveUpOnePiece();
  // One frame short of the 90: neither the rebuild nor the device query may have happened.
  Frames(89);
  EXPECT_EQ(rebuild.CallCount(), 0u);
  EXPECT_EQ(device.tclCalls, 0);
  device.tcl = static_cast<render::HResult>(0x88760868);  // lost
  // Frames 90, 91 and 92 each ask the lost device once, and the pending retry survives every
  // refusal.
  Frames(3);
  EXPECT_EQ(rebuild.CallCount(), 0u);
  EXPECT_EQ(device.tclCalls, 3) << "asked again every frame";
  device.tcl = render::kD3dOk;
  Frames(1);
  ASSERT_EQ(rebuild.CallCount(), 1u);
  // The rebuild gets the player found at that moment, with 0 as its second argument.
  EXPECT_EQ(rebuild.Calls()[0], std::make_tuple(kPlayer, 0));
  // The whole 120-byte description is overwritten with 0xFF, and the byte behind it must stay 0.
  EXPECT_EQ(sim.Peek(kDescription, 120), std::vector<uint8_t>(120, 0xFF));
  EXPECT_EQ(sim.Peek(kDescription + 120, 1), std::vector<uint8_t>{0});
  EXPECT_EQ(Wrn("GtaPatches: clothes_build_giveup - zarizeni je v poradku, opakuji stavbu CJ (1/5)"), 1) << LogText();
  Frames(200);
  EXPECT_EQ(rebuild.CallCount(), 1u) << "no give-up since";
}

// The failure repeats itself: each rebuild gives up a piece again, which asks for the next retry,
// and only the limit of five ends the chain.
TEST_F(ClothesFix, AGiveUpDuringTheRebuildLeadsToAnotherUntilFiveAreSpent) {
  sim.PokeValue<uint32_t>(kDevicePtr, 0);  // no device yet: usable
  // The flag must be set while the game's rebuild runs, and the give-up inside it must not be lost
  // when the rebuild returns.
  rebuild.Does([&](uint32_t, int32_t) {
    EXPECT_TRUE(p::ClothesRetry().rebuilding);
    GiveUpOnePiece();
  });
  GiveUpOnePiece();
  // 540 frames leave room for six waits of 90, so a sixth rebuild would show up here.
  Frames(90 * 6);
  EXPECT_EQ(rebuild.CallCount(), 5u);
  EXPECT_EQ(p::ClothesRetry().retries, 5u);
  EXPECT_EQ(Wrn("GtaPatches: clothes_build_giveup - stavba CJ se vzdala i po peti opakovanich; pricina je trvala, dal "
                "to nezkousim"),
            1)
      << LogText();
  EXPECT_FALSE(p::ClothesRetry().rebuilding);
  Frames(500);
  EXPECT_EQ(rebuild.CallCount(), 5u);
}

// A retry that finds no player, or a player with a model other than 0, uses up one of the five
// attempts without calling the rebuild.
TEST_F(ClothesFix, ARetryWithoutCjIsCountedAndSkipped) {
  struct Case {
    uint32_t player;
    uint16_t model;
    const char* line;
  };
  const Case cases[] = {
      {kPlayer, 7, "GtaPatches: clothes_build_giveup - opakovani stavby CJ preskoceno (hrac je, model 7)"},
      {0, 0, "GtaPatches: clothes_build_giveup - opakovani stavby CJ preskoceno (hrac neni, model -1)"},
  };
  uint32_t retries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    findPlayer.Returns(c.player);
    // The model is written in the second case too, yet the log must say -1, because without a
    // player it is not read.
    sim.PokeValue<uint16_t>(kPlayer + 0x22, c.model);
    GiveUpOnePiece();
    Frames(90);
    // The counter goes on from case to case, as nothing resets it within a test.
    EXPECT_EQ(p::ClothesRetry().retries, ++retries);
    EXPECT_EQ(Inf(c.line), 1) << LogText();
  }
  EXPECT_EQ(rebuild.CallCount(), 0u);
}

// This fault comes from the rebuild routine itself and not from a piece build, so the guard around
// the retry has to catch it and still clear the rebuilding flag.
TEST_F(ClothesFix, AFaultingRebuildIsLoggedAndTheStageGoesOn) {
  rebuild.Does([&](uint32_t, int32_t) { *reinterpret_cast<volatile int*>(bad.Address()) = 1; });
  GiveUpOnePiece();
  Frames(90);
  EXPECT_EQ(rebuild.CallCount(), 1u);
  EXPECT_EQ(Wrn("GtaPatches: clothes_build_giveup - opakovana stavba CJ spadla mimo hlidany usek"), 1) << LogText();
  EXPECT_FALSE(p::ClothesRetry().rebuilding);
}

// The caller passes the give-up count from before its build. If the count has grown since, that
// build failed as well and the retry stays; if it is equal, the clothes were built whole and the
// retry is dropped.
TEST_F(ClothesFix, AnOutfitBuildWithoutAGiveUpOfItsOwnMakesThePendingRetryMoot) {
  GiveUpOnePiece();
  const uint32_t before = p::ClothesRetry().giveUpCount;
  GiveUpOnePiece();  // the outfit build gave up a piece itself: the retry stays
  p::OnPlayerClothesRebuilt(before);
  EXPECT_TRUE(p::ClothesRetry().gaveUp);
  p::OnPlayerClothesRebuilt(p::ClothesRetry().giveUpCount);
  EXPECT_FALSE(p::ClothesRetry().gaveUp);
  Frames(200);
  EXPECT_EQ(rebuild.CallCount(), 0u);
}

TEST_F(ClothesFix, TheDiagnosticLogsSixteenLookupsWithWhatItFound) {
  // Slot 2: loaded (state 1), its dictionary holding three textures.
  constexpr uint32_t pool = 0x01500000, entries = 0x01501000, flags = 0x01502000, dict = 0x01503000;
  // The pool holds a pointer to 12-byte entries and one to flag bytes. Slot 3 has the top bit set
  // in its flag, which marks it free, so its bogus pointer 0x0BAD must not be followed.
  sim.Object(pool, 0x10).Ptr(0x00, entries).Ptr(0x04, flags);
  sim.Object(flags, 0x10).U8(2, 0x05).U8(3, 0x85);
  sim.Object(entries, 0x100).Ptr(2 * 12, dict).Ptr(3 * 12, 0x0BAD);
  const uint32_t t1 = 0x01504000, t2 = 0x01504100, t3 = 0x01504200;
  // The textures form a ring whose links point at the link field, 8 bytes into each texture. The
  // walk goes t1, t2, t3 and ends on returning to dict + 8, giving three.
  sim.Object(dict, 0x20).Ptr(0x08, t1 + 8).Ptr(0x0C, t3 + 8);
  sim.Object(t1, 0x20).Ptr(0x08, t2 + 8);
  sim.Object(t2, 0x20).Ptr(0x08, t3 + 8);
  sim.Object(t3, 0x20).Ptr(0x08, dict + 0x08);
  sim.PokeValue<uint32_t>(0xC8800C, pool);
  // The load states lie 20 bytes apart, so slot 2 is at 0x946750 + 40.
  sim.PokeValue<uint8_t>(0x946750 + 20 * 2, 1);
  sim.PokeValue<int32_t>(0xBC12C8, 231);
  sim.PokeValue<int32_t>(0xBC12F8, 7);
  sim.PokeValue<uint32_t>(kDevicePtr, 0x0DE71CE0);
  device.tcl = static_cast<render::HResult>(0x88760869);
  sim.Object(0x01505000, 4).I32(0, 17);

  // The lookup's own result comes back unchanged; the diagnostic only watches.
  EXPECT_EQ(p::ClothesTxdLookup(2, 0xABCD1234, 0x01505000, [] { return 0x51u; }, true), 0x51u);
  EXPECT_EQ(Wrn("GtaPatches: clothes diag #1: slot=2 klic=ABCD1234 dalsi=17 | streamer loadState(20000+slot)=1 "
                "slovnik=0x1503000 textur=3 | adresar player.img polozek=231 img=7 | RW device TCL=0x88760869 (0=OK)"),
            1)
      << LogText();
  // A free slot has no dictionary; a slot past the streaming range and no next pointer keep the defaults.
  EXPECT_EQ(p::ClothesTxdLookup(3, 1, 0, [] { return 0u; }, false), 0u);
  // -2 stands for a value that was not read, here the next pointer and the texture count.
  EXPECT_EQ(Wrn("diag #2: slot=3 klic=00000001 dalsi=-2 | streamer loadState(20000+slot)=0 slovnik=(nil) textur=-2"), 1)
      << LogText();
  EXPECT_EQ(p::ClothesTxdLookup(5000, 2, 0, [] { return 9u; }, true), 9u);
  EXPECT_EQ(Wrn("diag #3: slot=5000 klic=00000002 dalsi=-2 | streamer loadState(20000+slot)=-1 slovnik=(nil)"), 1)
      << LogText();
  // A negative slot reads neither the streaming table nor the pool.
  const uint64_t faults = sim.FaultCount();
  // Three lookups came before these, so the total is 23; the log stops at 16 lines while the
  // counter goes on.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p::ClothesTxdLookup(-1, 3, 0, [] { return 4u; }, true), 4u);
  EXPECT_EQ(Wrn("diag #4: slot=-1 klic=00000003 dalsi=-2 | streamer loadState(20000+slot)=-1 slovnik=(nil) textur=-2"), 1)
      << LogText();
  // Equal fault counts show that no address was worked out from the negative slot and tried.
  EXPECT_EQ(sim.FaultCount(), faults);
  EXPECT_EQ(Wrn("GtaPatches: clothes diag #"), 16);
  EXPECT_EQ(p::ClothesRetry().diagCount, 23u);
}

}  // namespace
}  // namespace qv::test
