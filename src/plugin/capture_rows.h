#pragma once
// The capture's places in the composition root: start-up row 15, shutdown
// row 12, its Present chain and release rows, the recording flag, the
// server's capture command, the cutscene's shot and the overlay's hotkeys.
#include <cstdint>

#include "network/rpc/rpc_inline_handlers.h"
#include "plugin/shutdown_steps.h"
#include "plugin/startup_steps.h"

namespace qv::core {

bool CaptureManagerInitRow(StartupRun& r);
bool CaptureManagerShutdownRow(ShutdownRun&);

void CaptureOnPresentRow(uintptr_t device);
void CaptureDeleteGrabRow();
bool CaptureRecordingRow();

void CaptureCommand(network::CaptureOp op);
bool CaptureScreenshotsEnabled();
void CaptureRequestScreenshot();
bool CaptureHandleHotkey(uint32_t vk, bool ctrl, bool shift, bool alt);

}  // namespace qv::core
