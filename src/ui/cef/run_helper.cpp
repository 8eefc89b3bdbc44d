#include "ui/cef/run_helper.h"

#include "include/cef_app.h"

namespace qv::ui {

int RunHelper(void* instance) {
  CefEnableHighDPISupport();
  const CefMainArgs args(static_cast<cef_instance_handle_t>(instance));
  // No application object: sub-processes take everything from the browser process.
  return CefExecuteProcess(args, nullptr, nullptr);
}

}  // namespace qv::ui
