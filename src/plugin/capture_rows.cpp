/*
 * Connects the single capture manager to the plugin's tables, Present chain, server commands and
 * hotkeys. Only start-up goes through a guard here; the other functions forward directly, so a
 * fault in them reaches their caller.
 */
#include "plugin/capture_rows.h"

#include "core/log/log.h"
#include "plugin/guarded_call.h"
#include "render/capture/capture_manager.h"

namespace qv::core {
namespace {

render::CaptureManager& Capture() { return render::CaptureManager::Instance(); }

}  // namespace

bool CaptureManagerInitRow(StartupRun& r) {
  if (!GuardedCall(r.guard, [] { Capture().Init(); }))
    LogF(kLogErr, "Plugin: %s faulted at start-up - skipped", "CaptureManager");
  // A fault is logged but still returns true, so losing capture does not fail the row.
  return true;
}

bool CaptureManagerShutdownRow(ShutdownRun&) {
  Capture().Shutdown();
  return true;
}

void CaptureOnPresentRow(uintptr_t device) { Capture().OnPresent(device); }
void CaptureDeleteGrabRow() { Capture().DeleteGrab(); }
bool CaptureRecordingRow() { return Capture().IsRecording(); }

void CaptureCommand(network::CaptureOp op) {
  // There is no default case: a value outside these four operations does nothing.
  switch (op) {
    case network::CaptureOp::Screenshot:
      Capture().RequestScreenshot();
      break;
    case network::CaptureOp::StartRecording:
      Capture().StartRecording();
      break;
    case network::CaptureOp::StopRecording:
      Capture().StopRecording();
      break;
    case network::CaptureOp::ToggleRecording:
      Capture().ToggleRecording();
      break;
  }
}

bool CaptureScreenshotsEnabled() { return Capture().ScreenshotsEnabled(); }
void CaptureRequestScreenshot() { Capture().RequestScreenshot(); }
// The manager's answer is passed back unchanged, for the caller to act on.
bool CaptureHandleHotkey(uint32_t vk, bool ctrl, bool shift, bool alt) {
  return Capture().HandleHotkey(vk, ctrl, shift, alt);
}

}  // namespace qv::core
