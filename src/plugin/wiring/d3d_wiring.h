#pragma once
// The Direct3D hook's place in the core's orders: what attach row 4, start-up
// rows 8 and 25 call, and the table of what every Present draws and every
// Reset releases.
#include "render/d3d9/d3d_hook.h"
#include "render/d3d9/present_rows.h"

namespace qv::core {

// Production's draw chain and release list, with their ids.
const render::PresentRows& ProductionPresentRows();

// Points the readers of the hook's state (peer sync's screen size, the
// watchdog's dialog question) at their sources.
void BindDirect3DReaders();

// Start-up row 8: whether the present-parameter hook is armed.
void LogDirect3DStatus();

// Start-up row 25, after the RPC manager: the hooks, then post-processing.
void InstallDirect3DHooks();

}  // namespace qv::core
