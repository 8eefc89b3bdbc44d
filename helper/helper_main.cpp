// qv-cef-helper: the program the browser runtime starts for its sub-processes.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Without a browser runtime there is no sub-process work to run.
  return 0;
}
