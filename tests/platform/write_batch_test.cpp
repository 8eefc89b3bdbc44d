// A stage's writes made together at its end: one access for all of them, and
// when one of them cannot be made, the others still are.
#include "platform/write_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/block_prefetch.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

constexpr uint32_t kBase = 0x02000000;

class WriteBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.AddRange(kBase, 0x1000);
    mem_.ResetCounts();
  }
  FlatMemory mem_;
  ScopedMemBinding binding_{mem_};
  platform::WriteBatch batch_;
};

TEST_F(WriteBatchTest, AllWritesInOneAccessThenEmpty) {
  batch_.Put<uint32_t>(kBase + 0x10, 7);
  batch_.Put<float>(kBase + 0x800, 2.5f);
  batch_.Put<uint16_t>(kBase + 0x10, 9);  // a later write to the same bytes wins
  EXPECT_EQ(mem_.Accesses(), 0u) << "nothing is written before the flush";
  EXPECT_EQ(batch_.Flush(), 3u);
  EXPECT_EQ(mem_.Accesses(), 1u);
  EXPECT_EQ(mem_.ReadOr<uint32_t>(kBase + 0x10, 0), 9u);
  EXPECT_EQ(mem_.ReadOr<float>(kBase + 0x800, 0.f), 2.5f);
  EXPECT_TRUE(batch_.empty());
  EXPECT_EQ(batch_.Flush(), 0u);
}

TEST_F(WriteBatchTest, AnUnwritablePieceCostsOnlyItself) {
  batch_.Put<uint32_t>(kBase + 0x10, 1);
  batch_.Put<uint32_t>(0x09000000, 2);  // nothing mapped there
  batch_.Put<uint32_t>(kBase + 0x20, 3);
  EXPECT_EQ(batch_.Flush(), 2u);
  EXPECT_EQ(mem_.ReadOr<uint32_t>(kBase + 0x10, 0), 1u);
  EXPECT_EQ(mem_.ReadOr<uint32_t>(kBase + 0x20, 0), 3u);
}

TEST_F(WriteBatchTest, WritesThroughAPrefetchDropTheBlocksTheyTouch) {
  platform::BlockPrefetch prefetch;
  ASSERT_TRUE(prefetch.Install());
  const platform::BlockPrefetch::Block blocks[] = {{kBase, 0x40}, {kBase + 0x100, 0x40}, {kBase + 0x200, 0x40}};
  ASSERT_EQ(prefetch.Fetch(blocks, 3), 3u);
  batch_.Put<uint32_t>(kBase + 0x10, 5);
  batch_.Put<uint32_t>(kBase + 0x210, 6);  // every piece's block, not only the first's
  batch_.Flush();
  EXPECT_FALSE(prefetch.Holds(kBase, 0x40)) << "its bytes are stale now";
  EXPECT_TRUE(prefetch.Holds(kBase + 0x100, 0x40));
  EXPECT_FALSE(prefetch.Holds(kBase + 0x200, 0x40));
  EXPECT_EQ(platform::Mem().ReadOr<uint32_t>(kBase + 0x10, 0), 5u);
  EXPECT_EQ(platform::Mem().ReadOr<uint32_t>(kBase + 0x210, 0), 6u);
  prefetch.Uninstall();
}

// A piece larger than the room the batch keeps, first and later.
TEST_F(WriteBatchTest, APieceLargerThanTheRoomKeptIsWrittenWhole) {
  std::vector<uint8_t> big(0x300), bigger(0x700);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < bigger.size(); ++i) bigger[i] = static_cast<uint8_t>(i * 5 + 3);
  batch_.Add(kBase, big.data(), static_cast<uint32_t>(big.size()));
  batch_.Put<uint32_t>(kBase + 0x300, 0x11223344);
  batch_.Add(kBase + 0x400, bigger.data(), static_cast<uint32_t>(bigger.size()));
  EXPECT_EQ(batch_.Flush(), 3u);
  std::vector<uint8_t> got(0xB00);
  ASSERT_TRUE(mem_.Read(kBase, got.data(), got.size()));
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
  EXPECT_EQ(mem_.ReadOr<uint32_t>(kBase + 0x300, 0), 0x11223344u);
  EXPECT_TRUE(std::equal(bigger.begin(), bigger.end(), got.begin() + 0x400));
}

// Pieces laid end to end whose sizes cross the batch's room in every way: a
// piece the doubled room cannot hold, a piece that fills it exactly and one
// byte more, then a second round in the room kept from the first. Every byte
// must reach the game, also after the room has moved since it was gathered.
TEST_F(WriteBatchTest, PiecesAcrossEveryGrowthLandByteForByte) {
  constexpr uint32_t kWide = 0x03000000, kWideSize = 0x2000;
  mem_.AddRange(kWide, kWideSize);
  const std::vector<std::vector<uint32_t>> rounds = {{250, 300, 1, 5, 544, 1, 3000}, {4000, 400, 1, 200}};
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    std::vector<uint8_t> want;
    for (size_t k = 0; k < rounds[r].size(); ++k) {
      std::vector<uint8_t> piece(rounds[r][k]);
      // Never 0, so a byte the room lost (zeroed when it grew) shows.
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>((r * 97 + k * 31 + i * 7) % 255 + 1);
      batch_.Add(kWide + static_cast<uint32_t>(want.size()), piece.data(), static_cast<uint32_t>(piece.size()));
      want.insert(want.end(), piece.begin(), piece.end());
    }
    ASSERT_LE(want.size(), kWideSize);
    EXPECT_EQ(batch_.Flush(), rounds[r].size());
    std::vector<uint8_t> got(want.size());
    ASSERT_TRUE(mem_.Read(kWide, got.data(), got.size()));
    const auto bad = std::mismatch(want.begin(), want.end(), got.begin());
    EXPECT_TRUE(bad.first == want.end()) << "first wrong byte at +" << (bad.first - want.begin());
  }
}

}  // namespace
}  // namespace qv::test
