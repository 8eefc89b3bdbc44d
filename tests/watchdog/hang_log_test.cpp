/*
 * Checks where the hang log is placed and what reaches the disk. The path tests use only a fake
 * environment, while the file tests point LOCALAPPDATA at a temporary folder and read the real
 * file back.
 */
#include "core/watchdog/hang_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_os.h"

namespace qv::core {
namespace {

TEST(HangLogPath, TheDataFolderRuleUnlessTooLong) {
  // The fixed tail \qv-plugin\qv-hang.log is 22 characters long. A base of kMaxPath - 22 therefore
  // gives exactly kMaxPath and is accepted; one character more gives an empty path.
  const struct {
    std::string local;
    std::string expected;
  } cases[] = {
      {"C:\\Users\\p\\AppData\\Local", "C:\\Users\\p\\AppData\\Local\\qv-plugin\\qv-hang.log"},
      {"", ".\\qv-plugin\\qv-hang.log"},
      {std::string(HangLog::kMaxPath - 22, 'a'), std::string(HangLog::kMaxPath - 22, 'a') + "\\qv-plugin\\qv-hang.log"},
      {std::string(HangLog::kMaxPath - 21, 'a'), ""},
  };
  for (const auto& c : cases) {
    test::FakeOs os;
    if (!c.local.empty()) os.environment["LOCALAPPDATA"] = c.local;
    platform::ScopedOsBinding bind(os);
    HangLog log;
    EXPECT_EQ(log.Path(), c.expected) << c.local.substr(0, 20);
  }
}

TEST(HangLogFile, AppendsEntriesWithCrLfAndSkipsOverlongOnes) {
  test::TempFolder dir;
  test::FakeOs os;
  os.environment["LOCALAPPDATA"] = dir.Path();
  platform::ScopedOsBinding bind(os);
  // Write does not create the folder itself, so it has to exist first.
  ASSERT_TRUE(platform::RealFileSystem().CreateFolder(dir.File("qv-plugin")));

  HangLog log;
  log.Write("Watchdog: first");
  // An entry one character over the limit is dropped whole, not shortened; the next one, exactly
  // at the limit, is written.
  log.Write(std::string(HangLog::kMaxEntry + 1, 'x').c_str());
  log.Write(std::string(HangLog::kMaxEntry, 'y').c_str());
  EXPECT_EQ(test::ReadWholeFile(dir.File("qv-plugin/qv-hang.log")),
            "Watchdog: first\r\n" + std::string(HangLog::kMaxEntry, 'y') + "\r\n");
}

TEST(HangLogFile, MissingFolderLosesTheEntryQuietly) {
  test::TempFolder dir;
  test::FakeOs os;
  os.environment["LOCALAPPDATA"] = dir.Path();
  platform::ScopedOsBinding bind(os);
  HangLog log;
  log.Write("Watchdog: lost");
  EXPECT_FALSE(platform::RealFileSystem().Exists(dir.File("qv-plugin/qv-hang.log")));
}

}  // namespace
}  // namespace qv::core
