#pragma once
// The browser layers' places in the composition root: start-up, frame,
// shutdown, the Present table and the overlay's window procedure.
#include <cstdint>

namespace qv::core {

void NuiInit();
void NuiTick();
void NuiShutdown();
void NuiRenderRow(uintptr_t device);
void NuiReleaseRow();
bool NuiCapturesInput();
bool NuiOnInput(uint32_t msg, uintptr_t wParam, intptr_t lParam);
// The browser runtime's one drain, when the game window closes.
void BrowserRuntimeShutdown();

}  // namespace qv::core
