#pragma once
// What the attach, start-up, frame and shutdown rows share about the running
// plug-in. The rows take this record, never the Plugin object, so the tables
// and Plugin do not include each other.
#include <atomic>
#include <cstdint>

#include "plugin/splash_line.h"

namespace qv::core {

// samp.dll as the start-up thread found it; 0 until found.
struct SampModule {
  uint32_t base = 0;
  uint32_t sizeOfImage = 0;
  bool resolved = false;
};

struct PluginState {
  std::atomic<bool> ready{false};      // set only at the very end of a full start-up
  // Every row up to the exit hook ran: the game holds the module's detours, so
  // the teardown is owed even when the last row (the SA:MP layer) stops.
  std::atomic<bool> installed{false};
  std::atomic<bool> unloading{false};  // set just before a teardown from a FreeLibrary detach
  void* module = nullptr;              // HMODULE of qv-plugin
  SampModule samp;
  SplashLine splash;
};

// The one record of this process.
PluginState& GetPluginState();

}  // namespace qv::core
