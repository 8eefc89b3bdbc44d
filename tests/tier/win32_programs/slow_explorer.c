/* Stands in for Wine's explorer.exe in one prefix of the tier's own case
   (its DllOverrides make Wine run this file, not its own explorer): a
   desktop process that is slow to come up. It waits 15 s (Wine's own wait
   for its desktop process is 10 s), then runs Wine's explorer (a copy of
   the builtin as explorer-real.exe, which no override names) with the same
   arguments, and becomes idle (a GUI program waiting for messages, as
   explorer does once its desktop is set up) only when that one is; it ends
   with its exit code. It notes when it started it in C:\slow-explorer.log
   (the case reads it: the delay did happen). */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const char* Arguments(const char* line) {
  if (*line == '"') {
    line = strchr(line + 1, '"');
    line = line ? line + 1 : "";
  } else {
    while (*line && *line != ' ') ++line;
  }
  while (*line == ' ') ++line;
  return line;
}

int main(void) {
  const DWORD delay_ms = 15000;
  Sleep(delay_ms);
  char command[1024];
  snprintf(command, sizeof command, "C:\\windows\\system32\\explorer-real.exe %s", Arguments(GetCommandLineA()));
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  FILE* log = fopen("C:\\slow-explorer.log", "a");
  /* Wine's own explorer is the 64-bit one under WoW64. */
  typedef BOOL(WINAPI * RedirectionFn)(PVOID*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  RedirectionFn disable = (RedirectionFn)GetProcAddress(kernel, "Wow64DisableWow64FsRedirection");
  RedirectionFn revert = (RedirectionFn)GetProcAddress(kernel, "Wow64RevertWow64FsRedirection");
  PVOID redirection = NULL;
  BOOL redirected = disable != NULL && disable(&redirection);
  BOOL started = CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
  if (redirected && revert != NULL) revert(&redirection);
  if (!started) {
    if (log) fprintf(log, "could not start %s (error %lu)\n", command, GetLastError());
    return 3;
  }
  if (log) {
    fprintf(log, "started %s after %lu ms\n", command, (unsigned long)delay_ms);
    fclose(log);
  }
  WaitForInputIdle(pi.hProcess, INFINITE);
  MSG msg;
  while (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return (int)code;
}
