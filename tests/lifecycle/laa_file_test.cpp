// The large-address flag on a real synthetic executable on disk: state 2,
// enabling sets the flag beside an identical backup, then state 1; a handle
// that shares reading only makes the file locked (state 3).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixes/patches/gta_patches.h"
#include "laa/synthetic_pe.h"
#include "support/fake_os.h"

namespace {

using qv::fixes::GtaPatches;

std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LaaFile, TheFlagIsSetOnARealFileWithABackupAndALockedFileIsRefused) {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string dir = std::string(tmp) + "qv-laa-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string exe = dir + "\\gta_sa.exe", backup = exe + ".qv-backup";
  DeleteFileA(backup.c_str());
  const std::vector<uint8_t> original = qv::test::SyntheticPe(0x010F);
  std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(original.data()),
                                             static_cast<std::streamsize>(original.size()));

  qv::test::FakeOs os;  // the real files; the executable's path is ours
  os.hostFileName = exe;
  qv::platform::ScopedOsBinding bind{os};

  EXPECT_EQ(GtaPatches::GetLaaState(), qv::fixes::kLaaWritable);
  EXPECT_TRUE(GtaPatches::EnableLaa());
  EXPECT_EQ(GtaPatches::LaaStatusText(), "enabled - restart the game for it to take effect");
  std::vector<uint8_t> expected = original;
  expected[qv::test::kSyntheticCharacteristicsAt] |= 0x20;
  EXPECT_EQ(Read(exe), expected);
  EXPECT_EQ(Read(backup), original);
  EXPECT_EQ(GtaPatches::GetLaaState(), qv::fixes::kLaaEnabled);

  // The stock file again, held open by a reader that lets nobody write.
  std::ofstream(exe, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
  HANDLE held = CreateFileA(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GtaPatches::GetLaaState(), qv::fixes::kLaaLocked);
  EXPECT_FALSE(GtaPatches::EnableLaa());
  EXPECT_EQ(GtaPatches::LaaStatusText(),
            "gta_sa.exe is locked while the game is running - close it and apply this with the game shut down");
  CloseHandle(held);
  EXPECT_EQ(Read(exe), original);

  DeleteFileA(exe.c_str());
  DeleteFileA(backup.c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
