/*
 * Holds one process-wide pointer to the table of hook functions and falls back to the detour
 * engine's table while nothing is bound.
 */
#include "samp/samp_hook_kit.h"

#include <atomic>

namespace kx::sdk {
namespace {

std::atomic<const SampHookKit*> g_bound{nullptr};

}  // namespace

const SampHookKit kDetourEngineKit = {
    &qv::platform::MH_Initialize,
    &qv::platform::MH_CreateHook,
    &qv::platform::MH_EnableHook,
    &qv::platform::MH_RemoveHook,
};

const SampHookKit& SampKit() {
  const SampHookKit* kit = g_bound.load(std::memory_order_acquire);
  return kit != nullptr ? *kit : kDetourEngineKit;
}

const SampHookKit* BindSampHookKit(const SampHookKit* kit) {
  // The pointer is kept as given, so a bound kit must outlive its binding.
  return g_bound.exchange(kit, std::memory_order_acq_rel);
}

}  // namespace kx::sdk
