// The backend's outside pieces as the plug-in runs them.
#include "ui/cef/cef_backend.h"
#include "ui/cef/cef_backend_os.h"
#include "ui/cef/runtime_binding.h"

namespace qv::ui {

const CefBackendDeps& ProductionCefBackendDeps() {
  static const CefBackendDeps deps{
      &core::ProcessLog(),
      &SetRuntimeDllDirectory,
      &GameInstanceHandle,
#ifdef QV_WITH_CEF_DISTRIBUTION
      &BindRuntimeLibrary,
#else
      &NoRuntimeLibrary,
#endif
  };
  return deps;
}

}  // namespace qv::ui
