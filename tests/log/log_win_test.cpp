// The logger against the real Windows calls: path resolution, the RAW append
// through a handle of its own, and the fallback to the temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/log/log.h"
#include "core/log/raw_log.h"
#include "support/fake_os.h"

namespace qv::core {
namespace {

using test::ReadWholeFile;
using test::TempFolder;

const std::string kBanner = "\n--- RE Vozadu session started ---\n";

std::string LineAfterBanner(const std::string& text, size_t skip) { return text.substr(skip); }

TEST(LogWinTest, RawLineAppendedByAnotherHandleSurvivesTheNextLine) {
  TempFolder dir;
  std::string path = dir.File("qv-plugin.log");
  test::WriteWholeFile(path, std::string(4096, '~'));  // a long old file to truncate
  Log log;
  log.Open(path);
  ASSERT_TRUE(log.IsOpen());
  EXPECT_FALSE(log.Path().empty());
  EXPECT_EQ(log.Path().rfind("\\\\?\\", 0), std::string::npos);
  log.Write(kLogInf, "before");
  AppendRawLine(log.Path(), "detach", false);
  log.Write(kLogInf, "after");
  std::string text = ReadWholeFile(path);
  ASSERT_EQ(text.compare(0, kBanner.size(), kBanner), 0) << text.substr(0, 80);
  std::string rest = LineAfterBanner(text, kBanner.size());
  // A path that Windows reports differently adds the redirect note first.
  size_t before = rest.find("[INF] before\n");
  size_t raw = rest.find("[RAW] detach\r\n");
  size_t after = rest.find("[INF] after\n");
  ASSERT_NE(before, std::string::npos);
  ASSERT_NE(raw, std::string::npos);
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(before, raw);
  EXPECT_LT(raw, after);
  EXPECT_EQ(text.find('~'), std::string::npos) << "old content survived the truncating open";
}

TEST(LogWinTest, UnwritableFolderFallsBackToTheTemporaryFolderWithItsNote) {
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof(temp), temp);
  ASSERT_GT(n, 0u);
  std::string fallback = std::string(temp, n) + "qv-plugin.log";
  DeleteFileA(fallback.c_str());

  Log log;
  log.Open("Z:\\no-such-folder-qv\\deeper\\qv-plugin.log");
  ASSERT_TRUE(log.IsOpen());
  EXPECT_EQ(log.Path(), Log::ResolveFinalPath(fallback));
  log.Write(kLogWrn, "here");
  std::string text = ReadWholeFile(fallback);
  EXPECT_EQ(text.rfind(kBanner +
                           "(could not open the log next to the plugin - likely running from a "
                           "non-writable install location like Program Files; falling back to "
                           "this path instead)\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("[WRN] here\n"), std::string::npos);
}

// The module's lines use C99 size prefixes (%zu); msvcrt's own printf would
// skip them and shift every later argument.
TEST(LogWinTest, LogFTakesTheC99SizePrefix) {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof(temp), temp);
  ASSERT_GT(n, 0u);
  const std::string path = std::string(temp, n) + "qv-logf-test.log";
  Log::Instance().Open(path);  // the process-wide log LogF writes to; it stays open
  ASSERT_TRUE(Log::Instance().IsOpen());
  LogF(kLogInf, "count %zu name %s id %d", static_cast<size_t>(12), "clone", -3);
  const std::string text = ReadWholeFile(Log::Instance().Path());
  EXPECT_NE(text.find("[INF] count 12 name clone id -3\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::core
