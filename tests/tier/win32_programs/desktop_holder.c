/* Started without a display: it makes its Wine desktop (a window of its
   own), says so by creating the file named first, then stays alive until the
   file named second appears or its limit runs out. A windowed program started
   meanwhile must not be handed this display-less desktop. */
#include <windows.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  HWND window = CreateWindowExA(0, "STATIC", "holder", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  DWORD limit_ms = (DWORD)atoi(argv[3]) * 1000u;
  for (DWORD waited = 0; waited < limit_ms; waited += 100) {
    if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  if (window != NULL) DestroyWindow(window);
  return 0;
}
