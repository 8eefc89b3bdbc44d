// The capture's places in the composition root reach the one instance.
#include <gtest/gtest.h>

#include "network/rpc/rpc_inline_handlers.h"
#include "overlay/overlay_owners.h"
#include "plugin/capture_rows.h"
#include "plugin/shutdown_steps.h"
#include "plugin/startup_steps.h"
#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/overlay_wiring.h"
#include "render/capture/capture_manager.h"
#include "world/cutscene/cutscene_manager.h"

namespace qv::core {
namespace {

// Checks that the start-up, shutdown, present, network, cutscene and overlay tables point at the
// capture's own functions, then that calling several of those functions before start-up leaves the
// shared CaptureManager not recording. The first test only compares addresses and runs none of the
// rows.
TEST(CaptureWiring, EveryRowIsBoundToTheCapture) {
  // Row numbers count from 1 and indexes from 0, so index 14 holds row 15. Inserting an earlier
  // row shifts both and fails here.
  EXPECT_EQ(ManagerInitTable()[14].number, 15);
  EXPECT_EQ(ManagerInitTable()[14].run, &CaptureManagerInitRow);
  EXPECT_EQ(ShutdownSteps()[11].number, 12);
  EXPECT_EQ(ShutdownSteps()[11].run, &CaptureManagerShutdownRow);
  const render::PresentRows& rows = ProductionPresentRows();
  EXPECT_EQ(rows.chain[4].run, &CaptureOnPresentRow);
  EXPECT_EQ(rows.release[3].run, &CaptureDeleteGrabRow);
  EXPECT_EQ(rows.recording, &CaptureRecordingRow);
  EXPECT_EQ(network::ProductionInlineTargets().capture, &CaptureCommand);
  EXPECT_EQ(gta::ProductionCutsceneDeps().screenshotsEnabled, &CaptureScreenshotsEnabled);
  EXPECT_EQ(gta::ProductionCutsceneDeps().requestScreenshot, &CaptureRequestScreenshot);

  EXPECT_EQ(ProductionOverlayOwners().captureHandleHotkey, &CaptureHandleHotkey);
}

// Not ready (no start-up ran): every entry leaves the capture idle.
TEST(CaptureWiring, EntriesBeforeStartUpDoNothing) {
  EXPECT_FALSE(CaptureHandleHotkey(122, false, false, false));
  CaptureCommand(network::CaptureOp::StartRecording);
  EXPECT_FALSE(CaptureRecordingRow());
  // The address is no real device, so the row must return without dereferencing it.
  CaptureOnPresentRow(0x1234);
  CaptureDeleteGrabRow();
  EXPECT_FALSE(render::CaptureManager::Instance().IsRecording());
}

}  // namespace
}  // namespace qv::core
