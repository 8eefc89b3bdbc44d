#pragma once
// The teardown order as data. Every detour goes first, so nothing the game,
// SA:MP or Direct3D still calls can reach a half-destroyed component; each row
// runs under its own fault guard so one failing component does not abort the
// rest of the exit. Components not built yet stand here as no-op rows.
#include <cstdint>
#include <span>

#include "core/frame/frame_dispatch.h"
#include "plugin/order_row.h"
#include "plugin/plugin_state.h"

namespace qv::core {

struct ShutdownDeps {
  void (*removeAllHooks)();  // every detour recorded by the hook manager
  void (*stopPresence)();    // the chat-presence worker ends by itself
  void (*flushSettings)();   // waits for a settings write still pending
};
const ShutdownDeps& ProductionShutdownDeps();

struct ShutdownRun {
  PluginState& state;
  const ShutdownDeps& deps;
};

// Every row runs: what a row returns is not read.
std::span<const OrderRow<ShutdownRun>> ShutdownSteps();

// Runs the rows when `plugin` is ready or its start-up got as far as the exit
// hook, and no teardown is running yet; a row that faults is logged and
// skipped. Returns false when it did nothing.
bool RunShutdown(PluginState& state, std::span<const OrderRow<ShutdownRun>> steps, const ShutdownDeps& deps,
                 StageGuard guard);

// After the components: a settings change still queued for the background
// writer reaches the file before the process ends. Guarded like a row.
void FlushSettings(const ShutdownDeps& deps, StageGuard guard);

}  // namespace qv::core
