// The fault table and the once-per-pair log gate.
#include "game/fault_report.h"
#include "game/pair_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace {

using namespace qv::gta;

// The table has 16 slots. Here 200 reports of one name fill slot 0 and log seven lines: numbers 1
// to 5, 100 and 200.
TEST(GtaFault, LogsOneToFiveThenEveryHundredthAndAnyExtraNameSharesTheLastSlot) {
  qv::test::LogCapture log;
  GtaFaultTable table;
  static const char kName[] = "FindGroundZ";
  for (int i = 0; i < 200; ++i) table.Report(kName);
  const auto lines = log.Messages();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "[WRN]GTA: SEH fault in FindGroundZ (#1) - the call was skipped");
  EXPECT_EQ(lines[4], "[WRN]GTA: SEH fault in FindGroundZ (#5) - the call was skipped");
  EXPECT_EQ(lines[5], "[WRN]GTA: SEH fault in FindGroundZ (#100) - the call was skipped");
  EXPECT_EQ(lines[6], "[WRN]GTA: SEH fault in FindGroundZ (#200) - the call was skipped");

  // Names are told apart by identity: a copy of the text is another name.
  static const char kSame[] = "FindGroundZ";
  EXPECT_EQ(table.Report(kSame), 1u);
  static char names[16][8];
  for (int i = 0; i < 14; ++i) table.Report(names[i]);  // slots 2..15 now taken
  // names[13] is the sixteenth name and owns slot 15 with a count of 1. The next two names find no
  // free slot and raise that same counter to 2 and 3, while slot 0 keeps its 200.
  EXPECT_EQ(table.CountOf(names[13]), 1u);
  EXPECT_EQ(table.Report(names[14]), 2u) << "a 17th name counts on slot 15";
  EXPECT_EQ(table.Report(names[15]), 3u);
  EXPECT_EQ(table.CountOf(kName), 200u);
}

TEST(PairLog, NewPairsPassRepeatsOnlyOnEveryFiveHundredthCall) {
  PairLogTable table;
  EXPECT_TRUE(LogOncePerPair(1, 2, table));
  EXPECT_FALSE(LogOncePerPair(1, 2, table));
  EXPECT_TRUE(LogOncePerPair(1, 3, table));
  EXPECT_TRUE(LogOncePerPair(2, 2, table));
  int passed = 0;
  // Four calls were made above, so starting at 5 keeps the loop variable equal to table.calls. The
  // periodic pass depends on the total number of calls, not on repeats of one pair.
  for (uint32_t call = 5; call <= 1000; ++call) passed += LogOncePerPair(1, 2, table) ? 1 : 0;
  EXPECT_EQ(passed, 2) << "calls 500 and 1000";
  EXPECT_EQ(table.calls, 1000u);

  PairLogTable full;
  // Fills all 64 places; call 65 then finds no room and is not a five-hundredth call either.
  for (uint32_t i = 1; i <= 64; ++i) ASSERT_TRUE(LogOncePerPair(i, i, full));
  EXPECT_FALSE(LogOncePerPair(100, 100, full)) << "no room: an unseen pair is treated as a repeat";
}

}  // namespace
