#include "plugin/attach_steps.h"

#include "plugin/wiring/d3d_wiring.h"
#include "plugin/guarded_call.h"

namespace qv::core {
namespace {

bool ModuleHandle(AttachRun& r) {
  r.state.module = r.module;
  return true;
}

bool Gate(AttachRun& r) {
  bool allowed = false;
  if (!GuardedCall(r.guard, [&] { allowed = r.deps.gateAllowsAttach(); }) || !allowed) return false;
  // Once the load is accepted the module stays mapped until process exit: the
  // hooks, the exit detour and the threads started below point into it, and a
  // teardown under the loader lock could not stop them safely. A module that
  // cannot be pinned installs nothing, so an unload stays harmless.
  return r.deps.pinModule(r.module);
}

// The game guards patch 1.0 US code only; any other build is left alone.
bool OnSupportedGame(AttachRun& r, bool (*install)()) {
  bool supported = false;
  if (GuardedCall(r.guard, [&] { supported = r.deps.gameVersionCheck(); }) && supported) {
    GuardedCall(r.guard, [&] { install(); });
  }
  return true;
}

bool LineFix(AttachRun& r) { return OnSupportedGame(r, r.deps.installLineFix); }
bool PoolEnlarger(AttachRun& r) { return OnSupportedGame(r, r.deps.startPoolEnlarger); }
bool StructGuards(AttachRun& r) { return OnSupportedGame(r, r.deps.installVehicleStructGuards); }
bool NullObjectGuard(AttachRun& r) { return OnSupportedGame(r, r.deps.installNullObjectGuard); }

bool VehicleStructPoolRow(AttachRun& r) {
  GuardedCall(r.guard, [&] { r.deps.patchVehicleStructPool(); });
  return true;
}

bool Direct3DCreate9Hook(AttachRun& r) {
  GuardedCall(r.guard, [] { BindDirect3DReaders(); });
  GuardedCall(r.guard, [] { render::D3DHook::Instance().HookDirect3DCreate9(); });
  return true;
}

bool SplashHook(AttachRun& r) {
  GuardedCall(r.guard, [&] { r.state.splash.hooked = r.deps.installSplashHook(&r.state.splash); });
  return true;
}

bool StartupThread(AttachRun& r) {
  r.deps.startStartupThread();
  return true;
}

// clang-format off
constexpr OrderRow<AttachRun> kSteps[] = {
  { 1, "module handle",                     &ModuleHandle },
  { 2, "server gate",                       &Gate },
  { 3, "VehicleStruct pool size patch",     &VehicleStructPoolRow },
  { 4, "Direct3DCreate9 hook",              &Direct3DCreate9Hook },
  { 5, "LoadVehicleObject line fix",        &LineFix },
  { 6, "pool-enlarger thread",              &PoolEnlarger },
  { 7, "NULL vehicle-structure guards",     &StructGuards },
  { 8, "null-object guard",                 &NullObjectGuard },
  { 9, "splash hook",                       &SplashHook },
  {10, "start-up thread",                   &StartupThread },
};
// clang-format on

}  // namespace

std::span<const OrderRow<AttachRun>> AttachSteps() { return kSteps; }

bool LoadAllowed(const AttachDeps& deps, StageGuard guard) {
  bool allowed = false;
  return GuardedCall(guard, [&] { allowed = deps.preCheck(); }) && allowed;
}

}  // namespace qv::core
