/*
 * Connects the SA:MP client fixes to settings, the pool reader and the plugin's state.
 * InstallSampFixes binds the dialog fix first and then passes the module's base and size to the
 * others; later callers reach the dialog through its published row.
 */
#include "plugin/wiring/samp_fixes_wiring.h"

#include "core/log/log.h"
#include "core/settings/config.h"
#include "fixes/samp_caves/samp_cave_fixes.h"
#include "fixes/samp_dialog/samp_dialog.h"
#include "fixes/samp_fps/samp_fps_unlock.h"
#include "network/owner_rows/samp_dialog_ops.h"
#include "plugin/plugin_state.h"
#include "samp/pools/samp_pool.h"
#include "samp/rak_hooks.h"

namespace qv::core {
namespace {

uint8_t PoolBuild() { return static_cast<uint8_t>(network::SampPool::Instance().version()); }
const char* PoolBuildName() { return network::SampPool::Instance().VersionName(); }

// Takes the module's range from the plugin state when the probe runs, so binding may come before
// that range is known.
bool DialogProbe() {
  const SampModule& samp = GetPluginState().samp;
  return fixes::SampDialog::Instance().Init(samp.base, samp.sizeOfImage);
}
bool DialogAvailable() { return fixes::SampDialog::Instance().IsAvailable(); }
bool DialogRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  return fixes::SampDialog::Instance().GetDialogRect(x, y, w, h);
}
bool DialogShown() { return fixes::SampDialog::Instance().IsDialogActive(); }

constexpr fixes::SampDialogOps kDialogRow{&DialogProbe, &DialogAvailable, &DialogRect, &DialogShown};

}  // namespace

void BindSampDialog() {
  // The readers go in before the row is published, so a caller that arrives through the row finds
  // them set.
  fixes::SampDialog::Instance().SetDeps({&PoolBuild, &PoolBuildName, &kx::sdk::ReplayBlockedRpc});
  fixes::BindSampDialogOps(&kDialogRow);
}

void InstallSampFixes(uint32_t base, uint32_t sizeOfImage) {
  BindSampDialog();
  Config& config = Config::Instance();
  // A missing setting counts as on.
  if (config.GetBool("samp_f5_vehmodel_fix", true)) fixes::SampF5Fix::Instance().Install(base, sizeOfImage);
  if (config.GetBool("samp_dxut_stateblock_fix", true)) fixes::SampDxutFix::Instance().Install(base, sizeOfImage);
  fixes::SampFpsUnlock::Instance().SetSampImage(base, sizeOfImage);
}

}  // namespace qv::core
