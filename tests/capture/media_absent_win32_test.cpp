// The shipped module in the stand-in game on a system without Media
// Foundation (its two DLLs made unloadable for the game's process, as on a
// Windows edition without the media features): the module loads, the game
// runs and tears down, and the radio, the video capture and the hit sounds
// each say once that they are unavailable.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

std::string DataFolder() {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string dir = std::string(tmp) + "qv-game-nomedia-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  CreateDirectoryA((dir + "\\qv-plugin").c_str(), nullptr);
  DeleteFileA((dir + "\\qv-plugin\\qv-plugin.log").c_str());
  return dir;
}

std::vector<std::string> LogLines(const std::string& dir) {
  std::ifstream in(dir + "\\qv-plugin\\qv-plugin.log", std::ios::binary);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

std::string All(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Wine's load-order switch for the stand-in game alone, in this program's own
// prefix: an empty override disables the DLL, so the game's process finds
// neither, as on a system where they are not installed.
class WithoutMediaFoundation {
 public:
  static constexpr const char* kKey = "Software\\Wine\\AppDefaults\\qv_game_host.exe\\DllOverrides";
  WithoutMediaFoundation() {
    ok_ = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr) ==
          ERROR_SUCCESS;
    for (const char* dll : {"mfplat", "mfreadwrite"})
      ok_ = ok_ && RegSetValueExA(key_, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1) == ERROR_SUCCESS;
  }
  ~WithoutMediaFoundation() {
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
  }
  bool ok() const { return ok_; }

 private:
  HKEY key_ = nullptr;
  bool ok_ = false;
};

TEST(MediaAbsent, TheModuleRunsTheGameAndSaysRadioVideoAndHitSoundsAreUnavailable) {
  const std::string dir = DataFolder();
  std::string hostDir = QV_GAME_HOST;
  hostDir.resize(hostDir.find_last_of("/\\"));
  const std::string cmd = std::string("\"") + QV_GAME_HOST + "\" \"" + QV_SHIPPED_PLUGIN + "\" \"" + dir +
                          "\" 300 20 -c -n player -h 127.0.0.1 -p 7777";
  qv::test::ChildOutcome o;
  {
    WithoutMediaFoundation off;
    ASSERT_TRUE(off.ok());
    o = qv::test::RunCaptured(cmd, hostDir.c_str());
  }
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  EXPECT_NE(o.out.find("idle=300 "), std::string::npos) << "the game ran its frames\n" << o.out;
  const std::vector<std::string> lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[INF] RE Vozadu ready"), 1) << All(lines);
  EXPECT_EQ(Count(lines, "[INF] CaptureManager: ready"), 1) << All(lines);
  EXPECT_EQ(Count(lines, "[WRN] CaptureManager: Media Foundation unavailable on this system - video recording "
                         "disabled, screenshots still work"),
            1)
      << All(lines);
  EXPECT_EQ(Count(lines, "[WRN] RadioManager: Media Foundation unavailable on this system - radio disabled"), 1)
      << All(lines);
  EXPECT_EQ(Count(lines, "[WRN] HitSound: Media Foundation unavailable on this system - hit sounds disabled"), 1)
      << All(lines);
  EXPECT_EQ(Count(lines, "MFStartup failed"), 0) << All(lines);
  EXPECT_EQ(Count(lines, "[INF] Plugin: orderly teardown done in"), 1) << All(lines);
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << All(lines);
}

}  // namespace
