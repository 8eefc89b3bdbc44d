/*
 * Joins the Direct3D hook to the settings, the overlay, the model preview and post-processing.
 * Installing binds the readers and rows first, hands the production rows to the hook, and starts
 * post-processing last. The status line is separate: it reports whether the Direct3DCreate9 hook
 * is armed and installs nothing.
 */
#include "plugin/wiring/d3d_wiring.h"
#include "plugin/wiring/model_preview_wiring.h"

#include "core/log/log.h"
#include "core/settings/config.h"
#include "network/owner_rows/samp_dialog_ops.h"
#include "network/peersync/peer_sync.h"
#include "plugin/wiring/overlay_wiring.h"
#include "render/postfx/postfx.h"

namespace qv::core {
namespace {

bool DialogActive() { return fixes::CurrentSampDialogOps().isDialogActive(); }

// Settings are loaded first because PostFX takes its configuration from them in Init.
void PostFxInit() {
  Config::Instance().EnsureLoaded();
  render::PostFX::Instance().Init(Config::Instance());
}

}  // namespace

void BindDirect3DReaders() {
  network::BindBackBufferSize(&render::D3DHook::BackBufferSize);
  render::D3DHook::Instance().SetDialogActive(&DialogActive);
}

void LogDirect3DStatus() {
  render::D3DHook& hook = render::D3DHook::Instance();
  const unsigned attempts = hook.Direct3DCreate9Attempts();
  if (hook.Direct3DCreate9Armed()) {
    Config::Instance().EnsureLoaded();
    const bool coerce = Config::Instance().GetBool("coerce_10bit", true);
    LogF(kLogInf, "D3DHook: present-parameter hook armed (Direct3DCreate9, attempt %d) - 10-bit coercion %s",
         static_cast<int>(attempts), coerce ? "ON (coerce_10bit=1, default)" : "off (coerce_10bit=0)");
  } else {
    LogF(kLogWrn, "D3DHook: present-parameter hook NOT armed after %d attempts%s - borderless_fullscreen cannot take effect",
         static_cast<int>(attempts), "");
  }
}

void InstallDirect3DHooks() {
  BindDirect3DReaders();
  // Both row sets are bound before Install, so a Present arriving as soon as the hook is live
  // finds them in place.
  BindOverlayRows();
  BindModelPreviewRows();
  render::D3DHook::Instance().Install(ProductionPresentRows());
  PostFxInit();
}

}  // namespace qv::core
