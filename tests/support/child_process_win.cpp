/*
 * Starts a program with its output and error sent into one pipe, and empties that pipe while
 * waiting for the exit. RunCaptured looks at the process every 20 ms and drains after each look,
 * then once more at the end for the last bytes. A program past its deadline is terminated before
 * that final drain.
 */
#include "support/child_process.h"
#include "support/time_scale.h"

#include <windows.h>

#include <vector>

namespace qv::test {
namespace {

// Peeks first because ReadFile would block on an empty pipe and hold up the deadline check.
void DrainAvailable(HANDLE pipe, std::string& out) {
  char buf[4096];
  DWORD avail = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
    DWORD n = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) return;
    out.append(buf, n);
  }
}

}  // namespace

ChildOutcome RunCaptured(const std::string& commandLine, const char* workingDir, uint32_t timeoutMs) {
  timeoutMs = ScaledMs(timeoutMs);
  ChildOutcome o;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &sa, 0);
  // The child inherits handles, so our read end is taken out of that.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  // CreateProcessA needs a writable, null-terminated buffer.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, workingDir, &si, &pi)) {
    o.exitCode = 0xFFFFFFFF;
    o.out = "could not start the program: error " + std::to_string(GetLastError());
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return o;
  }
  // From here only the child's side holds the write end open.
  CloseHandle(writeEnd);
  // Read while it runs, so a chatty child never blocks on a full pipe.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool exited = false;
  while (!exited && GetTickCount64() < deadline) {
    exited = WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0;
    DrainAvailable(readEnd, o.out);
  }
  if (!exited) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DrainAvailable(readEnd, o.out);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  o.exitCode = code;
  if (!exited) o.out += "\nthe program did not exit within " + std::to_string(timeoutMs / 1000) + " s";
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(readEnd);
  return o;
}

}  // namespace qv::test
