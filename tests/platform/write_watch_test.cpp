// The page watch a fuzz oracle uses to check only what an input wrote.
#include "support/write_watch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/fault_guard.h"
#include "support/no_access_page.h"

namespace {

using qv::test::WriteWatch;

TEST(WriteWatch, NotesEachWrittenPageOnceAndReadsFreely) {
  WriteWatch watch(4 * 4096 + 1);
  ASSERT_TRUE(watch.Ok());
  auto* bytes = static_cast<uint8_t*>(watch.Block());
  const size_t page = watch.PageSize();
  watch.Arm();
  EXPECT_EQ(bytes[3 * page], 0) << "reads do not count";
  bytes[2 * page + 5] = 1;
  bytes[2 * page + 9] = 2;
  std::memset(bytes + page - 2, 7, 4);  // across the edge of pages 0 and 1
  ASSERT_EQ(watch.WrittenCount(), 3u);
  EXPECT_EQ(watch.WrittenPage(0), 2u);
  EXPECT_EQ(watch.WrittenPage(1) + watch.WrittenPage(2), 1u) << "pages 0 and 1, in either order";
  EXPECT_NE(watch.WrittenPage(1), watch.WrittenPage(2));
  EXPECT_EQ(bytes[2 * page + 9], 2);

  watch.Arm();
  EXPECT_EQ(watch.WrittenCount(), 0u);
  bytes[0] = 3;
  ASSERT_EQ(watch.WrittenCount(), 1u);
  EXPECT_EQ(watch.WrittenPage(0), 0u);
  watch.Disarm();
}

// The code under test writes its tables inside its own fault guard: such a
// write is the watch's, not a fault the guard should catch.
TEST(WriteWatch, AWriteInsideTheFaultGuardIsNotAFault) {
  WriteWatch watch(4096);
  ASSERT_TRUE(watch.Ok());
  auto* bytes = static_cast<volatile uint8_t*>(watch.Block());
  watch.Arm();
  EXPECT_TRUE(qv::platform::RunGuarded([&] { bytes[10] = 4; }));
  EXPECT_EQ(bytes[10], 4);
  EXPECT_EQ(watch.WrittenCount(), 1u);
  // A real fault still reaches the guard.
  qv::test::NoAccessPage closed;
  ASSERT_TRUE(closed.Ok());
  auto* nowhere = reinterpret_cast<volatile uint8_t*>(closed.Address());
  EXPECT_FALSE(qv::platform::RunGuarded([&] { nowhere[1] = 1; }));
  watch.Disarm();
}

}  // namespace
