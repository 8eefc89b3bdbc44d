// A Windows API round trip under Wine: a file written, read back, and renamed
// over an existing file (what the settings writer and the updater rely on).
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The process id in the name keeps test processes running at the same time out of each other's
// files. GetTempPathW's result already ends in a backslash, so none is added.
std::wstring TempFolder() {
  wchar_t base[MAX_PATH] = {};
  EXPECT_GT(GetTempPathW(MAX_PATH, base), 0u);
  std::wstring dir = std::wstring(base) + L"qv-tier-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// CREATE_ALWAYS empties an existing file first. A short write counts as failure, and the handle is
// closed on either outcome, so the file can be reopened or moved at once.
bool WriteAll(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == text.size();
}

// Gives "<missing>" when the file cannot be opened for any reason, and at most the first 4096
// bytes otherwise.
std::string ReadAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out(4096, '\0');
  DWORD got = 0;
  ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
  CloseHandle(h);
  out.resize(got);
  return out;
}

TEST(Win64Tier, FileRoundTripAndReplacingRename) {
  const std::wstring dir = TempFolder();
  const std::wstring target = dir + L"\\settings.ini";
  const std::wstring staged = dir + L"\\settings.ini.tmp";

  ASSERT_TRUE(WriteAll(target, "old=1\r\n"));
  ASSERT_EQ(ReadAll(target), "old=1\r\n");
  ASSERT_TRUE(WriteAll(staged, "new=2\r\n"));

  EXPECT_FALSE(MoveFileExW(staged.c_str(), target.c_str(), 0)) << "a plain move must not replace";
  // Read straight after the refused move, before another API call can change the thread's last
  // error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll(target), "new=2\r\n");
  EXPECT_EQ(GetFileAttributesW(staged.c_str()), INVALID_FILE_ATTRIBUTES);

  DeleteFileW(target.c_str());
  // Succeeds only on an empty folder, so it also shows that the rename left no stray file behind.
  EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
}

}  // namespace
