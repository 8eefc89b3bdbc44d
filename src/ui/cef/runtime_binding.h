#pragma once
// Lazy binding of the runtime library: nothing of it is loaded before the
// first browser is asked for; then it is loaded by full path from its folder
// (the delay-load thunks resolve against it). A failed load is logged and
// tried again by the next Create.
#include <string>

#include "core/log/line_sink.h"

namespace qv::ui {

inline constexpr const wchar_t* kRuntimeLibrary = L"libcef.dll";

// Loads `folder`\libcef.dll once; true once it is loaded.
bool BindRuntimeLibrary(const std::wstring& folder, core::LineSink& log);
// A build on the stand-in has no runtime library: nothing is loaded.
bool NoRuntimeLibrary(const std::wstring& folder, core::LineSink& log);
// Tests: forget a load.
void ResetRuntimeLibraryForTest();

}  // namespace qv::ui
