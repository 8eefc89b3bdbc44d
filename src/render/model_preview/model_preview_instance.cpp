// The process-wide preview and what it is wired to: the asset cache, the
// server link, the game window, the Idle call splice and the RenderWare side.
#include <string>

#include "assets/asset_manager.h"
#include "assets/rw/preview_renderer.h"
#include "assets/rw/rw_routines.h"
#include "network/rpc/rpc_sender.h"
#include "platform/fault_guard.h"
#include "platform/os_env.h"
#include "platform/window_system.h"
#include "render/model_preview/idle_call_splice.h"
#include "render/model_preview/model_preview.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::render {
namespace {

using assets::rw::PreviewRenderer;
namespace RR = assets::rw::routines;

// Called by the thunk inside the game's Idle, right after RenderEffects.
void DrawAfterRenderEffects() {
  // The thunk enters this from the game's own code, so a fault while drawing ends at this guard
  // instead of spreading into the game's frame.
  platform::RunGuarded([] { ModelPreview::Instance().DrawInFrame(); });
}

// Forwards the preview's requests to process-wide services. The splice is the only state it holds,
// so the outcome of the one patch attempt lasts as long as this object.
class ProductionPreviewDeps final : public ModelPreviewDeps {
 public:
  std::string CachedPath(uint32_t assetId) override { return assets::AssetManager::Instance().GetCachedPath(assetId); }
  // The body is the code byte followed by the four-byte dff asset id, which tells the server which
  // open is being answered; the reader must take them in that order.
  void SendResult(uint8_t code, uint32_t dffAsset) override {
    RakNet::BitStream body;
    body.Write(code);
    body.Write(dffAsset);
    network::SendChannelRpc(network::WireByte(network::ClientEvent::PreviewResult), &body);
  }
  bool GameWindowFocused() override {
    platform::WindowSystem& w = platform::Os().Windows();
    return w.Active() == w.Foreground();
  }
  // Reached on every load, but the splice patches once and then repeats its first outcome.
  bool InstallSplice() override { return splice_.Install(ForwardSlot::kPreview, &DrawAfterRenderEffects); }
  void RevertSplice() override { splice_.Revert(); }
  bool RendererDisabled() override { return R().Disabled(); }
  bool EnsureScene() override { return R().EnsureScene(); }
  // Loading may change the game's current texture dictionary, so the old one is noted first and
  // set again afterwards, even when the load returns zero.
  uint32_t LoadClump(const std::string& dff, const std::string& txd, bool vehicle) override {
    uint32_t previous = 0;
    // If the current dictionary cannot be read, or is the preview's own, zero is restored instead.
    // Otherwise the game would be left pointing at a dictionary that ReleaseTxd later lets go.
    if (!RR::kRwTexDictionaryGetCurrent.CallGuarded(&previous) || previous == R().Dictionary()) previous = 0;
    const uint32_t clump = R().PreviewLoadClump(dff.c_str(), txd.c_str(), vehicle);
    RR::kRwTexDictionarySetCurrent.CallGuarded<uint32_t>(nullptr, previous);
    return clump;
  }
  bool ComputeBounds(uint32_t clump, float centre[3], float* radius) override {
    return R().ComputeBounds(clump, centre, radius);
  }
  void HideDamageAtomics(uint32_t clump) override { R().HideDamageAtomics(clump); }
  bool RenderInFrame(uint32_t clump, const float centre[3], float radius, float yaw, float pitch, float zoom, int32_t x,
                     int32_t y, int32_t width, int32_t height, bool clearDepth, bool drawModel) override {
    return R().RenderInFrame(clump, centre, radius, yaw, pitch, zoom, x, y, width, height, clearDepth, drawModel);
  }
  void DestroyClump(uint32_t clump) override { R().PreviewDestroyClump(clump); }
  void ReleaseTxd() override { R().PreviewReleaseTxd(); }
  void TeardownScene() override { R().TeardownScene(); }

 private:
  static PreviewRenderer& R() { return PreviewRenderer::Instance(); }
  IdleCallSplice splice_;
};

}  // namespace

ModelPreviewState ModelPreviewStateNow() { return ModelPreview::Instance().state; }
// The overlay's Escape: the player closed it.
void ModelPreviewCloseByUser(bool) { ModelPreview::Instance().Close(kPreviewClosed); }
void ModelPreviewCommand(RakNet::BitStream& stream) { ModelPreview::Instance().OnPreviewCommand(stream); }
// Must be called every frame: loading and the idle turn advance only here, and a closed preview
// waits for it to free its model.
void ModelPreviewFrameStep() { ModelPreview::Instance().OnGameProcess(); }
// Sends a result still owed, so the server link has to be usable when this is called.
void ModelPreviewShutdown() { ModelPreview::Instance().Shutdown(); }
void ModelPreviewDeviceReset() { ModelPreview::Instance().OnDeviceReset(); }

ModelPreview& ModelPreview::Instance() {
  // Declared ahead of the preview, which keeps a reference to it. Function statics are destroyed
  // in reverse order of construction, so it also outlives the preview at exit. Both are built by
  // whichever entry is called first.
  static ProductionPreviewDeps deps;
  static ModelPreview instance(deps);
  return instance;
}

}  // namespace qv::render
