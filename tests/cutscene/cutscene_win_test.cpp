// The game folder and the working-folder switch on the real Windows calls:
// a process started from another folder gets the executable's folder for the
// scene and its own folder back afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_slots.h"
#include "support/fake_os.h"
#include "support/log_capture.h"

namespace {

using namespace qv::gta;

bool NoBool(const char*, bool def) { return def; }
std::string NoString(const char*) { return {}; }
const CutsceneDeps kDeps{&NoBool, &NoString, nullptr, nullptr, nullptr, nullptr};

std::string Cwd() {
  char buf[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof(buf), buf);
  return buf;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(CutsceneWin, GameFolderIsTheExecutablesFolder) {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, sizeof(exe));
  std::string want = exe;
  want = want.substr(0, want.find_last_of("\\/"));
  EXPECT_EQ(GameFolder(), want);
}

TEST(CutsceneWin, TheWorkingFolderIsSwitchedForTheSceneAndRestored) {
  qv::test::LogCapture log;
  qv::test::TempFolder elsewhere;
  const std::string original = Cwd();
  ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.Path().c_str()));
  const std::string start = Cwd();
  CutsceneManager mgr(kDeps);
  mgr.FixWorkingDirectory();
  EXPECT_EQ(Lower(Cwd()), Lower(GameFolder()));
  EXPECT_EQ(log.Count("switched to '"), 1u);
  mgr.RestoreWorkingDirectory();
  EXPECT_EQ(Cwd(), start);

  // Where the game can see ANIM\CUTS.IMG nothing changes.
  ASSERT_TRUE(CreateDirectoryA((elsewhere.Path() + "\\ANIM").c_str(), nullptr));
  HANDLE h = CreateFileA((elsewhere.Path() + "\\ANIM\\CUTS.IMG").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  mgr.FixWorkingDirectory();
  EXPECT_EQ(Cwd(), start);
  mgr.RestoreWorkingDirectory();
  EXPECT_EQ(Cwd(), start);
  DeleteFileA((elsewhere.Path() + "\\ANIM\\CUTS.IMG").c_str());
  RemoveDirectoryA((elsewhere.Path() + "\\ANIM").c_str());
  SetCurrentDirectoryA(original.c_str());
}

}  // namespace
