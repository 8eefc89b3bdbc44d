/* Holds Wine's desktop for one windowed program of the win32 tier
 * (scripts/wine-with-desktop starts it before the program, under the same
 * prefix and display). A Wine process decides its display driver once, at
 * its first window: when the desktop process (explorer.exe /desktop) is not
 * up within Wine's own 10 s wait, that process gets no driver for its whole
 * life. So this holder makes a real (hidden) window first and says on its
 * output whether it could: "ready" (the desktop and its driver are up, and a
 * program started now gets its windows at once) or "no-window" (try again
 * with a new holder). Once ready it stays, a user of the desktop that keeps
 * it from closing, until its input ends (the program ended), pumping its
 * messages so that nothing sent to every window waits on it. */
#include <windows.h>

static void Say(const char* line) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &written, NULL);
}

static DWORD WINAPI EndWithInput(LPVOID main_thread) {
  char buffer[64];
  DWORD got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buffer, sizeof buffer, &got, NULL) && got != 0) {
  }
  PostThreadMessageA((DWORD)(UINT_PTR)main_thread, WM_QUIT, 0, 0);
  return 0;
}

int main(void) {
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "STATIC", "desktop holder", WS_POPUP, 0, 0, 1,
                                1, NULL, NULL, GetModuleHandleA(NULL), NULL);
  if (window == NULL) {
    Say("no-window\n");
    return 1;
  }
  MSG msg;
  PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE); /* the queue exists before the reader can post */
  HANDLE reader = CreateThread(NULL, 0, EndWithInput, (LPVOID)(UINT_PTR)GetCurrentThreadId(), 0, NULL);
  if (reader == NULL) {
    Say("no-window\n");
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
