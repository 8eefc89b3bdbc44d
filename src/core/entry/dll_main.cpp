// Module entry of qv-plugin. The game's plug-in loader maps the module and
// calls this under the loader lock: nothing here may wait on another thread.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
