// The slot's callback as the game calls it: thiscall, the ped in ecx.
#include <cstdint>

#include "world/actors/civ_ped_hook.h"

namespace qv::gta {

namespace {
void __attribute__((thiscall)) CivPedUpdateThunk(uint32_t ped) { CivPedHook::Instance().OnProcessControl(ped); }
}  // namespace

uint32_t CivPedCallbackAddress() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&CivPedUpdateThunk)); }

}  // namespace qv::gta
