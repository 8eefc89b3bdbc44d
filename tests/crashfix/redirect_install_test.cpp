// Installing and uninstalling the six call-site redirects on the simulated
// game: the call written, the stock call kept and restored, and what a
// foreign site or a failed write leaves.
#include <gtest/gtest.h>

#include <cstdio>

#include "crashfix/crashfix_fixture.h"
#include "fixes/crash/redirect_fixes.h"

namespace qv::test {
namespace {

using fixes::crash::kRedirects;
using fixes::crash::Redirect;

// The parameter serves both as the Redirect value and as the index into kRedirects, so the enum
// and the table must keep the same order.
class RedirectInstall : public CrashFixFixture, public ::testing::WithParamInterface<size_t> {
 protected:
  Redirect Which() const { return static_cast<Redirect>(GetParam()); }
  const fixes::crash::RedirectRow& Row() const { return kRedirects[GetParam()]; }
  // The first entry of a row's sites describes the call being replaced, so its bytes are what the
  // call site must hold before install and after uninstall.
  std::vector<uint8_t> Stock() const {
    const auto& s = Row().sites[0];
    return std::vector<uint8_t>(s.bytes, s.bytes + s.length);
  }
};

TEST_P(RedirectInstall, WritesTheCallAndUninstallRestoresTheStockBytes) {
  ASSERT_TRUE(fixes::crash::InstallRedirect(Which()));
  // An E8 call counts its displacement from the end of the five-byte instruction. A site at
  // 0x00400000 and a replacement at 0x10000000 give 0x0FBFFFFB, stored low byte first as FB FF BF
  // 0F. Unsigned wrap-around covers a replacement below the site.
  const uint32_t rel = ReplacementFor(GetParam()) - Row().site - 5;
  EXPECT_EQ(sim.Peek(Row().site, 5), (std::vector<uint8_t>{0xE8, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8),
                                                           static_cast<uint8_t>(rel >> 16), static_cast<uint8_t>(rel >> 24)}));
  // The stock call is kept so that uninstall has the original bytes to put back.
  EXPECT_EQ(std::vector<uint8_t>(fixes::crash::SavedCall(Which()), fixes::crash::SavedCall(Which()) + 5), Stock());

  const uint64_t writes = CodeWrites();
  EXPECT_TRUE(fixes::crash::InstallRedirect(Which()));  // already in: nothing written
  EXPECT_EQ(CodeWrites(), writes);

  ASSERT_TRUE(fixes::crash::UninstallRedirect(Which()));
  EXPECT_EQ(sim.Peek(Row().site, 5), Stock());
  EXPECT_FALSE(fixes::crash::RedirectInstalled(Which()));
  EXPECT_TRUE(log.lines.empty());
}

TEST_P(RedirectInstall, ASiteCallingElsewhereIsReportedAndLeftAlone) {
  // This is still a near call, only to another target, so checking the opcode alone would not be
  // enough to refuse it.
  const std::vector<uint8_t> foreign = {0xE8, 0x00, 0x10, 0x00, 0x00};
  sim.Poke(Row().site, foreign.data(), foreign.size());
  EXPECT_FALSE(fixes::crash::InstallRedirect(Which()));
  EXPECT_EQ(sim.Peek(Row().site, 5), foreign);
  EXPECT_EQ(CodeWrites(), 0u);
  EXPECT_TRUE(log.Has(core::kLogWrn, Row().mismatch));
}

// Sites beyond the call itself are compared as well. The XOR flips every bit, so the byte is sure
// to differ whatever the row expects. The warning must appear once and nothing may be written.
TEST_P(RedirectInstall, AFurtherSiteThatDiffersStopsTheInstall) {
  const auto& last = Row().sites[Row().sites.size() - 1];
  sim.Poke(last.address, {static_cast<uint8_t>(last.bytes[0] ^ 0xFF)});
  EXPECT_FALSE(fixes::crash::InstallRedirect(Which()));
  EXPECT_EQ(CodeWrites(), 0u);
  EXPECT_EQ(log.Count(Row().mismatch), 1);
}

TEST_P(RedirectInstall, AFailedWriteLeavesItNotInstalledSilently) {
  // Fails the first code write that follows, which here is the install itself.
  sim.FailNthCodeWrite(1);
  EXPECT_FALSE(fixes::crash::InstallRedirect(Which()));
  EXPECT_FALSE(fixes::crash::RedirectInstalled(Which()));
  EXPECT_EQ(sim.Peek(Row().site, 5), Stock());
  EXPECT_TRUE(log.lines.empty());
}

// If the stock bytes cannot be written back, the redirect must still count as installed, since the
// game keeps calling the replacement. The failure hits one write only, so the second attempt
// succeeds.
TEST_P(RedirectInstall, AFailedUninstallKeepsItInstalled) {
  ASSERT_TRUE(fixes::crash::InstallRedirect(Which()));
  sim.FailNthCodeWrite(1);
  EXPECT_FALSE(fixes::crash::UninstallRedirect(Which()));
  EXPECT_TRUE(fixes::crash::RedirectInstalled(Which()));
  EXPECT_TRUE(fixes::crash::UninstallRedirect(Which()));
  EXPECT_EQ(sim.Peek(Row().site, 5), Stock());
}

// Another module moved the call since: its call stays, the redirect stays on
// and one line says why; once the site holds our call again it comes out.
TEST_P(RedirectInstall, UninstallLeavesAnotherModulesCallAlone) {
  ASSERT_TRUE(fixes::crash::InstallRedirect(Which()));
  // Our call is copied from the game so it can be put back later, as if the other module had
  // withdrawn.
  const std::vector<uint8_t> ours = sim.Peek(Row().site, 5);
  const std::vector<uint8_t> foreign = {0xE8, 0x00, 0x10, 0x00, 0x00};
  sim.Poke(Row().site, foreign.data(), foreign.size());
  const uint64_t writes = CodeWrites();
  EXPECT_FALSE(fixes::crash::UninstallRedirect(Which()));
  EXPECT_TRUE(fixes::crash::RedirectInstalled(Which()));
  EXPECT_EQ(sim.Peek(Row().site, 5), foreign);
  EXPECT_EQ(CodeWrites(), writes);
  char line[160];
  std::snprintf(line, sizeof line,
                "GtaPatches: %s - the call at 0x%08X was rewritten by another module since - its bytes stay and the "
                "fix stays on",
                Row().id, Row().site);
  // Exactly one line is expected for the one refused uninstall.
  EXPECT_EQ(log.Count(line), 1);

  sim.Poke(Row().site, ours.data(), ours.size());
  EXPECT_TRUE(fixes::crash::UninstallRedirect(Which()));
  EXPECT_FALSE(fixes::crash::RedirectInstalled(Which()));
  EXPECT_EQ(sim.Peek(Row().site, 5), Stock());
}

// Covers each row of kRedirects and names the test after its id, under the same rules for
// characters and uniqueness as the detour table.
INSTANTIATE_TEST_SUITE_P(EachFix, RedirectInstall, ::testing::Range<size_t>(0, fixes::crash::kRedirectCount),
                         [](const auto& info) { return std::string(kRedirects[info.param].id); });

// A replacement address of zero must stop the install before any write; otherwise the game's call
// would be pointed at address 0.
TEST_F(CrashFixFixture, ABuildWithoutReplacementsInstallsNothing) {
  fixes::crash::Env().replacement = [](Redirect) { return uint32_t{0}; };
  EXPECT_FALSE(fixes::crash::InstallRedirect(Redirect::kTexread));
  EXPECT_EQ(CodeWrites(), 0u);
}

}  // namespace
}  // namespace qv::test
