#pragma once
// pednobody_crash: after the game made (or failed to make) an entity's body,
// a ped still without one gets its model requested and the body made again;
// when that fails too it gets a stock model instead, and later peds of the
// same model get that substitute straight away. The decision is a plain
// function over Mem() with the game's creation handed in; the detour only
// forwards to it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/function_ref.h"

namespace qv::fixes::pedbody {

bool InstallPedNoBodyFix();
bool UninstallPedNoBodyFix();

// The detour's body: runs `create` (the game's creation through the
// trampoline, with the caller's ECX and EDX), then mends a ped left without a body.
void OnCreateRwObject(uint32_t entity, platform::FunctionRef<void()> create);

struct ModelSubstitution {
  int32_t model;
  int32_t substitute;
};
// The substitutions made so far, oldest first.
std::span<const ModelSubstitution> PedSubstitutions();
bool ModelRetried(int32_t model);

void ResetPedNoBodyForTest();

}  // namespace qv::fixes::pedbody
