// Which build a samp.dll is taken for, and what happens to one that is not known.
#include <gtest/gtest.h>

#include "samp_pool_fixture.h"

namespace qv::test {
namespace {

using namespace qv::network;

// Checks how SampPool::Init recognises a samp.dll by a byte signature or a header word, and what
// it does with one that matches neither. DetectWith builds an image that carries only chosen
// marks, runs Init on a new SampPool and unmaps the image again; the tests use it to try each mark
// alone and signatures that share a beginning. The remaining tests build their own image to check
// the log, the fallback setting and the proof that assumed offsets need before lookups use them.
class SampPoolDetect : public SampPoolFixture, public ::testing::Test {
 protected:
  // samp.dll with only the given marks; returns the detected version.
  uint8_t DetectWith(const std::vector<uint8_t>& signature, uint32_t headerOffset, uint32_t headerWord) {
    // The R5 offsets are only a carrier; both of its marks are replaced, so nothing but the
    // arguments can identify the build.
    SimPoolLayout blank = SimPoolLayoutOf(kPoolR5);
    blank.signature = signature;
    blank.headerOffset = headerOffset;
    blank.headerWord = headerWord;
    SimSampPools sim(mem_, blank, false);
    SampPool pool(ScriptedPoolDeps());
    pool.Init(SimSampPools::kSampBase, SimSampPools::kSampSize);
    // After a fallback, version() holds the assumed build. Without this test, an unrecognised
    // image would be reported as R5, the fixture's default fallback.
    const uint8_t v = pool.unverified() ? kPoolUnknown : pool.version();
    // The image sits at a fixed base in memory shared by the whole test, so it has to go before
    // the next call maps another one there.
    mem_.Unmap(SimSampPools::kSampBase, SimSampPools::kSampSize);
    return v;
  }
};

TEST_F(SampPoolDetect, EachBuildIsToldByItsOwnMarkAlone) {
  for (const SimPoolLayout& l : SimPoolLayouts()) {
    SCOPED_TRACE(SampPoolVersionName(l.version));
    if (!l.signature.empty()) {
      EXPECT_EQ(DetectWith(l.signature, 0, 0), l.version);
    }
    // A header offset of 0 means that the build has no header mark.
    if (l.headerOffset != 0) {
      EXPECT_EQ(DetectWith({}, l.headerOffset, l.headerWord), l.version);
    }
  }
}

TEST_F(SampPoolDetect, SignaturePrefixesAreTakenForTheRightBuild) {
  const std::vector<uint8_t>& r42 = SimPoolLayoutOf(kPoolR4_2).signature;
  std::vector<uint8_t> r5Then = SimPoolLayoutOf(kPoolR5).signature;
  // Bytes that do not continue into the R4-2 signature, so the shorter R5 match has to be
  // accepted.
  r5Then.insert(r5Then.end(), {0x90, 0x90, 0x90});
  EXPECT_EQ(DetectWith(r42, 0, 0), kPoolR4_2);     // not R5, whose bytes it starts with
  EXPECT_EQ(DetectWith(r5Then, 0, 0), kPoolR5);
  EXPECT_EQ(DetectWith({}, 0x120, 0x5DD606CD), kPoolR4);  // no signature matches, header word tells
  EXPECT_EQ(DetectWith({}, 0x120, 0x12345678), kPoolUnknown);
}

TEST_F(SampPoolDetect, AKnownBuildLogsItsOffsetsAndVersionStrings) {
  SimSampPools sim(mem_, SimPoolLayoutOf(kPoolR3), false);
  static const char kStrings[] = "0.3.7-R3\0junk 0.3.7-R3\0 0.3. \0 0.3.DL-R1";
  // sizeof copies past the embedded zero bytes; a string length would stop after the first
  // version.
  mem_.Poke(SimSampPools::kSampBase + 0x1000, kStrings, sizeof(kStrings));
  SampPool pool(ScriptedPoolDeps());
  EXPECT_TRUE(pool.Init(SimSampPools::kSampBase, SimSampPools::kSampSize));
  EXPECT_EQ(log_.Count("[INF]SampPool: detected 0.3.7-R3 (SampInfo=0x26E8DC pPools=0x3DE)"), 1u);
  // The repeated version is listed once, the text before a version is cut off, and the bare "0.3."
  // is dropped.
  EXPECT_EQ(log_.Count("[INF]SampPool: samp.dll version string(s): '0.3.7-R3' '0.3.DL-R1'"), 1u);
}

TEST_F(SampPoolDetect, AnUnknownBuildFollowsTheFallbackSetting) {
  struct Case {
    const char* setting;
    bool ok;
    uint8_t assumed;
  };
  for (const Case c : {Case{"r4", true, kPoolR4}, Case{"OFF", false, 0}, Case{"", false, 0}, Case{"xyz", true, kPoolR5}}) {
    SCOPED_TRACE(c.setting);
    settings_.fallback = c.setting;
    SimPoolLayout unknown = SimPoolLayoutOf(kPoolR5);
    unknown.signature = {0xAA, 0xBB};
    unknown.headerOffset = 0;
    SimSampPools sim(mem_, unknown, false);
    SampPool pool(ScriptedPoolDeps());
    EXPECT_EQ(pool.Init(SimSampPools::kSampBase, SimSampPools::kSampSize), c.ok);
    EXPECT_EQ(pool.version(), c.assumed);
    // No case is recognised by its marks, so whenever Init succeeds it does so on assumed offsets.
    EXPECT_EQ(pool.unverified(), c.ok);
    mem_.Unmap(SimSampPools::kSampBase, SimSampPools::kSampSize);
  }
  // The log runs on across the loop: each of the four cases prints the signature bytes, and two of
  // them refuse the build.
  EXPECT_EQ(log_.Count("[WRN]SampPool: UNKNOWN build - sig@0xBABE: AA BB 00 00 "), 4u);
  EXPECT_EQ(log_.Count("[WRN]SampPool: unknown samp.dll build - ASSUMING 0.3.7-R4 offsets (samp_fallback_version)."), 1u);
  EXPECT_EQ(log_.Count("[WRN]SampPool: unknown samp.dll version and samp_fallback_version=off"), 2u);
}

// Assumed offsets are used only once the pools block holds enough live pointers.
TEST_F(SampPoolDetect, AssumedOffsetsNeedThreeLivePoolPointers) {
  settings_.fallback = "R4";
  // A real R4 layout with both marks removed, so the R4 fallback is right but cannot be known to
  // be right.
  SimPoolLayout unknownR4 = SimPoolLayoutOf(kPoolR4);
  unknownR4.signature.clear();
  unknownR4.headerOffset = 0;
  SimSampPools sim(mem_, unknownR4);
  const uint32_t ped = sim.AddPed();
  sim.SetActor(5, ped);
  const uint32_t car = sim.AddVehicle(411);
  sim.SetVehicle(1, car);
  SampPool pool(ScriptedPoolDeps());
  ASSERT_TRUE(pool.Init(SimSampPools::kSampBase, SimSampPools::kSampSize));
  ASSERT_TRUE(pool.unverified());

  mem_.PokeValue<uint32_t>(sim.PoolsBlock() + 0x8, 0);  // only actor and vehicle pools left: 2 pointers
  EXPECT_EQ(pool.GetActorPed(5, true), 0u);
  EXPECT_EQ(pool.GetVehiclePtr(1), 0u);
  EXPECT_TRUE(pool.IsVehicleModelInUse(999));
  // Nothing is logged about the actor or about trusting the offsets while the proof is short.
  EXPECT_EQ(log_.Count("SampPool: actor=") + log_.Count("look right"), 0u);

  // The third pointer is back, and the same SampPool starts answering without another Init: a
  // failed check is not final.
  mem_.PokeValue(sim.PoolsBlock() + 0x8, sim.PlayerPool());
  EXPECT_EQ(pool.GetActorPed(5, false), ped);
  EXPECT_EQ(pool.GetVehiclePtr(1), car);
  EXPECT_FALSE(pool.IsVehicleModelInUse(999));
  EXPECT_EQ(log_.Count("[INF]SampPool: assumed 0.3.7-R4 offsets look right"), 1u);
}

}  // namespace
}  // namespace qv::test
