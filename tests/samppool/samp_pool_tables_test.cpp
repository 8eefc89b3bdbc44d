// The production table against this test's own copy of the builds' layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "samp/pools/samp_pool_tables.h"
#include "support/sim_samp_pools.h"

namespace qv::test {
namespace {

using namespace qv::network;

// The expected values come from the simulator's layouts and not from the production header, so a
// wrong offset in one of the two shows up as a mismatch.
TEST(SampPoolTables, EveryRowMatchesTheIndependentLayout) {
  // The loop below walks only the test's own layouts, so a production row without a counterpart
  // would pass unnoticed if the sizes were not compared first.
  ASSERT_EQ(std::size(kSampOffsetRows), SimPoolLayouts().size());
  for (const SimPoolLayout& want : SimPoolLayouts()) {
    SCOPED_TRACE(SampPoolVersionName(want.version));
    const SampOffsets* row = FindSampOffsetsRow(want.version);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->sampInfo, want.sampInfo);
    EXPECT_EQ(row->pools, want.pools);
    EXPECT_EQ(row->actorPoolSlot, want.actorSlot);
    EXPECT_EQ(row->vehiclePoolSlot, want.vehicleSlot);
    EXPECT_EQ(row->playerPoolSlot, want.playerSlot);
    EXPECT_EQ(row->remotePlayerArray, want.remoteArray);
    EXPECT_EQ(row->playerListedArray, want.listedArray);
    // The player limit is the same for every layout here, 0x3EC or 1004, so it stands as a
    // literal.
    EXPECT_EQ(row->maxPlayers, 0x3ECu);
    EXPECT_EQ(row->remoteToPlayerPed, want.remoteToPlayerPed);
    EXPECT_EQ(row->playerPedToWrapper, want.playerPedToWrapper);
    EXPECT_EQ(row->wrapperToPed, want.wrapperToPed);
    EXPECT_EQ(row->localPlayerName, want.localName);
    EXPECT_EQ(row->localPlayerId, want.localId);
    EXPECT_EQ(row->unverified, 0);
    // Comparing whole vectors makes a wrong length fail as well as a wrong byte.
    EXPECT_EQ(std::vector<uint8_t>(row->signature, row->signature + row->signatureLength), want.signature);
    int headerRows = 0;
    for (const HeaderWordRow& h : kPoolHeaderWords) {
      if (h.version != want.version) continue;
      ++headerRows;
      EXPECT_EQ(h.offset, want.headerOffset);
      EXPECT_EQ(h.word, want.headerWord);
    }
    // A layout with header offset 0 must have no header row, and any other exactly one. Without
    // the count, a missing row would skip the checks in the loop and still pass.
    EXPECT_EQ(headerRows, want.headerOffset != 0 ? 1 : 0);
  }
}

TEST(SampPoolTables, AShorterSignatureThatPrefixesALongerOneIsTriedAfterIt) {
  for (size_t i = 0; i < std::size(kSampOffsetRows); ++i) {
    for (size_t j = i + 1; j < std::size(kSampOffsetRows); ++j) {
      const SampOffsets& early = kSampOffsetRows[i];
      const SampOffsets& late = kSampOffsetRows[j];
      // Skipping later signatures that are not longer keeps memcmp inside both arrays. A 4-byte
      // signature ahead of a 6-byte one fails the test if the first 4 bytes agree.
      if (early.signatureLength == 0 || late.signatureLength <= early.signatureLength) continue;
      EXPECT_NE(std::memcmp(early.signature, late.signature, early.signatureLength), 0)
          << SampPoolVersionName(early.version) << " shadows " << SampPoolVersionName(late.version);
    }
  }
}

TEST(SampPoolTables, NamesAndFallbackSpellings) {
  EXPECT_STREQ(SampPoolVersionName(kPoolR3_1), "0.3.7-R3-1");
  EXPECT_STREQ(SampPoolVersionName(kPoolDL), "0.3.DL-R1");
  EXPECT_STREQ(SampPoolVersionName(0), "unknown");
  EXPECT_STREQ(SampPoolVersionName(9), "unknown");
  // Short and full spellings parse in either case, and the words for "off" give kPoolUnknown.
  // Other text falls back to kPoolR5, so "R6" gives the same result as "xyz".
  const std::pair<const char*, uint8_t> cases[] = {
      {"r4", kPoolR4},      {"R4-2", kPoolR4_2}, {"0.3.7-r3-1", kPoolR3_1}, {"dl", kPoolDL}, {"0.3.dl-r1", kPoolDL},
      {"OFF", kPoolUnknown}, {"", kPoolUnknown}, {"None", kPoolUnknown},   {"0", kPoolUnknown}, {"no", kPoolUnknown},
      {"xyz", kPoolR5},     {"R6", kPoolR5},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseSampFallbackVersion(text), want) << text;
}

}  // namespace
}  // namespace qv::test
