// The detours, each with the shape of the function it replaces; they only
// forward to the decisions and reach the game through the trampolines.
#include "fixes/crash/detour_fixes.h"

namespace qv::fixes::crash {
namespace {

// fastcall takes its first two arguments in ecx and edx, so a plain function can stand in for a
// game routine that gets its object in ecx. edx is carried along only to be passed on unchanged.
#define QV_FASTCALL __attribute__((fastcall))
#define QV_CDECL __attribute__((cdecl))

// The trampoline of `d` as a routine of the same shape as `row`.
template <class Row>
auto Through(const Row& row, Detour d) {
  // The trampoline is looked up on each call and is 0 once unhooked, so callers test it first.
  return platform::GameRoutine<Row::kConvention, typename Row::Signature>(Trampoline(d), row.Name());
}

void QV_CDECL RadarDetour() {
  if (RadarCallsGame([] { return kCameraLookMode(kTheCamera, 0); }) && Trampoline(Detour::kRadar) != 0)
    Through(kRadarSinCos, Detour::kRadar)();
}

// Shared by both colshadow detours. `d` picks the trampoline, but the call shape is taken from
// kColShadowRegister for both, so the two functions must keep the same signature and convention.
uint32_t ColShadow(uint32_t record, Detour d, uint32_t function) {
  if (!ColShadowCallsGame(record, function, [](uint32_t e) { return kEntityColModel(e, 0); })) return 0;
  return Trampoline(d) != 0 ? Through(kColShadowRegister, d)(record) : 0;
}
uint32_t QV_CDECL ColShadowRegisterDetour(uint32_t record) {
  return ColShadow(record, Detour::kColShadowRegister, kColShadowRegister.Address());
}
uint32_t QV_CDECL ColShadowUseDetour(uint32_t record) {
  return ColShadow(record, Detour::kColShadowUse, kColShadowUse.Address());
}

uint32_t QV_FASTCALL EnvMapUseDetour(uint32_t object, uint32_t edx) {
  if (!EnvMapUseCallsGame(object) || Trampoline(Detour::kEnvMapUse) == 0) return 0;
  return Through(kEnvMapUse, Detour::kEnvMapUse)(object, edx);
}

// The trampoline is tested before the decision, because EnvMapRebuild would otherwise run a
// callback that jumps to address 0.
uint32_t QV_FASTCALL EnvMapRebuildDetour(uint32_t object, uint32_t edx) {
  if (Trampoline(Detour::kEnvMapRebuild) == 0) return 0;
  return EnvMapRebuild([&] { return Through(kEnvMapRebuild, Detour::kEnvMapRebuild)(object, edx); });
}

uint32_t QV_CDECL AnimAssocDetour(uint32_t clump) {
  if (!AnimAssocCallsGame(clump) || Trampoline(Detour::kAnimAssoc) == 0) return 0;
  return Through(kClearAnimAssociations, Detour::kAnimAssoc)(clump);
}

uint32_t QV_FASTCALL VehicleFadeDetour(uint32_t vehicle, uint32_t edx) {
  if (!VehicleFadeCallsGame(vehicle) || Trampoline(Detour::kVehicleFade) == 0) return 0;
  return Through(kVehicleFade, Detour::kVehicleFade)(vehicle, edx);
}

// The 0 returned on a skip reaches the caller as a null texture, meaning not found.
uint32_t QV_CDECL TexFindDetour(uint32_t dictionary, uint32_t name) {
  if (!TexFindCallsGame(dictionary, name) || Trampoline(Detour::kTexFind) == 0) return 0;
  return Through(kRwTexDictionaryFindNamedTexture, Detour::kTexFind)(dictionary, name);
}

// No early return without a trampoline: the decision must still run, as it can answer with the
// spare. The flag tells it whether calling back is possible.
int32_t QV_CDECL DynVbDetour(uint32_t size, uint32_t out) {
  return CreateDynamicVertexBuffer(
      size, out, [&] { return Through(kCreateDynamicVertexBuffer, Detour::kDynVb)(size, out); },
      Trampoline(Detour::kDynVb) != 0);
}

}  // namespace

// Gives Hook the replacement address for each Detour. A new enumerator needs its own case, or it
// falls through to null.
void* NativeDetour(Detour which) {
  switch (which) {
    case Detour::kRadar: return reinterpret_cast<void*>(&RadarDetour);
    case Detour::kColShadowRegister: return reinterpret_cast<void*>(&ColShadowRegisterDetour);
    case Detour::kColShadowUse: return reinterpret_cast<void*>(&ColShadowUseDetour);
    case Detour::kEnvMapUse: return reinterpret_cast<void*>(&EnvMapUseDetour);
    case Detour::kEnvMapRebuild: return reinterpret_cast<void*>(&EnvMapRebuildDetour);
    case Detour::kAnimAssoc: return reinterpret_cast<void*>(&AnimAssocDetour);
    case Detour::kVehicleFade: return reinterpret_cast<void*>(&VehicleFadeDetour);
    case Detour::kTexFind: return reinterpret_cast<void*>(&TexFindDetour);
    case Detour::kDynVb: return reinterpret_cast<void*>(&DynVbDetour);
  }
  return nullptr;
}

}  // namespace qv::fixes::crash
