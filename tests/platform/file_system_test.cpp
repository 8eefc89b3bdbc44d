// The real file seam on this tier's file system: the verbs the components
// share, with paths written the Windows way.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_os.h"

namespace qv::platform {
namespace {

using test::ReadWholeFile;
using test::TempFolder;
using test::WriteWholeFile;

// Runs the real FileSystem against files in a temporary folder and checks results, failure codes
// and what is left on disk. Each test gets its own fixture, and so its own folder, which lets
// names repeat between tests. Calls on fs_ take paths from At, joined with a backslash, while
// WriteWholeFile, ReadWholeFile and std::filesystem take paths from Native. Setup and checks can
// thus go round the code under test, so a fault shared by its reads and writes still shows.
// LastFailure is read straight after the call that failed, before another call is made.
class FileSystemTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return dir_.Path() + "\\" + name; }
  std::string Native(const std::string& name) const { return dir_.File(name); }
  FileSystem& fs_ = RealFileSystem();
  TempFolder dir_;
};

TEST_F(FileSystemTest, ListKeepsOnlyFilesWithThePrefixAndTheSuffix) {
  // Only the first two names pass. The others each miss in one way: a different ending, ".dmp" in
  // the middle instead of at the end, a different start, and a suffix one letter short.
  for (const char* name : {"qv-crash-1.dmp", "qv-crash-2.dmp", "qv-crash-2.txt", "qv-crash-3.dmp.sent",
                           "other.dmp", "qv-crash-.dm"})
    WriteWholeFile(Native(name), "x");
  // This folder's name matches both prefix and suffix, so only its being a folder can keep it out
  // of the list.
  ASSERT_TRUE(fs_.CreateFolder(At("qv-crash-dir.dmp")));
  std::vector<std::string> names;
  for (const platform::FileEntry& e : fs_.List(dir_.Path(), "qv-crash-", ".dmp")) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"qv-crash-1.dmp", "qv-crash-2.dmp"}));
  EXPECT_TRUE(fs_.List(At("missing"), "qv-crash-", ".dmp").empty());
}

// The cache's verbs: a listing without a pattern, its times, size, touch and
// ranged reads.
TEST_F(FileSystemTest, ListTimesSizeTouchAndRangedRead) {
  WriteWholeFile(Native("old.asset"), "0123456789");
  WriteWholeFile(Native("b"), "");
  ASSERT_TRUE(fs_.CreateFolder(At("sub")));
  namespace fs = std::filesystem;
  // Two hours back leaves a wide gap to "b", so the comparisons below can allow an hour or a
  // minute of slack and not depend on timestamp precision.
  fs::last_write_time(Native("old.asset"), fs::file_time_type::clock::now() - std::chrono::hours(2));

  // Sorting by name fixes the positions: "b" is at 0 and "old.asset" at 1 even after a touch
  // changes the times.
  auto list = [&] {
    std::vector<FileEntry> all = fs_.List(dir_.Path(), "", "");
    std::sort(all.begin(), all.end(), [](const FileEntry& x, const FileEntry& y) { return x.name < y.name; });
    return all;
  };
  std::vector<FileEntry> all = list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "b");
  EXPECT_EQ(all[1].name, "old.asset");
  // Times are in milliseconds. With "b" at T, "old.asset" is near T - 7,200,000; adding 3,600,000
  // still leaves it an hour short of T.
  EXPECT_LT(all[1].lastWriteUnixMs + 3600u * 1000u, all[0].lastWriteUnixMs);
  ASSERT_TRUE(fs_.Touch(At("old.asset")));
  // The fresh listing is compared with the snapshot taken before the touch, so "old.asset" must
  // have moved to within a minute of the time "b" had then.
  EXPECT_GE(list()[1].lastWriteUnixMs + 60u * 1000u, all[0].lastWriteUnixMs);
  EXPECT_FALSE(fs_.Touch(At("missing")));

  uint64_t size = 99;
  ASSERT_TRUE(fs_.Size(At("old.asset"), &size));
  EXPECT_EQ(size, 10u);
  EXPECT_FALSE(fs_.Size(At("sub"), &size));
  EXPECT_FALSE(fs_.Size(At("missing"), &size));

  char buf[8];
  size_t got = 99;
  // Offset 6 of a 10-byte file leaves four bytes for an eight-byte buffer. A short read is a
  // success, and got, not the buffer size, says how much is valid.
  ASSERT_TRUE(fs_.ReadAt(At("old.asset"), 6, buf, sizeof buf, &got));
  EXPECT_EQ(std::string(buf, got), "6789");
  // Reading exactly at the end succeeds with a count of zero, which sets end of file apart from
  // the failure for a missing file.
  ASSERT_TRUE(fs_.ReadAt(At("old.asset"), 10, buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(fs_.ReadAt(At("missing"), 0, buf, sizeof buf, &got));
}

TEST_F(FileSystemTest, ReadsArePrefixOrWholeWithinBounds) {
  WriteWholeFile(Native("a.txt"), "0123456789");
  std::string text;
  ASSERT_TRUE(fs_.ReadPrefix(At("a.txt"), 4, &text));
  EXPECT_EQ(text, "0123");
  ASSERT_TRUE(fs_.ReadPrefix(At("a.txt"), 100, &text));
  EXPECT_EQ(text, "0123456789");
  EXPECT_FALSE(fs_.ReadPrefix(At("missing.txt"), 4, &text));
  EXPECT_EQ(fs_.LastFailure().code, kErrFileNotFound);

  std::vector<uint8_t> bytes;
  // The two numbers are the smallest and largest size accepted, both inclusive: 10 to 10 takes
  // this ten-byte file, while a minimum of 11 or a maximum of 9 refuses it.
  EXPECT_EQ(fs_.ReadAll(At("a.txt"), 10, 10, bytes), BoundedRead::Ok);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  EXPECT_EQ(fs_.ReadAll(At("a.txt"), 11, 100, bytes), BoundedRead::BadSize);
  EXPECT_EQ(fs_.ReadAll(At("a.txt"), 1, 9, bytes), BoundedRead::BadSize);
  // The ten bytes of the first read are gone after the refusals, so old content can't pass for a
  // new result.
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(fs_.ReadAll(At("missing.txt"), 0, 9, bytes), BoundedRead::OpenFailed);
}

TEST_F(FileSystemTest, WritesAppendsCopiesAndReplaces) {
  ASSERT_TRUE(fs_.WriteDurable(At("w.txt"), "new", 3));
  // The last argument decides whether a missing file is created. With false the call fails and
  // leaves no empty file behind.
  EXPECT_FALSE(fs_.Append(At("none.txt").c_str(), "x", 1, false));
  EXPECT_FALSE(fs_.Exists(At("none.txt")));
  ASSERT_TRUE(fs_.Append(At("w.txt").c_str(), "+1", 2, false));
  ASSERT_TRUE(fs_.Append(At("made.txt").c_str(), "m", 1, true));
  EXPECT_EQ(ReadWholeFile(Native("w.txt")), "new+1");
  EXPECT_EQ(ReadWholeFile(Native("made.txt")), "m");

  // Here the last argument allows overwriting; a refused copy must leave the target's old text
  // whole.
  EXPECT_FALSE(fs_.Copy(At("w.txt"), At("made.txt"), false));
  EXPECT_EQ(ReadWholeFile(Native("made.txt")), "m");
  ASSERT_TRUE(fs_.Copy(At("w.txt"), At("made.txt"), true));
  EXPECT_EQ(ReadWholeFile(Native("made.txt")), "new+1");

  WriteWholeFile(Native("t.txt"), "swapped");
  // The first path is the source and the second the target: the target takes the content and the
  // source name disappears.
  ASSERT_TRUE(fs_.Replace(At("t.txt"), At("w.txt")));
  EXPECT_EQ(ReadWholeFile(Native("w.txt")), "swapped");
  EXPECT_FALSE(fs_.Exists(At("t.txt")));
  EXPECT_TRUE(fs_.IsFile(At("w.txt")));
  EXPECT_FALSE(fs_.IsFile(dir_.Path()));

  ASSERT_TRUE(fs_.Remove(At("w.txt")));
  EXPECT_FALSE(fs_.Remove(At("w.txt")));
  EXPECT_EQ(fs_.LastFailure().code, kErrFileNotFound);
  EXPECT_FALSE(fs_.WriteDurable(At("no-folder\\x.txt"), "x", 1));
  EXPECT_STREQ(fs_.LastFailure().call, "CreateFile");
}

// A data folder under a user name outside the ANSI code page: every verb
// reaches the file by its real name.
TEST_F(FileSystemTest, AFolderNamedOutsideTheAnsiCodePageWorksThroughEveryVerb) {
  // The bytes are UTF-8. A hex escape takes in every hex digit that follows it, so a letter from a
  // to f right after one would change the byte; "r" ends it here.
  const std::string folder = At("\xC5\xA0\xC3\xA1rka \xE6\x9D\xB1\xE4\xBA\xAC");  // "Šárka 東京"
  ASSERT_TRUE(fs_.CreateFolder(folder));
  EXPECT_TRUE(fs_.Exists(folder));
  const std::string file = folder + "\\log \xE6\x9D\xB1.txt";
  ASSERT_TRUE(fs_.WriteDurable(file, "ab", 2));
  ASSERT_TRUE(fs_.Append(file.c_str(), "c", 1, false));
  std::vector<uint8_t> bytes;
  ASSERT_EQ(fs_.ReadAll(file, 0, 10, bytes), BoundedRead::Ok);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  uint64_t size = 0;
  ASSERT_TRUE(fs_.Size(file, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(fs_.IsFile(file));
  EXPECT_TRUE(fs_.Touch(file));
  std::string prefix;
  ASSERT_TRUE(fs_.ReadPrefix(file, 2, &prefix));
  EXPECT_EQ(prefix, "ab");
  char part[4];
  size_t got = 0;
  ASSERT_TRUE(fs_.ReadAt(file, 1, part, sizeof part, &got));
  EXPECT_EQ(std::string(part, got), "bc");
  ASSERT_TRUE(fs_.Copy(file, folder + "\\copy.txt", false));
  const std::string moved = folder + "\\moved \xE4\xBA\xAC.txt";
  // The target doesn't exist yet, so this covers Replace as a plain rename, unlike the swap over
  // an existing file above.
  ASSERT_TRUE(fs_.Replace(folder + "\\copy.txt", moved));
  const std::vector<FileEntry> listed = fs_.List(folder, "moved", ".txt");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "moved \xE4\xBA\xAC.txt");
  char finalPath[1024];
  const uint32_t n = fs_.FinalPathName(file, finalPath, sizeof finalPath);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof finalPath);
  const std::string finalText(finalPath, n);
  // Only the folder's name is looked for, so the test doesn't fix how the rest of the final path
  // is spelled.
  EXPECT_NE(finalText.find("\xC5\xA0\xC3\xA1rka \xE6\x9D\xB1\xE4\xBA\xAC"), std::string::npos) << finalText;

  // The names on the disk are the real ones, not code-page stand-ins.
  namespace fs = std::filesystem;
  // Checked through std::filesystem because fs_ would find its own files even if it garbled the
  // name the same way on each call.
  const fs::path real = fs::path(dir_.Path()) / fs::path(u8"\u0160\u00E1rka \u6771\u4EAC");
  EXPECT_TRUE(fs::is_regular_file(real / fs::path(u8"log \u6771.txt")));
  EXPECT_TRUE(fs::is_regular_file(real / fs::path(u8"moved \u4EAC.txt")));

  ASSERT_TRUE(fs_.Remove(file));
  EXPECT_FALSE(fs_.Exists(file));
}

// A nested folder under a name outside the ANSI code page: every missing
// level made, the name kept byte for byte, a second call a no-op success.
TEST_F(FileSystemTest, FolderTreeMakesEveryMissingLevel) {
  const std::string leaf = At("sn\xC3\xADmky\\\xC5\xBElut\xC3\xBD k\xC5\xAF\xC5\x88\\captures");
  // Three levels are missing here, and the path ends in a backslash; the later call passes the
  // same path without one.
  ASSERT_TRUE(fs_.CreateFolderTree(leaf + "\\"));
  EXPECT_TRUE(fs_.Exists(At("sn\xC3\xADmky")));
  EXPECT_TRUE(fs_.Exists(At("sn\xC3\xADmky\\\xC5\xBElut\xC3\xBD k\xC5\xAF\xC5\x88")));
  const std::string file = leaf + "\\qv_1.png";
  ASSERT_TRUE(fs_.WriteDurable(file, "png", 3));
  std::vector<uint8_t> back;
  EXPECT_EQ(fs_.ReadAll(file, 0, 16, back), BoundedRead::Ok);
  EXPECT_EQ(back.size(), 3u);
  EXPECT_TRUE(fs_.CreateFolderTree(leaf));

  // A file where a parent folder belongs stops the walk.
  WriteWholeFile(Native("plain"), "x");
  EXPECT_FALSE(fs_.CreateFolderTree(At("plain\\sub\\leaf")));
  EXPECT_FALSE(fs_.Exists(At("plain\\sub")));
}

}  // namespace
}  // namespace qv::platform
