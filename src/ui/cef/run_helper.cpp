#include "ui/cef/run_helper.h"

#include "include/cef_app.h"
#include "ui/cef/main_args.h"

namespace qv::ui {

int RunHelper(void* instance) {
  CefEnableHighDPISupport();
  const CefMainArgs args = MainArgsOf(instance);
  // No application object: sub-processes take everything from the browser process.
  return CefExecuteProcess(args, nullptr, nullptr);
}

}  // namespace qv::ui
