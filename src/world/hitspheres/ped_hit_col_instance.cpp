// The production wiring of the hit-sphere repair: the setting, the system
// clock, the hook through HookManager as a named site, SA:MP's pools.
#include "core/hooks/hook_manager.h"
#include "core/hooks/hook_site.h"
#include "core/settings/config.h"
#include "game/game_routines.h"
#include "world/hitspheres/ped_hit_col.h"
#include "platform/os_env.h"

namespace qv::gta {
namespace {

bool ReadEnabledSetting() { return qv::core::Config::Instance().GetBool("skin_hitbox_fix", true); }
uint32_t RealTick() { return qv::platform::Os().TickCount(); }
bool HookThroughManager(uint32_t target, void* detour, void** trampoline) {
  const qv::core::HookSite site{routines::kAnimatePedColModelSkinned.Name(), target, detour, trampoline};
  return qv::core::HookManager::Instance().Install(site).ok();
}

}  // namespace

// Built on first use, so no other file's static start-up can see it half made.
const PedHitColDeps& ProductionPedHitColDeps() {
  static const PedHitColDeps deps{&ReadEnabledSetting, &RealTick, &HookThroughManager, &ProductionSampLink()};
  return deps;
}

PedHitCol& PedHitCol::Instance() {
  static PedHitCol instance;
  return instance;
}

void PedHitColTick() { PedHitCol::Instance().Tick(); }

}  // namespace qv::gta
