/*
 * Binds the browser runtime by full path, with one process-wide handle as the record of success.
 */
#include "ui/cef/runtime_binding.h"

#include "platform/os_env.h"
#include "platform/utf.h"

namespace qv::ui {
namespace {

void* gRuntimeModule = nullptr;

}  // namespace

bool BindRuntimeLibrary(const std::wstring& folder, core::LineSink& log) {
  // Once a load has succeeded, `folder` is ignored, even if it differs.
  if (gRuntimeModule != nullptr) return true;
  const std::wstring path = folder + L"\\" + kRuntimeLibrary;
  gRuntimeModule = platform::Os().LoadModuleByPath(path);
  if (gRuntimeModule == nullptr) {
    log.Line(core::kLogErr, "CefBackend: could not load " + platform::WideToUtf8(path) +
                                " - the browser stays off until the next page is opened");
    return false;
  }
  return true;
}

bool NoRuntimeLibrary(const std::wstring&, core::LineSink&) { return true; }

// Clears the handle without unloading the module; the next bind calls the loader again.
void ResetRuntimeLibraryForTest() { gRuntimeModule = nullptr; }

}  // namespace qv::ui
