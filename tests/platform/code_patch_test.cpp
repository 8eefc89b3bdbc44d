// Compare-then-patch against simulated game memory: what is written, when
// nothing is, and how every failure is reported.
#include "platform/code_patch.h"

#include <gtest/gtest.h>

#include "support/sim_memory.h"

namespace {

using qv::platform::CodePatch;
using qv::platform::PatchError;
using qv::test::SimMemory;

using Bytes = std::vector<uint8_t>;

// A code write that can fail part-way: the nth one from now puts in the first
// half of its bytes, then reports failure.
class CutShortMemory : public SimMemory {
 public:
  void CutNthCodeWrite(int n) { cutIn_ = n; }
  // Every code write at `addr` fails with nothing written (its page refuses the protection change).
  void RefuseCodeWritesAt(uint32_t addr) { refused_ = addr; }
  bool WriteCode(uint32_t addr, const void* in, size_t n) override {
    if (refused_ != 0 && addr == refused_) return false;
    if (cutIn_ > 0 && --cutIn_ == 0) {
      SimMemory::WriteCode(addr, in, n / 2);
      return false;
    }
    return SimMemory::WriteCode(addr, in, n);
  }

 private:
  int cutIn_ = 0;
  uint32_t refused_ = 0;
};

class CodePatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.Map(0x00400000, 0x2000, SimMemory::kReadCode);
    mem_.Poke(kA, {0x55, 0x8B, 0xEC, 0x83});
    mem_.Poke(kB, {0xE8, 0x11, 0x22, 0x33, 0x44});
    mem_.Poke(kC, {0x74, 0x05});
  }
  CodePatch ThreeSites() {
    CodePatch p;
    p.Add(kA, {0x55, 0x8B, 0xEC}, {0xC3, 0x90, 0x90});
    p.AddMasked(kB, {0xE8, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0x90, 0x90, 0x90, 0x90, 0x90});
    p.Add(kC, {0x74, 0x05}, {0xEB, 0x05});
    return p;
  }
  Bytes Stock() const { return mem_.Peek(0x00400000, 0x2000); }

  static constexpr uint32_t kA = 0x00400100, kB = 0x00400800, kC = 0x00401FFF - 1;
  CutShortMemory mem_;
};

TEST_F(CodePatchTest, AppliesEverySiteAndRevertsToTheExactOriginalBytes) {
  const Bytes before = Stock();
  CodePatch p = ThreeSites();
  ASSERT_TRUE(p.Apply(mem_).ok());
  EXPECT_TRUE(p.IsApplied());
  EXPECT_EQ(mem_.Peek(kA, 4), (Bytes{0xC3, 0x90, 0x90, 0x83}));
  EXPECT_EQ(mem_.Peek(kB, 5), (Bytes{0x90, 0x90, 0x90, 0x90, 0x90}));
  EXPECT_EQ(mem_.Peek(kC, 2), (Bytes{0xEB, 0x05}));
  EXPECT_TRUE(p.HoldsReplacement(mem_));
  EXPECT_TRUE(p.Apply(mem_).ok()) << "applying again changes nothing";
  EXPECT_EQ(mem_.CodeWriteCount(), 3u);

  ASSERT_TRUE(p.Revert(mem_).ok());
  EXPECT_FALSE(p.IsApplied());
  EXPECT_EQ(Stock(), before) << "the masked call target came back too";
  EXPECT_TRUE(p.Revert(mem_).ok()) << "reverting a reverted patch is a no-op";
}

TEST_F(CodePatchTest, RefusalsBeforeAnyWrite) {
  struct Case {
    const char* what;
    CodePatch patch;
    PatchError error;
    size_t site;
  };
  std::vector<Case> cases;
  cases.push_back({"no sites", CodePatch{}, PatchError::kNoSites, 0});
  // One byte off, at the first, a middle and the last place of a site.
  const struct {
    const char* what;
    Bytes expected;
  } offByOne[] = {{"first byte differs", {0x56, 0x8B, 0xEC, 0x83}},
                  {"middle byte differs", {0x55, 0x8B, 0xED, 0x83}},
                  {"last byte differs", {0x55, 0x8B, 0xEC, 0x84}}};
  for (const auto& o : offByOne) {
    CodePatch p = ThreeSites();
    p.Add(kA, o.expected, {0x90, 0x90, 0x90, 0x90});
    cases.push_back({o.what, std::move(p), PatchError::kBytesDiffer, 3});
  }
  {
    CodePatch p = ThreeSites();
    p.Add(0x00402000, {0x90}, {0xCC});  // past the mapped code
    cases.push_back({"unreadable", std::move(p), PatchError::kUnreadable, 3});
  }
  {
    CodePatch p = ThreeSites();
    p.Add(kA, {0x55, 0x8B}, {0xC3});
    cases.push_back({"lengths differ", std::move(p), PatchError::kBadSite, 3});
  }
  {
    CodePatch p;
    p.Add(0xFFFFFFFF, {0x55, 0x8B}, {0xC3, 0x90});
    cases.push_back({"wraps", std::move(p), PatchError::kBadSite, 0});
  }
  const Bytes before = Stock();
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.patch.Apply(mem_);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.site, c.site);
    EXPECT_FALSE(c.patch.IsApplied());
    EXPECT_EQ(mem_.CodeWriteCount(), 0u);
    EXPECT_EQ(Stock(), before);
  }
}

TEST_F(CodePatchTest, FoundBytesAreReportedForTheLog) {
  CodePatch p;
  p.Add(kA, {0x55, 0x8B, 0xEC, 0x84}, {0x90, 0x90, 0x90, 0x90});
  auto r = p.Apply(mem_);
  ASSERT_EQ(r.error, PatchError::kBytesDiffer);
  EXPECT_EQ(r.address, kA);
  EXPECT_EQ(qv::platform::HexBytes(r.found.data(), r.found.size()), "55 8B EC 83 ");
}

TEST_F(CodePatchTest, AFailedWriteRollsBackTheSitesAlreadyWritten) {
  const Bytes before = Stock();
  // The failing write leaves its site untouched, or cut short half-way.
  for (bool cutShort : {false, true}) {
    CodePatch p = ThreeSites();
    if (cutShort) {
      mem_.CutNthCodeWrite(3);
    } else {
      mem_.FailNthCodeWrite(3);  // sites 0 and 1 go in, site 2 fails
    }
    auto r = p.Apply(mem_);
    EXPECT_EQ(r.error, PatchError::kWriteFailed) << cutShort;
    EXPECT_EQ(r.site, 2u);
    EXPECT_FALSE(p.IsApplied());
    EXPECT_EQ(Stock(), before) << "rolled back, the failed site too; cut short: " << cutShort;
    // Nothing is left half-applied: the next attempt works from the stock bytes.
    ASSERT_TRUE(p.Apply(mem_).ok());
    ASSERT_TRUE(p.Revert(mem_).ok());
  }
}

// A site whose page refuses every write still holds its stock bytes: nothing
// to put back there, so the unit is rolled back whole, not "could not be".
TEST_F(CodePatchTest, ASiteThatRefusedItsWriteIsComparedBeforeItIsWrittenBack) {
  const Bytes before = Stock();
  CodePatch p = ThreeSites();
  mem_.RefuseCodeWritesAt(kC);
  const auto r = p.Apply(mem_);
  EXPECT_EQ(r.error, PatchError::kWriteFailed);
  EXPECT_EQ(r.site, 2u);
  EXPECT_FALSE(p.IsApplied());
  EXPECT_EQ(Stock(), before);
}

TEST_F(CodePatchTest, ARollbackThatFailsIsReportedAsSuch) {
  CodePatch p = ThreeSites();
  mem_.FailCodeWritesAfter(1);  // site 0 goes in; site 1 and every rollback write fail
  auto r = p.Apply(mem_);
  EXPECT_EQ(r.error, PatchError::kRollbackFailed);
  EXPECT_EQ(r.site, 1u);
  EXPECT_FALSE(p.IsApplied());
}

TEST_F(CodePatchTest, ARevertThatFailsIsAFailureAndCanBeRetried) {
  const Bytes before = Stock();
  CodePatch p = ThreeSites();
  ASSERT_TRUE(p.Apply(mem_).ok());
  mem_.FailCodeWritesAfter(1);  // reverts run last site first: site 2 reverts, site 1 fails
  auto r = p.Revert(mem_);
  EXPECT_EQ(r.error, PatchError::kRevertFailed);
  EXPECT_TRUE(p.IsApplied()) << "a failed revert must not claim the patch is gone";
  mem_.FailCodeWritesAfter(-1);
  ASSERT_TRUE(p.Revert(mem_).ok());
  EXPECT_FALSE(p.IsApplied());
  EXPECT_EQ(Stock(), before);
}

TEST_F(CodePatchTest, RevertRefusesWhenSomeoneElseRewroteASite) {
  CodePatch p = ThreeSites();
  ASSERT_TRUE(p.Apply(mem_).ok());
  mem_.Poke(kB, {0xE9, 0x01, 0x02, 0x03, 0x04});  // another module's jump
  const Bytes now = Stock();
  auto r = p.Revert(mem_);
  EXPECT_EQ(r.error, PatchError::kChangedSinceApply);
  EXPECT_EQ(r.site, 1u);
  EXPECT_EQ(Stock(), now) << "nothing written";
  EXPECT_TRUE(p.IsApplied());
}

TEST_F(CodePatchTest, RevertRefusesWhenOnlyTheDisplacementBehindOurOpcodeWasRewritten) {
  // Our call keeps its opcode; another module retargets it through the
  // displacement alone. The masked stock check must not stand in for the
  // check of what we wrote.
  CodePatch p;
  p.AddMasked(kB, {0xE8, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0xE8, 0xAA, 0xBB, 0xCC, 0x00});
  ASSERT_TRUE(p.Apply(mem_).ok());
  mem_.Poke(kB + 3, {0xCD});
  const Bytes now = Stock();
  auto r = p.Revert(mem_);
  EXPECT_EQ(r.error, PatchError::kChangedSinceApply);
  EXPECT_EQ(Stock(), now) << "nothing written";
  EXPECT_TRUE(p.IsApplied());
}

TEST_F(CodePatchTest, WritesThatDoNotLandAreFailures) {
  // A code write that "succeeds" on a byte that then reads back differently.
  struct LyingMemory : SimMemory {
    bool WriteCode(uint32_t, const void*, size_t) override { return true; }
  } lying;
  lying.Map(0x00400000, 0x10, SimMemory::kReadCode);
  lying.Poke(0x00400000, {0x55});
  CodePatch p;
  p.Add(0x00400000, {0x55}, {0xC3});
  EXPECT_EQ(p.Apply(lying).error, PatchError::kWriteFailed);
  EXPECT_FALSE(p.IsApplied());
}

TEST(MakeNops, FormsAndLengths) {
  using qv::platform::MakeNops;
  EXPECT_TRUE(MakeNops(0).empty());
  EXPECT_TRUE(MakeNops(-3).empty());
  EXPECT_EQ(MakeNops(1), (Bytes{0x90}));
  EXPECT_EQ(MakeNops(3), (Bytes{0x0F, 0x1F, 0x00}));
  EXPECT_EQ(MakeNops(6), (Bytes{0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}));
  Bytes thirteen = MakeNops(13);
  ASSERT_EQ(thirteen.size(), 13u);
  EXPECT_EQ(Bytes(thirteen.begin() + 6, thirteen.begin() + 12), MakeNops(6));
  EXPECT_EQ(thirteen.back(), 0x90);
  for (int n = 1; n <= 40; ++n) EXPECT_EQ(MakeNops(n).size(), static_cast<size_t>(n));
}

}  // namespace
