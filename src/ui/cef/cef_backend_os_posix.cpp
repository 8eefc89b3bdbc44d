// No module search path and no instance handle off Windows.
#include "ui/cef/cef_backend_os.h"

namespace qv::ui {

void SetRuntimeDllDirectory(const std::wstring&) {}
void* GameInstanceHandle() { return nullptr; }

}  // namespace qv::ui
