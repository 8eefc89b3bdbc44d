/*
 * Runs the log on a fake clock, process id and file system, then reads the written file back and
 * compares its exact bytes. Most tests use the fixture's own Log, opened on a path in a temporary
 * folder; the last goes through the process-wide one. Opening starts a new file with the banner,
 * and a line written before that is lost. The other paths through opening are a redirected file, a
 * fallback to the temporary folder and a log that stays closed.
 */
#include "core/log/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log/raw_log.h"
#include "support/fake_os.h"

namespace qv::core {
namespace {

using test::FakeOs;
using test::ReadWholeFile;
using test::TempFolder;
using test::WriteWholeFile;

// Each opened file starts with this text, so the expected contents begin with it and the thread
// test skips its length.
const std::string kBanner = "\n--- RE Vozadu session started ---\n";

// The order of the members matters. The fake must be bound before the log is used, and since
// members are destroyed in reverse, the log goes first, while its folder and the binding still
// exist.
class LogTest : public ::testing::Test {
 protected:
  FakeOs os;
  platform::ScopedOsBinding binding{os};
  TempFolder dir;
  std::string path = dir.File("qv-plugin.log");
  Log log;
};

// The clock and process id are read anew for each line, so changing them between two writes shows
// in the second. Numbers are padded to two digits, and 999 ms does not round the second up.
TEST_F(LogTest, LineFormatCarriesClockPidAndLevel) {
  log.Open(path);
  log.Write(kLogInf, "RE Vozadu ready");
  os.now = {9, 0, 59, 999};
  os.pid = 7;
  log.Write(kLogErr, std::string_view("Boom: x"));
  EXPECT_EQ(ReadWholeFile(path),
            kBanner + "[14:03:07] (5120) [INF] RE Vozadu ready\n[09:00:59] (7) [ERR] Boom: x\n");
  EXPECT_TRUE(log.IsOpen());
  EXPECT_EQ(log.Path(), path);
}

TEST_F(LogTest, LevelTexts) {
  const struct {
    uint8_t level;
    const char* text;
  } cases[] = {{0, "DBG"}, {1, "INF"}, {2, "WRN"}, {3, "ERR"}, {4, "???"}, {7, "???"}, {255, "???"}};
  log.Open(path);
  std::string expected = kBanner;
  for (const auto& c : cases) {
    log.Write(c.level, "m");
    expected += std::string("[14:03:07] (5120) [") + c.text + "] m\n";
  }
  EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST_F(LogTest, LinesBeforeOpenAreDroppedAndOpenTruncates) {
  WriteWholeFile(path, "last session's lines\n");
  log.Write(kLogWrn, "too early");
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(log.Takes(kLogErr));
  EXPECT_EQ(log.Path(), "");
  log.Open(path);
  EXPECT_TRUE(log.Takes(kLogDbg));
  log.Write(kLogInf, "first");
  EXPECT_EQ(ReadWholeFile(path), kBanner + "[14:03:07] (5120) [INF] first\n");
}

// The raw line is added while the log still has the file open. The next line has to go to the
// current end of the file; written at a remembered offset, it would overwrite the raw one.
TEST_F(LogTest, RawLineFromAnotherHandleSurvivesTheNextLine) {
  log.Open(path);
  log.Write(kLogInf, "before");
  AppendRawLine(log.Path(), "DLL_PROCESS_DETACH", true);
  log.Write(kLogInf, "after");
  EXPECT_EQ(ReadWholeFile(path), kBanner +
                                     "[14:03:07] (5120) [INF] before\n"
                                     "[14:03:07.123] [RAW] DLL_PROCESS_DETACH\r\n"
                                     "[14:03:07] (5120) [INF] after\n");
}

TEST_F(LogTest, MessageIsWrittenWithItsGivenLength) {
  log.Open(path);
  // X and Y lie beyond the given length of 3 and must not appear. The expected line is 28 bytes:
  // 24 of prefix, then a, NUL, b and the newline.
  const char msg[] = {'a', '\0', 'b', 'X', 'Y'};
  log.Write(kLogDbg, msg, 3);  // not terminated, NUL inside
  // A null message with length 0 is allowed and gives a line with an empty text.
  log.Write(kLogDbg, nullptr, 0);
  EXPECT_EQ(ReadWholeFile(path),
            kBanner + std::string("[14:03:07] (5120) [DBG] a\0b\n", 28) + "[14:03:07] (5120) [DBG] \n");
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
  log.Open(path);
  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Long messages make a torn line likely if writes were not serialised.
      std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.Write(kLogInf, "T" + std::to_string(t) + ":" + body);
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream in(ReadWholeFile(path).substr(kBanner.size()));
  std::regex line(R"(\[14:03:07\] \(5120\) \[INF\] T([0-9]):([a-d]{300}))");
  int perThread[kThreads] = {};
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
    int t = m[1].str()[0] - '0';
    // The pattern alone would accept a line whose number and letters come from different threads,
    // so the body is compared with the letter of its own thread. The counts below then show that
    // no line was lost.
    ASSERT_EQ(m[2].str(), std::string(300, static_cast<char>('a' + t)));
    ++perThread[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLines);
}

TEST_F(LogTest, RedirectedPathIsNotedAndKept) {
  os.files.finalPath = [](const std::string&) { return std::string("\\\\?\\C:\\VirtualStore\\qv-plugin.log"); };
  log.Open(path);
  EXPECT_EQ(log.Path(), "C:\\VirtualStore\\qv-plugin.log");
  EXPECT_EQ(ReadWholeFile(path),
            kBanner +
                "(Windows redirected this log via UAC File Virtualization; the real path is "
                "C:\\VirtualStore\\qv-plugin.log)\n");
}

// An unusable answer gives back the path passed in. A path of 519 characters fits the buffer with
// its terminator, and one of 520 does not.
TEST_F(LogTest, ResolveFinalPathDecisions) {
  const struct {
    std::string reported;  // what the system reports, empty = cannot resolve
    std::string expected;
  } cases[] = {
      {"", "given"},
      {"\\\\?\\C:\\x\\y.log", "C:\\x\\y.log"},
      {"C:\\plain.log", "C:\\plain.log"},
      {"\\\\?\\", ""},  // nothing but the prefix
      {std::string(519, 'p'), std::string(519, 'p')},
      {std::string(520, 'p'), "given"},  // does not fit the 520-byte buffer
  };
  for (const auto& c : cases) {
    os.files.finalPath = [&c](const std::string&) { return c.reported; };
    EXPECT_EQ(Log::ResolveFinalPath("given"), c.expected) << c.reported.substr(0, 20);
  }
}

// The missing folder makes the first open fail. The file name is added straight to the temporary
// path, which already ends in a slash.
TEST_F(LogTest, UnwritablePathFallsBackToTheTemporaryFolder) {
  os.tempPath = dir.Path() + "/";
  log.Open(dir.File("missing-folder/qv-plugin.log"));
  ASSERT_TRUE(log.IsOpen());
  std::string fallback = dir.File("qv-plugin.log");
  EXPECT_EQ(log.Path(), os.tempPath + "qv-plugin.log");
  log.Write(kLogInf, "x");
  EXPECT_EQ(ReadWholeFile(fallback),
            kBanner +
                "(could not open the log next to the plugin - likely running from a non-writable "
                "install location like Program Files; falling back to this path instead)\n"
                "[14:03:07] (5120) [INF] x\n");
}

// The temporary path is first empty and then 260 characters long, and neither can be used. The
// same log is opened twice, so a failed open must leave it ready for another try.
TEST_F(LogTest, NoUsableTemporaryFolderLeavesTheLogClosed) {
  for (const std::string& temp : {std::string(), std::string(259, 't') + "/"}) {
    os.tempPath = temp;
    log.Open(dir.File("missing-folder/qv-plugin.log"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Takes(kLogErr));
    EXPECT_EQ(log.Path(), "");
    log.Write(kLogInf, "lost");  // must not fail
  }
}

TEST_F(LogTest, LogFFormatsAndCutsOverlongMessages) {
  Log& global = Log::Instance();
  global.Open(path);
  LogF(kLogWrn, "Comp: %d %s", 42, "ok");
  // The message is cut to 2047 characters, yet the line still ends with its newline, so the next
  // line starts cleanly.
  LogF(kLogInf, "%s", std::string(5000, 'z').c_str());
  std::string text = ReadWholeFile(path);
  EXPECT_NE(text.find("[14:03:07] (5120) [WRN] Comp: 42 ok\n"), std::string::npos);
  EXPECT_NE(text.find("[INF] " + std::string(2047, 'z') + "\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::core
