/*
 * Plain functions over the one NuiManager, so that tables such as the overlay's owners row can
 * hold their addresses. BrowserRuntimeShutdown alone goes to CefBackend, because closing the
 * layers and draining the runtime are separate steps.
 */
#include "plugin/wiring/nui_wiring.h"

#include "ui/cef/cef_backend.h"
#include "ui/nui/nui_manager.h"

namespace qv::core {

void NuiInit() { ui::NuiManager::Instance().Init(); }
void NuiTick() { ui::NuiManager::Instance().Tick(); }
void NuiShutdown() { ui::NuiManager::Instance().Shutdown(); }
void NuiRenderRow(uintptr_t device) { ui::NuiManager::Instance().Render(device); }
void NuiReleaseRow() { ui::NuiManager::Instance().ReleaseTextures(); }
bool NuiCapturesInput() { return ui::NuiManager::Instance().AnyCapturesInput(); }
bool NuiOnInput(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return ui::NuiManager::Instance().OnInput(msg, wParam, lParam);
}
void BrowserRuntimeShutdown() { ui::CefBackend::ShutdownRuntime(); }

}  // namespace qv::core
