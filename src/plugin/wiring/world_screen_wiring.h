#pragma once
// The world textures' and world screens' rows in the start-up, frame,
// shutdown and Present-release tables, the exit teardown and the overlay's
// window-close entry.
#include "plugin/shutdown_steps.h"
#include "plugin/startup_steps.h"

namespace qv::core {

bool WorldTextureInitRow(StartupRun& r);
bool WorldScreenInitRow(StartupRun& r);
void WorldTextureStage(void*);
void WorldScreenStage(void*);
bool WorldScreenShutdownRow(ShutdownRun&);
bool WorldTextureShutdownRow(ShutdownRun&);
// Present release row: drops the rasters before the device resets.
void WorldScreenReleaseRow();
// The exit teardown's and the window close's step.
void StopWorldScreens();

}  // namespace qv::core
