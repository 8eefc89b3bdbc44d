#include "core/watchdog/hang_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_os.h"

namespace qv::core {
namespace {

TEST(HangLogPath, FormedFromLocalAppDataOrTheWorkingFolder) {
  EXPECT_EQ(HangLog::BuildPath("C:\\Users\\p\\AppData\\Local"),
            "C:\\Users\\p\\AppData\\Local\\qv-plugin\\qv-hang.log");
  EXPECT_EQ(HangLog::BuildPath(nullptr), ".\\qv-plugin\\qv-hang.log");
  EXPECT_EQ(HangLog::BuildPath(""), ".\\qv-plugin\\qv-hang.log");
  const std::string fits(HangLog::kMaxPath - 22, 'a');
  EXPECT_EQ(HangLog::BuildPath(fits.c_str()).size(), HangLog::kMaxPath);
  const std::string tooLong(HangLog::kMaxPath - 21, 'a');
  EXPECT_EQ(HangLog::BuildPath(tooLong.c_str()), "");
}

TEST(HangLogFile, AppendsEntriesWithCrLfAndSkipsOverlongOnes) {
  test::TempFolder dir;
  test::FakeOs os;
  os.environment["LOCALAPPDATA"] = dir.Path();
  platform::ScopedOsBinding bind(os);
  ASSERT_TRUE(platform::RealOs().CreateFolder(dir.File("qv-plugin")));

  HangLog log;
  log.Write("Watchdog: first");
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
  EXPECT_FALSE(platform::RealOs().FileExists(dir.File("qv-plugin/qv-hang.log")));
}

}  // namespace
}  // namespace qv::core
