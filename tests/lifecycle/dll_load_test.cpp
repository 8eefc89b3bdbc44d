// The plug-in module loaded into a process with LoadLibrary, as the game's
// loader does, with and without a "-h" host on the command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using Outcome = qv::test::ChildOutcome;

std::string TempFolder(const char* tag) {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  std::string dir = std::string(tmp) + "qv-dll-" + tag + "-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// The data folder as an installed plug-in leaves it: the folder, no log yet,
// and the settings file when one is given.
void PrepareDataFolder(const std::string& localAppData, const char* ini) {
  const std::string data = localAppData + "\\qv-plugin";
  CreateDirectoryA(data.c_str(), nullptr);
  DeleteFileA((data + "\\qv-plugin.log").c_str());
  DeleteFileA((data + "\\qv-plugin.ini").c_str());
  if (ini != nullptr) std::ofstream(data + "\\qv-plugin.ini", std::ios::binary) << ini;
}

Outcome RunHost(const std::string& localAppData, const std::string& gameArgs) {
  std::string cmd = std::string("\"") + QV_DLL_HOST + "\" \"" + QV_TEST_DLL + "\" \"" + localAppData + "\"";
  if (!gameArgs.empty()) cmd += " " + gameArgs;
  return qv::test::RunCaptured(cmd);
}

std::vector<std::string> LogLines(const std::string& localAppData) {
  std::ifstream in(localAppData + "\\qv-plugin\\qv-plugin.log", std::ios::binary);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

// Index of the first line at or after `from` that contains `part`; -1 if none.
int Find(const std::vector<std::string>& lines, const std::string& part, int from) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(part) != std::string::npos) return i;
  }
  return -1;
}

TEST(PluginDll, AllowedHostRunsStartUpUntilTheVersionCheckStopsIt) {
  const std::string dir = TempFolder("allowed");
  const Outcome o = RunHost(dir, "-c -h 127.0.0.1 -p 7777");
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  EXPECT_NE(o.out.find("still-mapped"), std::string::npos) << o.out;

  const auto lines = LogLines(dir);
  const char* expected[] = {
      "--- RE Vozadu session started ---",
      "[INF] RE Vozadu v1.0.0 initializing",
      "[INF] ServerGate: cil 127.0.0.1:7777",
      "[INF] ServerGate: QV server rozpoznan, pokracuji",
      "[INF] Plugin: crash-probe (VEH) installed",
      "[INF] Plugin: hang watchdog thread started",
      // No game here: the version bytes are unreadable or hold something else.
      "GTA version",
      "[ERR] Plugin: unsupported GTA:SA version - aborting",
      "[RAW] MessageBox: RE Vozadu - Unsupported GTA Version / RE Vozadu requires GTA:SA version 1.0 US.|EU and v1.1 "
      "versions are not supported.",
      "[RAW] DLL_PROCESS_DETACH (process exiting) - skipping teardown - last presented frame 0 ms ago",
  };
  int at = 0;
  for (const char* e : expected) {
    const int i = Find(lines, e, at);
    ASSERT_GE(i, 0) << "missing or out of order: " << e;
    at = i + 1;
  }
  // Nothing past the stop: no hooks, no managers.
  EXPECT_EQ(Find(lines, "per-frame hook", 0), -1);
  EXPECT_EQ(Find(lines, "RE Vozadu ready", 0), -1);
}

TEST(PluginDll, NoHostIsRefusedAndUnloadedWithTheRawLine) {
  const std::string dir = TempFolder("nohost");
  PrepareDataFolder(dir, nullptr);
  const Outcome o = RunHost(dir, "-c -n player");
  EXPECT_EQ(o.exitCode, 2u) << o.out;
  EXPECT_NE(o.out.find("refused unmapped"), std::string::npos) << o.out;
  // Only the gate's own line: nothing went through the logger.
  EXPECT_EQ(LogLines(dir), std::vector<std::string>{
                               "[RAW] ServerGate: (zadna adresa):0 neni QV server - knihovna se vubec nenacita (klic "
                               "qv_servers v qv-plugin.ini)"});
}

TEST(PluginDll, GateSwitchedOffLoadsWithoutAHost) {
  const std::string dir = TempFolder("gateoff");
  PrepareDataFolder(dir, "; test\r\nqv_servergate = OFF\r\n");
  const Outcome o = RunHost(dir, "-c");
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  const auto lines = LogLines(dir);
  const char* expected[] = {
      "[INF] ServerGate: cil (zadny):0",
      "[INF] ServerGate: vypnuta (qv_servergate=0) - plugin bezi kdekoliv",
      "[ERR] Plugin: unsupported GTA:SA version - aborting",
  };
  int at = 0;
  for (const char* e : expected) {
    const int i = Find(lines, e, at);
    ASSERT_GE(i, 0) << "missing or out of order: " << e;
    at = i + 1;
  }
  EXPECT_EQ(Find(lines, "[RAW] ServerGate", 0), -1);
}

}  // namespace
