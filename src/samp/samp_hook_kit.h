#pragma once
// The hooking kit behind SA:MP's hooks (the RakNet client, the incoming-RPC
// routine, the chat input): the 32-bit detour engine in the game; a host test,
// which has no 32-bit code to hook, binds a kit of its own.
#include "platform/minhook/minhook.h"

namespace kx::sdk {

struct SampHookKit {
  qv::platform::MH_STATUS (*initialize)();
  qv::platform::MH_STATUS (*create)(void* target, void* detour, void** original);
  qv::platform::MH_STATUS (*enable)(void* target);
  qv::platform::MH_STATUS (*remove)(void* target);
};

// The detour engine's own operations.
extern const SampHookKit kDetourEngineKit;

// The kit SA:MP's hooks go through now.
const SampHookKit& SampKit();
// Binds `kit` (null: the detour engine again); answers the kit bound before.
const SampHookKit* BindSampHookKit(const SampHookKit* kit);

}  // namespace kx::sdk
