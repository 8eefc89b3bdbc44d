#pragma once
// The runtime's start arguments from the module handle the program was given.
#include "include/cef_app.h"

namespace qv::ui {

inline CefMainArgs MainArgsOf(void* instance) {
#ifdef _WIN32
  // The runtime's own headers take an HINSTANCE here and nothing looser.
  return CefMainArgs(static_cast<HINSTANCE>(instance));
#else
  // Host builds only (no deliverable): the stand-in carries the handle through.
  return CefMainArgs(instance);
#endif
}

}  // namespace qv::ui
