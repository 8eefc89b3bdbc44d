/* Stands in for Wine's explorer.exe in one prefix of the tier's own case:
   Wine starts "explorer.exe /desktop" at a process's first window and waits
   10 s for it. This one waits 15 s first, then runs Wine's own explorer with
   the same arguments and ends with its exit code. It notes when it started
   the real one in C:\slow-explorer.log (the case reads it: the delay did
   happen). */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const char* const kRealExplorer[] = {
    "Z:\\usr\\lib\\x86_64-linux-gnu\\wine\\x86_64-windows\\explorer.exe", /* WoW64 Wine */
    "Z:\\usr\\lib\\i386-linux-gnu\\wine\\i386-windows\\explorer.exe",     /* 32-bit Wine */
};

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
  const char* real = NULL;
  for (size_t i = 0; i < sizeof kRealExplorer / sizeof kRealExplorer[0] && real == NULL; ++i) {
    if (GetFileAttributesA(kRealExplorer[i]) != INVALID_FILE_ATTRIBUTES) real = kRealExplorer[i];
  }
  FILE* log = fopen("C:\\slow-explorer.log", "a");
  if (real == NULL) {
    if (log) fprintf(log, "no real explorer found\n");
    return 2;
  }
  char command[1024];
  snprintf(command, sizeof command, "\"%s\" %s", real, Arguments(GetCommandLineA()));
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(real, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    if (log) fprintf(log, "could not start %s (error %lu)\n", command, GetLastError());
    return 3;
  }
  if (log) {
    fprintf(log, "started %s after %lu ms\n", command, (unsigned long)delay_ms);
    fclose(log);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return (int)code;
}
