// The SA:MP code caves: their exact bytes, the install over a simulated
// samp.dll (once, or not at all), and the state-block answer the DXUT cave
// asks for.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fixes/samp_caves/cave_bytes.h"
#include "fixes/samp_caves/null_state_block.h"
#include "fixes/samp_caves/samp_cave_fixes.h"
#include "fixes/samp_image/samp_image.h"
#include "game/return_zero_stub.h"
#include "platform/game_call.h"
#include "sampfix/samp_image_rig.h"
#include "support/fake_code_pages.h"
#include "support/log_capture.h"

namespace qv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks two machine-code patches at three levels: the bytes the builders produce, the install of
// both patches into a simulated samp.dll, and the function the DXUT cave calls to get a state
// block. Hand-typed bytes pin the builders first, so the install tests can use the same builders
// to compute what memory should hold. Those tests share a fixture with the image, the fake code
// pages and the log, and they read the site back after success and failure. The last part runs the
// state-block function against a fake device, then the substitute COM object alone.
Bytes Head(const fixes::CaveBlock& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

// Typed out by hand from the instruction encodings, one row per address
// triple: cave below the site, cave above it, cave just past it.
struct CaveCase {
  // Calls and jumps store a distance counted from the next instruction, so the bytes depend on all
  // three addresses. In the first row the call ends at cave+9 and holds 0x00401000 - 0x00A00009 =
  // 0xFFA00FF7, low byte first.
  uint32_t cave, site, fn;
  Bytes dxut, f5, jump;
};

// In the last row the cave lies 0x100 bytes past the site, so the five-byte site jump holds 0x100
// - 5 = 0xFB. The way back is negative: 0x10012350 - 0x1001245C wraps to 0xFFFFFEF4.
const CaveCase kCaveCases[] = {
    {0x00A00000, 0x10012345, 0x00401000,
     {0x8B, 0x70, 0x20, 0x50, 0xE8, 0xF7, 0x0F, 0xA0, 0xFF, 0x83, 0xC4, 0x04, 0x8B, 0x08, 0x50, 0xFF, 0x51, 0x10,
      0xE9, 0x39, 0x23, 0x61, 0x0F},
     {0x0F, 0xB7, 0x41, 0x22, 0x3D, 0x63, 0x02, 0x00, 0x00, 0x77, 0x0C, 0x8A, 0x8C, 0x04, 0xD0, 0xFE, 0xFF, 0xFF,
      0xE9, 0x39, 0x23, 0x61, 0x0F, 0xE9, 0x3F, 0x23, 0x61, 0x0F},
     {0xE9, 0xB6, 0xDC, 0x9E, 0xF0, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}},
    {0x20000000, 0x10012345, 0x00401000,
     {0x8B, 0x70, 0x20, 0x50, 0xE8, 0xF7, 0x0F, 0x40, 0xE0, 0x83, 0xC4, 0x04, 0x8B, 0x08, 0x50, 0xFF, 0x51, 0x10,
      0xE9, 0x39, 0x23, 0x01, 0xF0},
     {0x0F, 0xB7, 0x41, 0x22, 0x3D, 0x63, 0x02, 0x00, 0x00, 0x77, 0x0C, 0x8A, 0x8C, 0x04, 0xD0, 0xFE, 0xFF, 0xFF,
      0xE9, 0x39, 0x23, 0x01, 0xF0, 0xE9, 0x3F, 0x23, 0x01, 0xF0},
     {0xE9, 0xB6, 0xDC, 0xFE, 0x0F, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}},
    {0x10012445, 0x10012345, 0x7FFE0F30,
     {0x8B, 0x70, 0x20, 0x50, 0xE8, 0xE2, 0xEA, 0xFC, 0x6F, 0x83, 0xC4, 0x04, 0x8B, 0x08, 0x50, 0xFF, 0x51, 0x10,
      0xE9, 0xF4, 0xFE, 0xFF, 0xFF},
     {0x0F, 0xB7, 0x41, 0x22, 0x3D, 0x63, 0x02, 0x00, 0x00, 0x77, 0x0C, 0x8A, 0x8C, 0x04, 0xD0, 0xFE, 0xFF, 0xFF,
      0xE9, 0xF4, 0xFE, 0xFF, 0xFF, 0xE9, 0xFA, 0xFE, 0xFF, 0xFF},
     {0xE9, 0xFB, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}},
};

TEST(SampCaveBytes, MatchTheHandEncodedInstructions) {
  for (const CaveCase& c : kCaveCases) {
    const fixes::CaveBlock dxut = fixes::BuildDxutCave(c.cave, c.site, c.fn);
    // This cave has two exits. In the first row their distances 0x0F612339 and 0x0F61233F reach
    // site+11 and site+22: one path resumes after the replaced bytes, the other skips the whole
    // 22-byte signature.
    const fixes::CaveBlock f5 = fixes::BuildF5Cave(c.cave, c.site);
    // Only the code itself is compared, because the typed rows leave out the filler. The hex cave
    // address names the row that failed.
    EXPECT_EQ(Head(dxut, fixes::kDxutCaveLength), c.dxut) << std::hex << c.cave;
    EXPECT_EQ(Head(f5, fixes::kF5CaveLength), c.f5) << std::hex << c.cave;
    // The site comes first here but the cave comes first in the two builders above. All are plain
    // 32-bit numbers, so a swapped pair would compile and give wrong distances.
    const fixes::SiteBytes jump = fixes::BuildSiteJump(c.site, c.cave);
    EXPECT_EQ(Bytes(jump.begin(), jump.end()), c.jump) << std::hex << c.cave;
    // The rest of a cave is int3, so a stray jump into it stops.
    for (size_t i = fixes::kF5CaveLength; i < fixes::kCaveBlockSize; ++i) EXPECT_EQ(f5[i], 0xCC);
  }
}

// The install tests plant these same constants and then search for them, so a wrong byte would
// still match itself there. Only a second, typed copy can show the mistake.
TEST(SampCaveBytes, SignaturesMatchTheTypedCopy) {
  const Bytes dxut = {0x8B, 0x70, 0x20, 0x8B, 0x00, 0x8B, 0x08, 0x50, 0xFF, 0x51, 0x10, 0x8B, 0x97, 0x3A,
                      0x01, 0x00, 0x00, 0x8B, 0x42, 0x04, 0x8B, 0x08, 0x6A, 0x01, 0x50, 0xFF, 0x51, 0x20};
  const Bytes f5 = {0x0F, 0xB7, 0x41, 0x22, 0x8A, 0x8C, 0x04, 0xD0, 0xFE, 0xFF, 0xFF,
                    0x8D, 0x84, 0x04, 0xD0, 0xFE, 0xFF, 0xFF, 0xFE, 0xC1, 0x88, 0x08};
  EXPECT_EQ(Bytes(fixes::kDxutSignature.begin(), fixes::kDxutSignature.end()), dxut);
  EXPECT_EQ(Bytes(fixes::kF5Signature.begin(), fixes::kF5Signature.end()), f5);
}

class SampCaveInstall : public ::testing::Test {
 protected:
  // With .text at image offset 0x1000 the two sites become samp.dll+0x3345 and samp.dll+0x9100,
  // the offsets expected in the log lines.
  static constexpr uint32_t kDxutSite = SampImageRig::kText + 0x2345;
  static constexpr uint32_t kF5Site = SampImageRig::kText + 0x8100;

  // Plants each signature once, which gives each fix the single match it needs.
  void PlantBoth() {
    rig.Plant(kDxutSite, fixes::kDxutSignature.data(), fixes::kDxutSignature.size());
    rig.Plant(kF5Site, fixes::kF5Signature.data(), fixes::kF5Signature.size());
  }

  // Has to be declared before pages, which is constructed from rig.sim; members are built in
  // declaration order.
  SampImageRig rig;
  FakeCodePages pages{rig.sim, SampImageRig::kCavePages};
  LogCapture log;
  fixes::SampDxutFix dxut;
  fixes::SampF5Fix f5;
};

TEST_F(SampCaveInstall, DivertsBothSitesIntoSealedCaves) {
  PlantBoth();
  ASSERT_TRUE(f5.Install(SampImageRig::kBase, SampImageRig::kSize));
  ASSERT_TRUE(dxut.Install(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_TRUE(f5.IsInstalled());
  EXPECT_TRUE(dxut.IsInstalled());
  ASSERT_EQ(pages.live.size(), 2u);
  // Pages are listed in the order they were allocated. F5 is installed first, so its cave is entry
  // 0; swapping the Install calls would swap these two.
  const uint32_t f5Cave = pages.live[0];
  const uint32_t dxutCave = pages.live[1];

  const fixes::SiteBytes f5Jump = fixes::BuildSiteJump(kF5Site, f5Cave);
  const fixes::SiteBytes dxutJump = fixes::BuildSiteJump(kDxutSite, dxutCave);
  // Eleven bytes are replaced: five of jump and six of 0x90 padding.
  EXPECT_EQ(rig.At(kF5Site, 11), Bytes(f5Jump.begin(), f5Jump.end()));
  EXPECT_EQ(rig.At(kDxutSite, 11), Bytes(dxutJump.begin(), dxutJump.end()));
  // The bytes after the eleven are SA:MP's own still: the caves jump back there.
  EXPECT_EQ(rig.At(kF5Site + 11, 11), Bytes(fixes::kF5Signature.begin() + 11, fixes::kF5Signature.end()));

  const fixes::CaveBlock f5Block = fixes::BuildF5Cave(f5Cave, kF5Site);
  // The call target is asked from the fix, since the real function has no fixed address that could
  // be typed here.
  const fixes::CaveBlock dxutBlock =
      fixes::BuildDxutCave(dxutCave, kDxutSite, fixes::SampDxutFix::FixStateBlockEntry());
  // Compares the full 64-byte block, so the filler behind the code is checked in memory too.
  EXPECT_EQ(rig.At(f5Cave, 64), Bytes(f5Block.begin(), f5Block.end()));
  EXPECT_EQ(rig.At(dxutCave, 64), Bytes(dxutBlock.begin(), dxutBlock.end()));
  // After the install a cave may be executed and read but no longer written.
  for (uint32_t cave : {f5Cave, dxutCave}) {
    EXPECT_EQ(rig.sim.PageProtection(cave), platform::kPageExecuteRead) << std::hex << cave;
  }
  // Two installs leave two recorded flushes, and the first spans the whole block, not just the
  // code in it.
  ASSERT_EQ(pages.flushes.size(), 2u);
  EXPECT_EQ(pages.flushes[0].n, fixes::kCaveBlockSize);
  EXPECT_EQ(log.Count("SampF5Fix: installed at samp.dll+0x9100 (cave 0x"), 1u);
  EXPECT_EQ(log.Count("SampDxutFix: CDXUTDialog::OnRender chranen proti NULL state blocku (samp.dll+0x3345, cave"), 1u);
}

TEST_F(SampCaveInstall, TwoMatchesInstallNothing) {
  PlantBoth();
  // This second F5 copy sits in the data section and still makes the match ambiguous, so the
  // search is not limited to executable sections. The DXUT copy below goes into .text.
  rig.Plant(SampImageRig::kData + 0x40, fixes::kF5Signature.data(), fixes::kF5Signature.size());
  rig.Plant(SampImageRig::kText + 0xC000, fixes::kDxutSignature.data(), fixes::kDxutSignature.size());
  EXPECT_FALSE(f5.Install(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_FALSE(dxut.Install(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_FALSE(f5.IsInstalled());
  // No page was requested, so the search is settled before allocation and a refusal has nothing to
  // free.
  EXPECT_EQ(pages.allocations, 0);
  EXPECT_EQ(rig.At(kF5Site, 22), Bytes(fixes::kF5Signature.begin(), fixes::kF5Signature.end()));
  // A duplicate is reported with the same words as a missing signature.
  EXPECT_EQ(log.Count("SampF5Fix: vehicle-histogram signature not found (unrecognised samp.dll) - skipped"), 1u);
  EXPECT_EQ(log.Count("SampDxutFix: signatura CDXUTDialog::OnRender nenalezena (nezname samp.dll) - preskoceno"), 1u);
}

// A zero base or a zero size means there is no image to patch. That returns false silently, unlike
// an image that is present but not recognised.
TEST_F(SampCaveInstall, NoImageNoMessage) {
  PlantBoth();
  EXPECT_FALSE(f5.Install(0, SampImageRig::kSize));
  EXPECT_FALSE(dxut.Install(SampImageRig::kBase, 0));
  EXPECT_EQ(pages.allocations, 0);
  EXPECT_EQ(log.Count("Samp"), 0u);
}

TEST_F(SampCaveInstall, RefusedSealFreesTheCaveAndLeavesTheSite) {
  PlantBoth();
  // The first protection change is the one that seals the cave. The site is still untouched at
  // that point, so a failure here never leaves a jump leading into a page that cannot run.
  rig.sim.FailNthProtectionChange(1);
  EXPECT_FALSE(f5.Install(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_EQ(pages.allocations, 1);
  EXPECT_EQ(pages.freed.size(), 1u);
  EXPECT_TRUE(pages.live.empty());
  EXPECT_EQ(rig.At(kF5Site, 22), Bytes(fixes::kF5Signature.begin(), fixes::kF5Signature.end()));
  EXPECT_EQ(log.Count("SampF5Fix: cave VirtualProtect(RX) failed"), 1u);
  EXPECT_FALSE(f5.IsInstalled());
}

TEST_F(SampCaveInstall, RefusedAllocationLeavesTheSite) {
  PlantBoth();
  pages.refuseAlloc = true;
  EXPECT_FALSE(dxut.Install(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_EQ(rig.At(kDxutSite, 28), Bytes(fixes::kDxutSignature.begin(), fixes::kDxutSignature.end()));
  EXPECT_EQ(log.Count("SampDxutFix: cave alloc failed"), 1u);
}

TEST_F(SampCaveInstall, FailedSiteWriteFreesTheCave) {
  PlantBoth();
  // Fails a later step than the seal: the cave is complete by now, but no jump leads to it, so it
  // has to be released.
  rig.sim.FailNthCodeWrite(1);
  EXPECT_FALSE(f5.Install(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_EQ(pages.freed.size(), 1u);
  EXPECT_EQ(rig.At(kF5Site, 22), Bytes(fixes::kF5Signature.begin(), fixes::kF5Signature.end()));
  EXPECT_EQ(log.Count("SampF5Fix: VirtualProtect failed"), 1u);
}

TEST(SampImageSearch, ASectionShorterThanThePatternFindsNothing) {
  // The section holds 16 bytes and the pattern 22. An unsigned 16 - 22 would wrap to a huge number
  // of start positions, so this length case needs its own answer.
  SampImageRig rig({{".text", 0x1000, 0x10, SampImageRig::kCodeChars}});
  // The planted 16 bytes are a true prefix of the pattern, so a partial comparison would wrongly
  // report a match.
  rig.Plant(0x10001000, fixes::kF5Signature.data(), 0x10);
  fixes::SampImage image;
  ASSERT_TRUE(image.Load(SampImageRig::kBase, SampImageRig::kSize));
  ASSERT_EQ(image.sections.size(), 1u);
  const platform::SigMatch m = fixes::FindUniqueInImage(
      image, platform::Signature::Exact({fixes::kF5Signature.begin(), fixes::kF5Signature.end()}));
  EXPECT_EQ(m.status, platform::SigStatus::kNotFound);
}

TEST(SampImageSearch, SectionsPastTheImageAreCutOrDropped) {
  // The .tail section starts 0x1000 bytes before the image ends but claims 0x5000, so 0x1000
  // remain. The .gone section starts beyond the end and is dropped, which leaves two.
  SampImageRig rig({{".text", 0x1000, 0x1000, SampImageRig::kCodeChars},
                    {".tail", SampImageRig::kSize - 0x1000, 0x5000, SampImageRig::kDataChars},
                    {".gone", SampImageRig::kSize + 0x1000, 0, SampImageRig::kDataChars}});
  fixes::SampImage image;
  ASSERT_TRUE(image.Load(SampImageRig::kBase, SampImageRig::kSize));
  ASSERT_EQ(image.sections.size(), 2u);
  EXPECT_EQ(image.sections[1].size, 0x1000u);
  EXPECT_TRUE(image.InExecutable(0x10001000));
  // This address is inside the cut .tail section, but that section is data.
  EXPECT_FALSE(image.InExecutable(SampImageRig::kBase + SampImageRig::kSize - 4));
  EXPECT_FALSE(image.Load(SampImageRig::kBase + 0x1000, 0x1000));  // no MZ there
}

// --- the state block the DXUT cave asks for -------------------------------

class FixStateBlockTest : public ::testing::Test {
 protected:
  // The chain the fix follows: the manager's first word is the block pointer, another field points
  // to the device, and the device's first word points to its function table.
  static constexpr uint32_t kManager = 0x30000000;
  static constexpr uint32_t kDevice = 0x30001000;
  static constexpr uint32_t kTable = 0x30002000;
  static constexpr uint32_t kCreate = 0x7F000100;
  static constexpr uint32_t kBlock = 0x30003000;
  using CreateSig = uint32_t(uint32_t, uint32_t, uint32_t*);

  FixStateBlockTest() {
    rig.sim.Map(kManager, 0x100);
    rig.sim.Map(kTable, 0x200);
    rig.sim.Map(kDevice, 0x10);
    rig.sim.PokeValue<uint32_t>(kDevice, kTable);
    // Table entries are 32-bit addresses, hence four bytes per slot.
    rig.sim.PokeValue<uint32_t>(kTable + 4 * fixes::kDeviceCreateStateBlockSlot, kCreate);
    rig.sim.PokeValue<uint32_t>(kManager + fixes::kManagerDeviceOffset, kDevice);
    create_ = [this](uint32_t device, uint32_t type, uint32_t* out) -> uint32_t {
      calls.push_back({device, type});
      // A failed call leaves *out unwritten, so the fix has to go by the result code.
      if (deviceLost) return 0x88760868;  // D3DERR_DEVICELOST
      *out = kBlock;
      return 0;
    };
    // Binds the address of create_, which is why the callable is a member and not a local of this
    // constructor.
    platform::BindGameFake(kCreate, typeid(CreateSig), &create_);
  }
  // The destructor body runs before members are destroyed, so the binding is gone before create_
  // is.
  ~FixStateBlockTest() override { platform::UnbindGameFake(kCreate); }

  uint32_t StoredBlock() const { return rig.sim.PeekValue<uint32_t>(kManager); }

  struct Call {
    uint32_t device, type;
  };
  SampImageRig rig;
  LogCapture log;
  fixes::SampDxutFix fix;
  std::vector<Call> calls;
  bool deviceLost = false;

 private:
  std::function<CreateSig> create_;
};

TEST_F(FixStateBlockTest, APresentBlockIsReturnedUnchanged) {
  // Deliberately different from kBlock, so a newly created block could not pass for the one
  // already present.
  rig.sim.PokeValue<uint32_t>(kManager, 0x30004000);
  EXPECT_EQ(fix.FixStateBlock(kManager), 0x30004000u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(FixStateBlockTest, ANullBlockIsCreatedOnTheManagersDevice) {
  EXPECT_EQ(fix.FixStateBlock(kManager), kBlock);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, kDevice);
  EXPECT_EQ(calls[0].type, fixes::kStateBlockTypeAll);
  EXPECT_EQ(StoredBlock(), kBlock);
  EXPECT_EQ(log.Count("SampDxutFix: SA:MP melo v CDXUTDialogResourceManager NULL state block - vytvoren znovu (misses=1)"), 1u);
  // The next frame uses it.
  EXPECT_EQ(fix.FixStateBlock(kManager), kBlock);
  EXPECT_EQ(calls.size(), 1u);
}

// Three calls at 0, 499 and 500 ms. The first fails and stores the no-op block, the second is too
// early to try again, and the third creates a real one. All three count as misses, hence misses=3,
// although the device was asked only twice.
TEST_F(FixStateBlockTest, TheNoOpBlockIsRetriedAfterHalfASecond) {
  deviceLost = true;
  EXPECT_EQ(fix.FixStateBlock(kManager), gta::NullStateBlockAddress());
  EXPECT_EQ(StoredBlock(), gta::NullStateBlockAddress());
  EXPECT_EQ(calls.size(), 1u);
  rig.os.tick += fixes::kStateBlockRetryMs - 1;
  EXPECT_EQ(fix.FixStateBlock(kManager), gta::NullStateBlockAddress());
  EXPECT_EQ(calls.size(), 1u);
  rig.os.tick += 1;
  deviceLost = false;
  EXPECT_EQ(fix.FixStateBlock(kManager), kBlock);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(log.Count("CDXUTDialogResourceManager jen nahradni state block - vytvoren znovu (misses=3)"), 1u);
}

TEST_F(FixStateBlockTest, TheWarningRepeatsAtMostEveryFiveSeconds) {
  deviceLost = true;
  const char* warning = "SampDxutFix: CDXUTDialog::OnRender bez state blocku (CreateStateBlock hr=0x88760868";
  for (int i = 0; i < 10; ++i) {  // 10 tries 500 ms apart: 0 .. 4500 ms
    fix.FixStateBlock(kManager);
    rig.os.tick += fixes::kStateBlockRetryMs;
  }
  EXPECT_EQ(calls.size(), 10u);
  EXPECT_EQ(log.Count(warning), 1u);
  // Creation is tried each time; only the message is held back. This eleventh try is the first to
  // fall 5000 ms after the warning.
  fix.FixStateBlock(kManager);  // 5000 ms after the first warning
  EXPECT_EQ(log.Count(warning), 2u);
}

TEST_F(FixStateBlockTest, NoDeviceGivesTheNoOpBlock) {
  rig.sim.PokeValue<uint32_t>(kManager + fixes::kManagerDeviceOffset, 0u);
  EXPECT_EQ(fix.FixStateBlock(kManager), gta::NullStateBlockAddress());
  EXPECT_TRUE(calls.empty());
  // The creation function was not called, yet the warning carries a result code: 0x8876086C is
  // D3DERR_INVALIDCALL.
  EXPECT_EQ(log.Count("(CreateStateBlock hr=0x8876086C, device="), 1u);
}

TEST_F(FixStateBlockTest, AnUnreadableManagerGivesTheNoOpBlock) {
  // The fixture maps nothing at this address, so even reading the block pointer fails.
  EXPECT_EQ(fix.FixStateBlock(0x50000000), gta::NullStateBlockAddress());
  EXPECT_TRUE(calls.empty());
}

TEST(NullStateBlock, AnswersEveryOperationHarmlessly) {
  void* self = gta::NullStateBlockInstance();
  // Starts as a junk value, so the check below proves that the call wrote the pointer.
  void* out = reinterpret_cast<void*>(uintptr_t{0x1234});
  EXPECT_EQ(gta::NullStateBlockQueryInterface(self, &gta::kIidIUnknown, &out), gta::kComOk);
  EXPECT_EQ(out, self);
  out = nullptr;
  EXPECT_EQ(gta::NullStateBlockQueryInterface(self, &gta::kIidIDirect3DStateBlock9, &out), gta::kComOk);
  EXPECT_EQ(out, self);
  const gta::ComGuid other{0xB07C4FE5, 0x310D, 0x4BA8, {0xA2, 0x3C, 0x4F, 0x0F, 0x20, 0x6F, 0x21, 0x8C}};
  EXPECT_EQ(gta::NullStateBlockQueryInterface(self, &other, &out), gta::kComNoInterface);
  // A refused interface also clears the pointer, which still held self from the query before.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(gta::NullStateBlockQueryInterface(self, &gta::kIidIUnknown, nullptr), gta::kComPointer);
  EXPECT_EQ(gta::NullStateBlockAddRef(self), 1u);
  // The count stays at 1 however often it is released, so the shared object is never destroyed by
  // its users.
  EXPECT_EQ(gta::NullStateBlockRelease(self), 1u);
  EXPECT_EQ(gta::NullStateBlockRelease(self), 1u);
  // Starts non-null to show that the failing call clears it.
  void* device = self;
  EXPECT_EQ(gta::NullStateBlockGetDevice(self, &device), gta::kD3dErrInvalidCall);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(gta::NullStateBlockGetDevice(self, nullptr), gta::kD3dErrInvalidCall);
  // Slot order of IDirect3DStateBlock9; Capture and Apply are the shared stub.
  EXPECT_EQ(gta::NullStateBlockSlot(0), reinterpret_cast<uintptr_t>(&gta::NullStateBlockQueryInterface));
  EXPECT_EQ(gta::NullStateBlockSlot(3), reinterpret_cast<uintptr_t>(&gta::NullStateBlockGetDevice));
  EXPECT_EQ(gta::NullStateBlockSlot(4), uintptr_t{fixes::ReturnZeroStub()});
  EXPECT_EQ(gta::NullStateBlockSlot(5), uintptr_t{fixes::ReturnZeroStub()});
  // The object's first word is its table.
  EXPECT_EQ((*static_cast<uintptr_t* const*>(self))[0], gta::NullStateBlockSlot(0));
}

}  // namespace
}  // namespace qv::test
