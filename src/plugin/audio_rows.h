#pragma once
// The hit sound's and the radio's rows in the start-up, frame and shutdown
// tables.
#include "plugin/shutdown_steps.h"
#include "plugin/startup_steps.h"

namespace qv::core {

bool RadioManagerInitRow(StartupRun& r);
void RadioStage(void*);
bool RadioManagerShutdownRow(ShutdownRun&);

bool HitSoundInitRow(StartupRun& r);
void HitSoundStage(void*);
bool HitSoundShutdownRow(ShutdownRun&);

}  // namespace qv::core
