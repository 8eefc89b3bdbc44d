// The attach-time detours: real 32-bit code standing in for game functions,
// keeping each one's calling convention so the stack stays balanced.
#include <cstdint>

#include "core/guards/attach_guards.h"
#include "core/log/log.h"
#include "core/guards/vehicle_line_fix.h"

// A detour must share its target's convention: thiscall takes the object in ecx and pops its own
// stack arguments, cdecl leaves them to the caller. A mismatch would shift the game's stack.
#define QV_CDECL __attribute__((cdecl))
#define QV_THISCALL __attribute__((thiscall))

namespace qv::core {
namespace {

using LoadVehicleObjectFn = int(QV_CDECL*)(const char*);
using VehicleStructFn = int(QV_THISCALL*)(void*);
using NullObjectFn = int(QV_THISCALL*)(void*, uint32_t, uint32_t, uint32_t, uint32_t);

// kSites hands out the address of each slot, and the detours call the game's own code through it.
void* g_loadVehicleObject = nullptr;
void* g_structDummy = nullptr;
void* g_structHier = nullptr;
void* g_nullObject = nullptr;

uint32_t DetourAddr(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int QV_CDECL LoadVehicleObjectDetour(const char* line) {
  // The buffer lives in this frame, so a line built in it is valid just until the game's function
  // returns.
  char buffer[kVehicleLineBufferSize];
  return reinterpret_cast<LoadVehicleObjectFn>(g_loadVehicleObject)(FixVehicleLine(line, buffer));
}

// Both structure guards end here. The game's function runs just when the structure is present;
// otherwise the call is skipped and 0 returned, and NullStructHit decides whether this skip is
// logged.
int VehicleStructGuard(void* trampoline, const char* label, void* modelInfo) {
  if (AttachGuards::HasVehicleStruct(DetourAddr(modelInfo))) return reinterpret_cast<VehicleStructFn>(trampoline)(modelInfo);
  std::string line;
  if (AttachGuards::Instance().NullStructHit(label, DetourAddr(modelInfo), &line)) Log::Instance().Write(kLogWrn, line);
  return 0;
}

int QV_THISCALL StructDummyDetour(void* modelInfo) { return VehicleStructGuard(g_structDummy, "dummy", modelInfo); }
int QV_THISCALL StructHierDetour(void* modelInfo) { return VehicleStructGuard(g_structHier, "hier", modelInfo); }

// Returning from here pops the four stack arguments, as the game's function would.
int QV_THISCALL NullObjectDetour(void* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (!self) return 0;
  return reinterpret_cast<NullObjectFn>(g_nullObject)(self, a, b, c, d);
}

// Entries follow the order of the AttachSite values, line fix first and null-object guard last;
// keep the two in step.
const HookSite kSites[kAttachSiteCount] = {
    GameHookSite(kLoadVehicleObject, reinterpret_cast<void*>(&LoadVehicleObjectDetour), &g_loadVehicleObject),
    GameHookSite(kVehicleStructDummy, reinterpret_cast<void*>(&StructDummyDetour), &g_structDummy),
    GameHookSite(kVehicleStructHier, reinterpret_cast<void*>(&StructHierDetour), &g_structHier),
    GameHookSite(kNullObjectGuardTarget, reinterpret_cast<void*>(&NullObjectDetour), &g_nullObject),
};

}  // namespace

const HookSite* AttachHookSites(size_t* count) {
  *count = kAttachSiteCount;
  return kSites;
}

}  // namespace qv::core
