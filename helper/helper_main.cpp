// qv-cef-helper: the program the browser runtime starts for its sub-processes.
#include <windows.h>

#include "ui/cef/run_helper.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) { return qv::ui::RunHelper(instance); }
