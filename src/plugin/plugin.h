#pragma once
// The core object: brings the plug-in up on its start-up thread and takes it
// down again, once, on the way out.
#include <cstdint>
#include <string>

#include "plugin/plugin_state.h"

namespace qv::core {

class Plugin {
 public:
  // Under the loader lock, once, after the gate accepted the load.
  void OnAttach(void* moduleHandle);
  // The body of the start-up thread.
  void InitThread();
  // The ordered teardown; only after a full start-up, at most once per start.
  void Shutdown();

  // The data folder (no trailing separator), created when missing.
  static std::string GetDataDir();
};

// The one core object.
extern Plugin gPlugin;


}  // namespace qv::core
