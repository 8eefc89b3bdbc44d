#pragma once
// The loading screen's places in the composition root: start-up manager
// row 18 (which also publishes its row for the handshake and the RequestSpawn
// observer) and frame row 27. The overlay's ESC entry is in overlay_wiring.cpp.
#include "plugin/startup_steps.h"

namespace qv::core {

// Points the handshake's and the RequestSpawn observer's row at the screen.
void BindLoadscreenRows();
// Manager row 18: the row, then the settings.
bool LoadscreenInitRow(StartupRun& r);
// Frame row 27.
void LoadscreenStage(void*);

}  // namespace qv::core
