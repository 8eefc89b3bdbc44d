// An empty module named samp.dll: the plug-in's start-up looks for the SA:MP
// client's module and stops without it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
