/*
 * Checks the raw log line's exact bytes and when appending may create the file. A fake clock fixes
 * the timestamp; the append test uses real files in a temporary folder.
 */
#include "core/log/raw_log.h"

#include <gtest/gtest.h>

#include "support/fake_os.h"

namespace qv::core {
namespace {

using test::FakeOs;
using test::ReadWholeFile;
using test::TempFolder;

TEST(RawLogTest, FormatsWithAndWithoutTimestamp) {
  FakeOs os;
  platform::ScopedOsBinding binding(os);
  os.now = {1, 2, 3, 4};
  char buf[128];
  size_t n = FormatRawLine(buf, sizeof(buf), "text", true);
  EXPECT_EQ(std::string(buf, n), "[01:02:03.004] [RAW] text\r\n");
  n = FormatRawLine(buf, sizeof(buf), "ServerGate: 1.2.3.4:7777", false);
  EXPECT_EQ(std::string(buf, n), "[RAW] ServerGate: 1.2.3.4:7777\r\n");
  n = FormatRawLine(buf, sizeof(buf), "CRASH-PROBE: regs", true, "ERR");
  EXPECT_EQ(std::string(buf, n), "[01:02:03.004] [ERR] CRASH-PROBE: regs\r\n");
}

TEST(RawLogTest, OverlongTextIsCutButKeepsItsLineEnd) {
  // Six bytes of "[RAW] ", seven of text and two of line end make 15, so one byte of the 16 stays
  // unused.
  char buf[16];
  size_t n = FormatRawLine(buf, sizeof(buf), std::string(100, 'x'), false);
  EXPECT_EQ(std::string(buf, n), "[RAW] xxxxxxx\r\n");
}

TEST(RawLogTest, MissingLogGetsNoLineUnlessCreationIsAsked) {
  TempFolder dir;
  std::string path = dir.File("qv-plugin.log");
  AppendRawLine(path, "lost", false);
  EXPECT_FALSE(platform::RealFileSystem().Exists(path));
  AppendRawLine(path, "one", false, /*createIfMissing=*/true);
  // Creation is not asked here, yet the line lands because the previous call made the file.
  AppendRawLine(path, "two", false);
  AppendRawLine("", "no path", false, true);
  EXPECT_EQ(ReadWholeFile(path), "[RAW] one\r\n[RAW] two\r\n");
}

}  // namespace
}  // namespace qv::core
