// The layer's own log file, over FakeOs with the data folder in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "samp/sdk_log.h"
#include "support/fake_os.h"

namespace {

namespace fs = std::filesystem;
using qv::test::FakeOs;
using qv::test::ReadWholeFile;
using qv::test::TempFolder;
using qv::test::WriteWholeFile;

constexpr uint64_t kDayMs = 24ull * 60 * 60 * 1000;

// The temporary folder and the fake system are declared before the binding and the log, so they
// are built first and destroyed last. The log never outlives the system it writes through.
class SdkLogTest : public ::testing::Test {
 protected:
  SdkLogTest() : bind_(os_) {
    os_.environment["LOCALAPPDATA"] = dir_.Path();
    os_.hostFileName = "C:\\Games\\GTA San Andreas\\gta_sa.exe";
    os_.unixTimeMs = 1'800'000'000'000ull;
  }
  fs::path Folder() const { return fs::path(dir_.Path()) / "qv-plugin" / "kx_sdk"; }
  // The age is counted back from the fake clock, not from the real time, because that is the clock
  // the fixture gives the log.
  void PutFile(const std::string& name, uint64_t ageMs) {
    const fs::path p = Folder() / name;
    WriteWholeFile(p.string(), "old");
    const auto when = std::chrono::sys_time<std::chrono::milliseconds>(
        std::chrono::milliseconds(os_.unixTimeMs.load() - ageMs));
    // The time is set after the file is written, since writing would stamp it with the present
    // moment.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
  }

  TempFolder dir_;
  FakeOs os_;
  qv::platform::ScopedOsBinding bind_;
  kx::sdk::SdkLog log_;
};

// While switched off, the log creates no folder and does not even choose a path. Both happen with
// the first line written after it is switched on.
TEST_F(SdkLogTest, SwitchedOffBeforeTheFirstLineWritesNothing) {
  log_.SetEnabled(false);
  log_.Write("[kx::sdk] nothing");
  EXPECT_FALSE(fs::exists(fs::path(dir_.Path()) / "qv-plugin"));
  EXPECT_EQ(log_.Path(), "");
  log_.SetEnabled(true);
  log_.Write("[kx::sdk] now");
  // The name is made of the host's stem, the process id and the clock in milliseconds.
  const std::string expected = "\\kx_sdk\\gta_sa_5120_1800000000000.log";
  // If the path were shorter than the expected ending, the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(log_.Path().size(), expected.size());
  EXPECT_EQ(log_.Path().substr(log_.Path().size() - expected.size()), expected);
  EXPECT_TRUE(fs::exists(Folder() / "gta_sa_5120_1800000000000.log"));
}

// A file goes only if it ends in .log, lies directly in the folder and is past the limit: three
// days and one second is deleted, two days is kept. The directory named sub.log must survive with
// its contents.
TEST_F(SdkLogTest, FirstLineDeletesLogFilesOlderThanThreeDays) {
  fs::create_directories(Folder() / "sub.log");
  PutFile("stale.log", 3 * kDayMs + 1000);
  PutFile("recent.log", 2 * kDayMs);
  PutFile("stale.txt", 10 * kDayMs);
  PutFile("sub.log/inner.log", 10 * kDayMs);
  log_.Write("first");
  EXPECT_FALSE(fs::exists(Folder() / "stale.log"));
  EXPECT_TRUE(fs::exists(Folder() / "recent.log"));
  EXPECT_TRUE(fs::exists(Folder() / "stale.txt"));
  EXPECT_TRUE(fs::exists(Folder() / "sub.log" / "inner.log"));
  // Only the first line cleans up.
  PutFile("later.log", 5 * kDayMs);
  // At five days old later.log is past the limit, so its survival shows that the second line did
  // no cleaning.
  log_.Write("second");
  EXPECT_TRUE(fs::exists(Folder() / "later.log"));
}

TEST_F(SdkLogTest, EachSessionOpensWithAHeader) {
  log_.Write("[kx::sdk] one");
  log_.Write("[kx::sdk] two");
  // The order is hour, minute, second, then year, month and day after the 0, as the second header
  // shows.
  os_.now = {23, 59, 1, 0, 2026, 12, 31};
  log_.MarkNewSession();
  log_.Write("[kx::sdk] three");
  // The file is read while the log is still alive, so each line must have reached it by the time
  // Write returns.
  EXPECT_EQ(ReadWholeFile(qv::platform::NativePath(log_.Path())),
            "=== SESSION START (gta_sa, pid 5120): 2026-03-09 14:03:07 ===\n"
            "[kx::sdk] one\n"
            "[kx::sdk] two\n"
            "=== SESSION START (gta_sa, pid 5120): 2026-12-31 23:59:01 ===\n"
            "[kx::sdk] three\n");
}

// LOCALAPPDATA names an ordinary file here, so no folder can be made beneath it. Both lines are
// lost without an error and the file keeps its single byte.
TEST_F(SdkLogTest, FolderThatCannotBeCreatedDropsLinesQuietly) {
  const std::string blocker = dir_.File("not-a-folder");
  WriteWholeFile(blocker, "x");
  os_.environment["LOCALAPPDATA"] = blocker;
  log_.Write("[kx::sdk] lost");
  log_.MarkNewSession();
  log_.Write("[kx::sdk] lost too");
  EXPECT_FALSE(fs::exists(qv::platform::NativePath(log_.Path())));
  EXPECT_EQ(ReadWholeFile(blocker), "x");
}

// The local data folder is preferred, then the temporary folder, then the current one. The
// trailing backslash of the temporary path must not be doubled.
TEST(SdkLogFolder, UnderTheDataFolder) {
  struct Case {
    const char* localAppData;
    const char* temp;
    const char* folder;
  } cases[] = {
      {"C:\\Users\\p\\AppData\\Local", "C:\\Temp\\", "C:\\Users\\p\\AppData\\Local\\qv-plugin\\kx_sdk"},
      {"", "C:\\Temp\\", "C:\\Temp\\qv-plugin\\kx_sdk"},
      {"", "", ".\\qv-plugin\\kx_sdk"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    // An empty entry leaves the variable unset, so those rows test a missing variable, not an
    // empty one.
    if (*c.localAppData) os.environment["LOCALAPPDATA"] = c.localAppData;
    os.tempPath = c.temp;
    qv::platform::ScopedOsBinding bind(os);
    EXPECT_EQ(kx::sdk::SdkLogFolder(), c.folder);
  }
}

// Either kind of slash ends the folder part, then the last dot is cut: "game.tar.exe" gives
// "game.tar", and the dot in "dir.d" does not count. An empty stem falls back to "kx_runtime".
TEST(SdkLogStem, HostExecutableNameWithoutFolderAndExtension) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      {"C:\\Games\\GTA San Andreas\\gta_sa.exe", "gta_sa"},
      {"/usr/lib/wine/game.tar.exe", "game.tar"},
      {"C:\\dir.d\\noext", "noext"},
      {"gta_sa.exe", "gta_sa"},
      {"C:\\Games\\.exe", "kx_runtime"},
      {"", "kx_runtime"},
  };
  for (const Case& c : cases) EXPECT_EQ(kx::sdk::HostStem(c.path), c.stem) << c.path;
}

}  // namespace
