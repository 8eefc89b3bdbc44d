/* Holds Wine's desktop for one windowed program of the win32 tier
 * (scripts/wine-with-desktop starts it before the program, under the same
 * prefix and display). A Wine process decides its display driver once, at
 * its first window: that window starts the desktop process
 * ("explorer.exe /desktop") and waits for it at most 10 s; past that, Wine
 * makes a bare desktop window of its own, the late desktop process finds it
 * taken and ends, and the waiting process has no driver for its whole life.
 * So this holder starts the desktop process itself and waits, however long
 * it takes, until that process is idle (its set-up done, or it ended because
 * a desktop was already there), and only then makes a real (hidden) window.
 * It says on its output whether it could: "ready" (a program started now
 * gets its windows at once) or "no-window". Either way it stays until its
 * input ends: a holder without a window still keeps the desktop from
 * closing until the next holder is there; a ready one stays until the
 * program ended, pumping its messages so that nothing sent to every window
 * waits on it. */
#include <windows.h>

static void Say(const char* line) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &written, NULL);
}

static void WaitForEndOfInput(void) {
  char buffer[64];
  DWORD got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buffer, sizeof buffer, &got, NULL) && got != 0) {
  }
}

static DWORD WINAPI EndWithInput(LPVOID main_thread) {
  WaitForEndOfInput();
  PostThreadMessageA((DWORD)(UINT_PTR)main_thread, WM_QUIT, 0, 0);
  return 0;
}

/* The desktop process as Wine starts it: the system's own explorer (the
 * 64-bit one under WoW64), in this process's desktop and environment. */
static void StartDesktopAndWait(void) {
  typedef BOOL(WINAPI * RedirectionFn)(PVOID*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  RedirectionFn disable = (RedirectionFn)GetProcAddress(kernel, "Wow64DisableWow64FsRedirection");
  RedirectionFn revert = (RedirectionFn)GetProcAddress(kernel, "Wow64RevertWow64FsRedirection");
  PVOID redirection = NULL;
  BOOL redirected = disable != NULL && disable(&redirection);
  char command[] = "C:\\windows\\system32\\explorer.exe /desktop";
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  BOOL started = CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, "C:\\windows\\system32", &si, &pi);
  if (redirected && revert != NULL) revert(&redirection);
  if (!started) return;
  WaitForInputIdle(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

int main(void) {
  StartDesktopAndWait();
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "STATIC", "desktop holder", WS_POPUP, 0, 0, 1,
                                1, NULL, NULL, GetModuleHandleA(NULL), NULL);
  if (window == NULL) {
    Say("no-window\n");
    WaitForEndOfInput();
    TerminateProcess(GetCurrentProcess(), 1);
    return 1;
  }
  MSG msg;
  PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE); /* the queue exists before the reader can post */
  HANDLE reader = CreateThread(NULL, 0, EndWithInput, (LPVOID)(UINT_PTR)GetCurrentThreadId(), 0, NULL);
  if (reader == NULL) {
    Say("no-window\n");
    WaitForEndOfInput();
    TerminateProcess(GetCurrentProcess(), 1);
    return 1;
  }
  Say("ready\n");
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  DestroyWindow(window);
  /* Nothing to hand back: end without the libraries' unload. */
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
