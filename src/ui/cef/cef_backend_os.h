#pragma once
// The two Windows calls of the runtime start.
#include <string>

namespace qv::ui {

void SetRuntimeDllDirectory(const std::wstring& folder);  // SetDllDirectoryW
void* GameInstanceHandle();                               // GetModuleHandleA(NULL)

}  // namespace qv::ui
