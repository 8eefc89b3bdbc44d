// The preview's state machine: open and close commands, the per-frame load,
// the in-frame draw from the spliced call, and the one result per open.
#include "render/model_preview/model_preview.h"

#include "core/log/log.h"
#include "core/settings/config.h"
#include "platform/os_env.h"
#include "render/toast_ops.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::render {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;

namespace {
// Used when the bounds cannot be computed. They must be positive, because DrawInFrame counts a
// frame with a zero radius as a failed draw.
constexpr float kFallbackRadiusVehicle = 3.0f;
constexpr float kFallbackRadiusOther = 1.2f;
constexpr uint32_t kIdleSpinAfterMs = 3000;
}  // namespace

const PreviewSettings& ModelPreview::Settings() {
  if (!settingsRead_) {
    settingsRead_ = true;
    const core::Config& c = core::Config::Instance();
    settings_.clearDepth = c.GetBool("asset_preview_clear", true);
    settings_.drawModel = c.GetBool("asset_preview_model", true);
    settings_.spin = c.GetBool("asset_preview_spin", true);
    settings_.spinSpeed = c.GetFloat("asset_preview_spin_speed", 0.45f);
    settings_.tint = c.GetInt("asset_preview_tint", 40);
  }
  return settings_;
}

// An open is read whole into locals first, so a short message, or one with a zero dff asset,
// returns before the preview on screen is touched.
void ModelPreview::OnPreviewCommand(RakNet::BitStream& stream) {
  uint8_t op = 0;
  if (!stream.Read(op)) return;
  if (op == 1) {
    if (IsPreviewOpen(state)) {
      resultSent = true;  // the server closed it: no answer goes back
      // Only marks the state; the next OnGameProcess frees the model.
      state = ModelPreviewState::Closing;
    }
    return;
  }
  if (op != 0) return;
  uint32_t dff = 0, txd = 0;
  uint8_t newKind = 0, newFlags = 0;
  std::string newTitle, newText;
  if (!stream.Read(dff) || !stream.Read(txd) || !stream.Read(newKind) || !stream.Read(newFlags) ||
      !network::ReadString8(&stream, newTitle, kPreviewTitleMax) ||
      !network::ReadString8(&stream, newText, kPreviewTextMax) || dff == 0)
    return;
  // An unknown kind is treated as a vehicle rather than refused.
  if (newKind >= kPreviewKinds) newKind = 0;

  // Has to run before the fields below are set, since it ends by putting the state back to Idle
  // and clearing the view.
  ReleaseModel();  // a preview already up is replaced without an answer
  dffAsset = dff;
  txdAsset = txd;
  kind = newKind;
  flags = newFlags;
  title = std::move(newTitle);
  text = std::move(newText);
  resultOwed = true;
  resultSent = false;
  yaw = 0.6f;
  pitch = 0.25f;
  zoom = 1.0f;
  spinAngle = 0;
  drawFailures = 0;
  drawnOnce = false;
  // An empty rectangle holds off DrawInFrame until the window has supplied a real one.
  viewW = viewH = 0;
  lastTick = lastInteractionTick = openTick = platform::Os().TickCount();
  state = ModelPreviewState::Loading;

  // Checked after the state is set up, because Fail only records the failure: the result is
  // already marked as owed, and Close sends it later.
  if (!core::Config::Instance().GetBool("asset_preview", true)) {
    Fail(kPreviewDisabled, "previews disabled in qv-plugin.ini (asset_preview=0)");
  } else if (deps_.RendererDisabled()) {
    Fail(kPreviewFailed, "RW preview renderer unavailable (earlier fault)");
  } else {
    LogF(kLogInf, "ModelPreview: open requested - dff asset %u, txd %u, kind %u%s", dffAsset, txdAsset,
         static_cast<unsigned>(kind), (flags & 1) != 0 ? " (buy button)" : "");
  }
}

// Called each frame while Loading, and returns without a change of state until the files are
// cached. It then does the rest in one go: scene, splice, clump, bounds. A step that fails goes to
// Fail and leaves what was already built for ReleaseModel to take down.
void ModelPreview::LoadStep() {
  const std::string dffPath = deps_.CachedPath(dffAsset);
  const std::string txdPath = txdAsset != 0 ? deps_.CachedPath(txdAsset) : std::string();
  const bool ready = !dffPath.empty() && (txdAsset == 0 || !txdPath.empty());
  if (!ready) {
    if (platform::Os().TickCount() - openTick >= kPreviewAssetWaitMs)
      Fail(kPreviewFailed, "assets never arrived in the cache (30 s)");
    return;
  }
  if (deps_.RendererDisabled() || !deps_.EnsureScene()) {
    Fail(kPreviewFailed, "preview camera could not be built");
    return;
  }
  if (!deps_.InstallSplice()) {
    Fail(kPreviewFailed, "no place in the game's frame to draw from");
    return;
  }
  clump = deps_.LoadClump(dffPath, txdPath, kind == 0);
  if (clump == 0) {
    Fail(kPreviewFailed, "DFF did not load as a clump");
    return;
  }
  // Missing bounds do not end the preview: the model is shown around its origin with a fallback
  // radius.
  if (deps_.RendererDisabled() || !deps_.ComputeBounds(clump, centre, &radius)) {
    centre[0] = centre[1] = centre[2] = 0;
    radius = kind == 0 ? kFallbackRadiusVehicle : kFallbackRadiusOther;
  }
  if (kind == 0) deps_.HideDamageAtomics(clump);
  state = ModelPreviewState::Shown;
  // Restarts the frame clock, so the time spent loading is not taken for the first frame's length.
  lastTick = platform::Os().TickCount();
  LogF(kLogInf, "ModelPreview: clump loaded - preview window up (centre %.2f %.2f %.2f, radius %.2f)", centre[0],
       centre[1], centre[2], radius);
}

void ModelPreview::OnGameProcess() {
  switch (state) {
    case ModelPreviewState::Loading:
      LoadStep();
      break;
    case ModelPreviewState::Shown: {
      const uint32_t now = platform::Os().TickCount();
      // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF8 to 0x00000008
      // is 16 ms, so dt is 0.016.
      const float dt = static_cast<float>(now - lastTick) / 1000.0f;
      lastTick = now;
      // After three seconds without interaction the yaw grows by 0.5 per second, 0.008 for a 16 ms
      // frame. Frames of a quarter second or longer add nothing, so a stall does not make the
      // model jump.
      if (now - lastInteractionTick > kIdleSpinAfterMs && dt < 0.25f) yaw += dt * 0.5f;
      break;
    }
    case ModelPreviewState::Closing:
      ReleaseModel();
      break;
    default:
      break;
  }
}

void ModelPreview::DrawInFrame() {
  if (shutDown_ || state != ModelPreviewState::Shown || clump == 0) return;
  // The rectangle is dropped here too, so one supplied before the focus was lost is not drawn into
  // afterwards.
  if (!deps_.GameWindowFocused()) {
    viewW = viewH = 0;
    return;
  }
  const int32_t x = viewX, y = viewY, w = viewW, h = viewH;
  viewW = viewH = 0;  // the window supplies the rectangle again next frame
  // A missing or tiny rectangle returns before the failure count, so a frame without a window does
  // not count against the renderer.
  if (w < kPreviewMinViewSide || h < kPreviewMinViewSide) return;
  const PreviewSettings& s = Settings();
  if (!deps_.RendererDisabled() && radius > 0 &&
      deps_.RenderInFrame(clump, centre, radius, yaw + spinAngle, pitch, zoom, x, y, w, h, s.clearDepth,
                          s.drawModel)) {
    drawFailures = 0;
    drawnOnce = true;
    return;
  }
  // Only failures in a row add up: 89 of them and one good draw start again from zero, while the
  // 90th gives up.
  if (++drawFailures == kPreviewDrawFailureLimit) Fail(kPreviewFailed, "the model could not be drawn into the frame");
}

// Sends at most one result per open; a second call before the release finds resultSent set. The
// clump outlives this call and is freed in the next OnGameProcess.
void ModelPreview::Close(uint8_t code) {
  if (state == ModelPreviewState::Idle) return;
  if (resultOwed && !resultSent) {
    resultSent = true;
    deps_.SendResult(code, dffAsset);
  }
  state = ModelPreviewState::Closing;
}

// Sends nothing to the server. The Failed state stops loading and drawing, and the owed result
// waits for Close or Shutdown, with the code kept in failCode.
void ModelPreview::Fail(uint8_t code, const char* reason) {
  LogF(kLogWrn, "ModelPreview: FAILED (dff asset %u) - %s", dffAsset, reason ? reason : "?");
  PushToast(ToastType::Warning, "3D náhled / preview", "Model se nepodařilo zobrazit.", 4000);
  failCode = code;
  state = ModelPreviewState::Failed;
  viewW = viewH = 0;
}

// Also right with no clump: after a failed load the scene and dictionary still have to go. The
// clump is destroyed first, ahead of the textures and scene it was drawn with. The owed result is
// left alone, so a caller that must answer does so before this.
void ModelPreview::ReleaseModel() {
  if (clump != 0) deps_.DestroyClump(clump);
  clump = 0;
  deps_.ReleaseTxd();
  deps_.TeardownScene();
  state = ModelPreviewState::Idle;
  viewW = viewH = 0;
  drawnOnce = false;
}

void ModelPreview::OnDeviceReset() {
  if (state == ModelPreviewState::Idle) return;
  viewW = viewH = 0;
  LogF(kLogInf, "ModelPreview: device Reset while the preview was open - one frame skipped, the window stays");
}

void ModelPreview::Shutdown() {
  if (shutDown_) return;
  // Comes before ReleaseModel, which sets Idle and would make this test miss the owed result.
  if (state != ModelPreviewState::Idle && resultOwed && !resultSent) {
    resultSent = true;
    deps_.SendResult(kPreviewClosed, dffAsset);
  }
  ReleaseModel();
  // Set before the revert: if the old call cannot be put back, the thunk still calls DrawInFrame,
  // which then returns at once.
  shutDown_ = true;
  deps_.RevertSplice();
}

}  // namespace qv::render
