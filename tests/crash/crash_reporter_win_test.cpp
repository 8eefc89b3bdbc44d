#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crash/crash_probe.h"
#include "core/crash/crash_reporter.h"
#include "core/log/log.h"
#include "platform/fault_guard.h"
#include "support/time_scale.h"

namespace qv::core {
namespace {

std::string TempDir(const char* tag) {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  std::string dir = std::string(base) + "qv-crash-test-" + tag + "-" + std::to_string(GetCurrentProcessId()) +
                    "-" + std::to_string(GetTickCount());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return names;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

DWORD RunChild(const std::string& dir, const char* mode) {
  std::string cmd = std::string("\"") + QV_CRASH_CHILD + "\" \"" + dir + "\" " + mode;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0xFFFFFFFF;
  // Writing the dump is the slow part; a loaded machine has taken over a
  // minute for it, so only a child that never ends is cut off.
  const bool ended = WaitForSingleObject(pi.hProcess, qv::test::ScaledMs(180000)) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(CrashReporterWin, UnhandledCrashLeavesADumpAndReportWithOneTick) {
  const std::string dir = TempDir("av");
  EXPECT_EQ(RunChild(dir, "av"), 0xC0000005u);
  std::string dump, report;
  for (const auto& n : List(dir)) {
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dmp") == 0) dump = n;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) report = n;
  }
  ASSERT_EQ(List(dir).size(), 2u);
  ASSERT_EQ(dump.rfind("qv-crash-", 0), 0u);
  const std::string tick = dump.substr(9, dump.size() - 13);
  EXPECT_EQ(report, "qv-crash-" + tick + ".txt");
  EXPECT_EQ(Slurp(dir + "\\" + dump).substr(0, 4), "MDMP");
  const std::string text = Slurp(dir + "\\" + report);
  EXPECT_EQ(text.rfind("RE Vozadu crash report\r\nversion: 1.0.0 (build 1)\r\nexception code: 0xC0000005\r\n", 0), 0u)
      << text;
  const std::string lastLine = "dump: " + dir + "\\" + dump + "\r\n";
  ASSERT_GE(text.size(), lastLine.size());
  EXPECT_EQ(text.substr(text.size() - lastLine.size()), lastLine);
}

TEST(CrashReporterWin, StackProtectorFailureWritesItsDumpAndEndsWithTheOverrunStatus) {
  const std::string dir = TempDir("gs");
  EXPECT_EQ(RunChild(dir, "gs"), CrashReporter::kStackOverrunStatus);
  std::vector<std::string> names = List(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("qv-crash-gsfailure-", 0), 0u) << names[0];
  EXPECT_EQ(Slurp(dir + "\\" + names[0]).substr(0, 4), "MDMP");
  // The plug-in's code is protected, so the trap says armed; the global guard
  // was untouched, so the verdict is an overwritten slot.
  const std::string log = Slurp(dir + ".log");
  EXPECT_NE(log.find("[INF] CrashReporter: /GS stack-overrun trap armed"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERR] *** STACK BUFFER OVERRUN (/GS)"), std::string::npos) << log;
  EXPECT_NE(log.find("-> slot overwritten (real stack overrun)"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERR] CrashReporter: wrote " + dir + "\\qv-crash-gsfailure-"), std::string::npos) << log;
}

TEST(CrashReporterWin, HttpUploadUrlIsRefusedWithALogLine) {
  const std::string dir = TempDir("http");
  const std::string logPath = dir + "\\qv-plugin.log";
  Log::Instance().Open(logPath);
  EXPECT_FALSE(CrashReporter::Instance().StartUpload(dir, "http://127.0.0.1:9/upload"));
  EXPECT_NE(Slurp(logPath).find("CrashReporter: crash_upload_url is not an https URL"), std::string::npos);
}

// The probe stands first: it writes up the fault before a handler that was
// registered earlier (last in the chain) gets to handle it.
std::atomic<int> gLastSawProbeLines{-1};
std::string gProbeLog;

LONG CALLBACK LastHandler(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  const std::string log = Slurp(gProbeLog);
  int blocks = 0;
  for (size_t at = log.find("CRASH-PROBE: AV"); at != std::string::npos; at = log.find("CRASH-PROBE: AV", at + 1))
    ++blocks;
  gLastSawProbeLines.store(blocks);
  return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) void RaiseAv() {
  const ULONG_PTR params[2] = {1, 0x10};
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, params);
}

TEST(CrashProbeWin, FirstInTheChainAndEachAddressOnce) {
  const std::string dir = TempDir("probe");
  gProbeLog = dir + "\\probe.log";
  { std::ofstream(gProbeLog, std::ios::binary); }
  PVOID last = AddVectoredExceptionHandler(0, LastHandler);
  ASSERT_TRUE(CrashProbe::Instance().Install(gProbeLog));
  RaiseAv();
  EXPECT_EQ(gLastSawProbeLines.load(), 1);
  RaiseAv();  // the same address again: no second block
  EXPECT_EQ(gLastSawProbeLines.load(), 1);
  RemoveVectoredExceptionHandler(last);
  const std::string log = Slurp(gProbeLog);
  EXPECT_NE(log.find("] [ERR] CRASH-PROBE: AV write @ data=0x00000010  eip=0x"), std::string::npos) << log;
  EXPECT_NE(log.find("] [ERR] CRASH-PROBE: regs eax="), std::string::npos);
  EXPECT_EQ(log.find("[RAW]"), std::string::npos) << log;
}

// As in the game, the fault guard's handler is in the chain before the probe
// is installed, so the probe (installed first in the chain) sees guarded faults first.
const bool kGuardHandlerFirst = (platform::InstallFaultHandler(), true);

int ProbeBlocks(const std::string& log) {
  int blocks = 0;
  for (size_t at = log.find("CRASH-PROBE: "); at != std::string::npos; at = log.find("CRASH-PROBE: ", at + 1)) ++blocks;
  return blocks;
}

__attribute__((noinline)) void RaiseIllegalInstruction() { RaiseException(EXCEPTION_ILLEGAL_INSTRUCTION, 0, 0, nullptr); }

// A fault that a fault guard on the thread recovers from is the guard's: the
// probe, first in the chain, writes nothing for it. One the active guard does
// not take (an access-violation guard, an illegal instruction) is still a crash.
TEST(CrashProbeWin, AFaultAGuardRecoversFromIsNotWrittenUp) {
  const std::string dir = TempDir("guarded");
  std::string log = dir + "\\probe.log";
  { std::ofstream(log, std::ios::binary); }
  if (!CrashProbe::Instance().Install(log)) log = CrashProbe::Instance().logPath();  // installed by a case before
  const int before = ProbeBlocks(Slurp(log));
  EXPECT_FALSE(platform::RunGuarded([] { *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x30)) = 1; }));
  EXPECT_FALSE(platform::RunGuarded([] { RaiseIllegalInstruction(); }));
  EXPECT_FALSE(platform::RunGuarded([] {
    platform::RunGuardedAccessViolation([] { RaiseIllegalInstruction(); });  // the outer guard takes it
  }));
  EXPECT_EQ(ProbeBlocks(Slurp(log)), before) << Slurp(log);

  // A real ud2 at an address of its own (a raised one would share
  // RaiseException's address, which the probe has written up already).
  PVOID last = AddVectoredExceptionHandler(0, [](EXCEPTION_POINTERS* info) -> LONG {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION) return EXCEPTION_CONTINUE_SEARCH;
    info->ContextRecord->Rip += 2;  // past the ud2
    return EXCEPTION_CONTINUE_EXECUTION;
  });
  platform::RunGuardedAccessViolation([] { __asm__ volatile("ud2"); });
  RemoveVectoredExceptionHandler(last);
  const std::string after = Slurp(log);
  EXPECT_NE(after.find("CRASH-PROBE: exception 0xC000001D"), std::string::npos) << after;
}

}  // namespace
}  // namespace qv::core
