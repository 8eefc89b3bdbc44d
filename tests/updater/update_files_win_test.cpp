// The swap on real files: a loaded DLL moved aside and replaced, a locked
// ".old" pushing the swap to the next aside name, and the staged digest
// re-checked from disk.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "updater/update_rig.h"

namespace {

using namespace qv::core;
using qv::test::Bytes;
using qv::test::HexOf;
using qv::test::MakePeImage;

// The probe DLL is expected next to the test program, so its folder is taken from the program's
// own path and not from the working directory.
std::string ExeDir() {
  char buf[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string p(buf, n);
  return p.substr(0, p.find_last_of("\\/"));
}

// Returns an empty buffer when the file cannot be opened, so a missing file shows up as a failed
// comparison. Sharing delete access lets the file be read while another handle open for deletion
// or renaming exists.
Bytes ReadBytes(const std::string& path) {
  Bytes out;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
  CloseHandle(h);
  out.resize(got);
  return out;
}

// Gives each test its own folder holding a copy of the probe DLL, loaded from there. Windows then
// treats the module as a running image: it can be renamed but not overwritten or deleted, which is
// the situation the swap has to handle.
class UpdateFilesWin : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    // Process id plus test name keeps parallel runs and neighbouring tests out of each other's
    // folders.
    dir_ = std::string(base) + "qv-updater-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(dir_.c_str(), nullptr);
    module_ = dir_ + "\\qv-plugin.asi";
    record_ = dir_ + "\\record.sha256";
    ASSERT_TRUE(CopyFileA((ExeDir() + "\\qv_updater_probe.dll").c_str(), module_.c_str(), FALSE));
    original_ = ReadBytes(module_);
    loaded_ = LoadLibraryA(module_.c_str());
    ASSERT_NE(loaded_, nullptr);
  }
  void TearDown() override {
    // The module must be unloaded before the deletions below, because a mapped image cannot be
    // deleted and RemoveDirectory needs an empty folder.
    if (loaded_) FreeLibrary(loaded_);
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((dir_ + "\\*").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
      do DeleteFileA((dir_ + "\\" + fd.cFileName).c_str());
      while (FindNextFileA(f, &fd));
      FindClose(f);
    }
    RemoveDirectoryA(dir_.c_str());
  }
  // The digest is passed apart from the build so that a test can record one that does not match.
  // The version text is 7 bytes: five characters plus the line ending.
  bool Stage(const Bytes& build, const std::string& recordedHex) {
    return files_.WriteDurable(module_ + ".pending", build.data(), build.size()) &&
           files_.WriteDurable(module_ + ".pending.ver", "1.2.0\r\n", 7) &&
           files_.WriteDurable(record_, recordedHex.data(), recordedHex.size());
  }
  // The task runner is left empty because these tests call the install steps directly and start no
  // background work.
  UpdateChecker::Deps MakeDeps() {
    return {&files_, &fetcher_, &settings_, &log_, {}, [this] { return module_; }, [this] { return record_; }};
  }
  // Looks the function up through the loaded handle, so it calls the mapped code even after the
  // file behind it was renamed. A missing export gives -1.
  int ProbeValue() {
    auto fn = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(loaded_, "QvProbeValue")));
    return fn ? fn() : -1;
  }

  std::string dir_, module_, record_;
  Bytes original_;
  HMODULE loaded_ = nullptr;
  qv::platform::FileSystem& files_ = qv::platform::RealFileSystem();
  qv::test::FakeFetcher fetcher_;
  qv::test::FakeSettings settings_;
  qv::test::UpdateLogCapture log_;
};

TEST_F(UpdateFilesWin, LoadedModuleIsMovedAsideAndReplaced) {
  const Bytes build = MakePeImage(70000);
  ASSERT_TRUE(Stage(build, HexOf(build)));
  UpdateChecker uc{MakeDeps()};
  uc.ApplyPendingAtStart();
  EXPECT_TRUE(log_.Contains("UpdateChecker: version 1.2.0 installed - it takes effect the next time the game starts"))
      << log_.All();
  EXPECT_EQ(ReadBytes(module_), build);
  EXPECT_EQ(ReadBytes(module_ + ".old"), original_);
  EXPECT_EQ(GetFileAttributesA((module_ + ".pending").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(record_.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ProbeValue(), 4711) << "the running code is untouched";
  EXPECT_EQ(uc.GetStagedVersion(), "1.2.0");

  // The next start removes the build that was running.
  FreeLibrary(loaded_);
  // Cleared so that TearDown does not free the library a second time.
  loaded_ = nullptr;
  // A second checker over the same folder stands for the next start. With the DLL unloaded, ".old"
  // can finally be deleted.
  UpdateChecker next{MakeDeps()};
  next.ApplyPendingAtStart();
  EXPECT_EQ(GetFileAttributesA((module_ + ".old").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(log_.Contains("UpdateChecker: removed the previous build (.old) - update completed"));
}

TEST_F(UpdateFilesWin, LockedOldUsesNextAsideName) {
  const Bytes build = MakePeImage(70000);
  ASSERT_TRUE(Stage(build, HexOf(build)));
  // Share mode 0 blocks both deleting and replacing ".old" while the handle is open, so the swap
  // has to pick ".old.1". The handle is closed before TearDown, which could not delete the file
  // otherwise.
  HANDLE lock = CreateFileA((module_ + ".old").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  UpdateChecker uc{MakeDeps()};
  ASSERT_TRUE(uc.InstallStaged("1.2.0", HexOf(build))) << log_.All();
  CloseHandle(lock);
  EXPECT_EQ(ReadBytes(module_ + ".old.1"), original_);
  EXPECT_EQ(ReadBytes(module_), build);
  EXPECT_EQ(ProbeValue(), 4711);
}

TEST_F(UpdateFilesWin, TamperedPendingOnDiskIsRefused) {
  const Bytes build = MakePeImage(70000);
  Bytes tampered = build;
  // The changed byte lies in the image body, so the headers still look right and the digest alone
  // reveals the change.
  tampered[50000] ^= 0x5A;
  ASSERT_TRUE(Stage(tampered, HexOf(build)));
  UpdateChecker uc{MakeDeps()};
  uc.ApplyPendingAtStart();
  EXPECT_TRUE(log_.Contains("does not match the digest recorded at its download")) << log_.All();
  EXPECT_EQ(ReadBytes(module_), original_);
  EXPECT_EQ(GetFileAttributesA((module_ + ".pending").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(uc.InstalledAtStart());
}

TEST_F(UpdateFilesWin, SmallTextAndWriteFailures) {
  const std::string text = "1.2.3 \r\n";
  ASSERT_TRUE(files_.WriteDurable(dir_ + "\\v.txt", text.data(), text.size()));
  std::string read;
  EXPECT_TRUE(files_.ReadPrefix(dir_ + "\\v.txt", 63, &read));
  EXPECT_EQ(read, text);
  // The limit cuts the 8-byte text to its first 3 bytes and still counts as success.
  EXPECT_TRUE(files_.ReadPrefix(dir_ + "\\v.txt", 3, &read));
  EXPECT_EQ(read, "1.2");
  EXPECT_FALSE(files_.ReadPrefix(dir_ + "\\missing.txt", 63, &read));
  EXPECT_FALSE(files_.WriteDurable(dir_ + "\\no-such-folder\\x", "x", 1));
  const qv::platform::FileFailure f = files_.LastFailure();
  const std::string error = Win32ErrorText(f.call, f.code);
  EXPECT_EQ(error.rfind("CreateFile failed (Win32 ", 0), 0u) << error;
  Bytes out;
  // Eight bytes fall below the minimum of 65536, which is reported differently from a file that
  // cannot be opened.
  EXPECT_EQ(files_.ReadAll(dir_ + "\\v.txt", 65536, 67108864, out), BoundedRead::BadSize);
  EXPECT_EQ(files_.ReadAll(dir_ + "\\missing.txt", 0, 10, out), BoundedRead::OpenFailed);
}

}  // namespace
