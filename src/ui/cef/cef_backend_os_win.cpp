/*
 * Forwards the runtime start's two hooks to Win32, keeping windows.h out of the shared header.
 */
#include <windows.h>

#include "ui/cef/cef_backend_os.h"

namespace qv::ui {

void SetRuntimeDllDirectory(const std::wstring& folder) { SetDllDirectoryW(folder.c_str()); }
void* GameInstanceHandle() { return GetModuleHandleA(nullptr); }

}  // namespace qv::ui
