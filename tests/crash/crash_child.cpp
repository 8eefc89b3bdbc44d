// A program that crashes on purpose for the crash reporter's tests.
//   crash_child <dir> av   unhandled access violation
//   crash_child <dir> gs   stack-protector failure
#include <windows.h>

#include <cstring>

#include <string>

#include "core/crash/crash_reporter.h"
#include "core/log/log.h"

namespace {

// Stands before ours, so ours must chain to it; ending the process here keeps
// the system's debugger out of the test.
LONG WINAPI EndQuietly(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

volatile size_t gOverrun = 64;

__attribute__((noinline)) void SmashOwnFrame() {
  char buf[16];
  std::memset(buf, 'A', gOverrun);  // runs past buf into the canary
  asm volatile("" : : "r"(buf) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndQuietly);
  qv::core::Log::Instance().Open(std::string(argv[1]) + ".log");  // beside the dump folder
  qv::core::CrashReporterSettings settings;
  if (!qv::core::CrashReporter::Instance().Install(argv[1], settings)) return 3;
  if (std::strcmp(argv[2], "av") == 0) {
    *static_cast<volatile int*>(nullptr) = 1;
  } else if (std::strcmp(argv[2], "gs") == 0) {
    SmashOwnFrame();
  }
  return 4;
}
