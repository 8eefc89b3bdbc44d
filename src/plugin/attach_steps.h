#pragma once
// What the module does under the loader lock, as data: the entry's gate check
// and the attach rows. Nothing here may wait on another thread or use the
// logger (it is not open yet); outcomes the start-up thread reports later are
// kept by the components themselves. Pieces not built yet stand as no-op rows.
#include <cstdint>
#include <span>

#include "core/frame/frame_dispatch.h"
#include "plugin/order_row.h"
#include "plugin/plugin_state.h"

namespace qv::core {

struct AttachDeps {
  bool (*preCheck)();          // the load-time gate; false refuses the load
  bool (*gateAllowsAttach)();  // false: gate on and no "-h" host
  bool (*pinModule)(void* module);
  // Byte-checked against its own pattern, so it needs no version check.
  void (*patchVehicleStructPool)();
  bool (*gameVersionCheck)();
  bool (*installLineFix)();
  // Records the calling thread (the game's loading thread) for the swap.
  bool (*startPoolEnlarger)();
  bool (*installVehicleStructGuards)();
  bool (*installNullObjectGuard)();
  // Byte-checked against its own site; writes the line the start-up thread logs.
  bool (*installSplashHook)(SplashLine* line);
  bool (*startStartupThread)();
};
const AttachDeps& ProductionAttachDeps();

struct AttachRun {
  PluginState& state;
  const AttachDeps& deps;
  void* module;
  StageGuard guard = &GuardStage;
};

// Run by RunRows; a row returning false installs nothing further.
std::span<const OrderRow<AttachRun>> AttachSteps();

// The entry's verdict: a gate that faults refuses the load.
bool LoadAllowed(const AttachDeps& deps, StageGuard guard = &GuardStage);

}  // namespace qv::core
