/*
 * Sits in front of the game's door-offset lookup and hands it a door index forced into the
 * accepted range. Once the detour is installed, a game call reaches DoorOffsetBody, which clamps
 * the index and passes the call on through g_trampoline. The hook call is given the address of
 * that pointer to fill, so the install has to come before a call through the body, and a non-null
 * value doubles as the installed mark.
 */
#include "assets/rw/door_offset_guard.h"

#include "assets/rw/rw_routines.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/rate_limit.h"

namespace qv::assets::rw {

namespace {
void* g_trampoline = nullptr;
qv::platform::OnceFlag g_bogusLogged;
}  // namespace

// The upper bound is inclusive: 8192 passes unchanged, while 8193 and -1 both become 0.
int32_t ClampDoorIndex(int32_t index) { return index < 0 || index > kDoorIndexMax ? 0 : index; }

uint32_t DoorOffsetBody(uint32_t object, int32_t arg, int32_t index) {
  const int32_t clamped = ClampDoorIndex(index);
  // The comparison comes first, so a valid index does not use up the one-time flag. An index of -1
  // is logged as 0xFFFFFFFF.
  if (clamped != index && g_bogusLogged.First())
    qv::core::LogF(qv::core::kLogWrn,
                   "RenderWare: CCarEnterExit handed the door-offset table a bogus index 0x%08X (group %p) - clamped "
                   "to the driver's door instead of crashing. Something is running a car enter/exit task with an "
                   "anim association the game does not recognise.",
                   static_cast<uint32_t>(index), qv::gta::AsPtr(object));
  const routines::DoorOffsetRoutine game(DoorOffsetTrampoline(), "door offset trampoline");
  return game(object, arg, clamped);
}

bool InstallDoorOffsetGuard(qv::core::HookResult (*hook)(const qv::core::HookSite& site)) {
  // A repeated install reports success without hooking the routine a second time.
  if (g_trampoline != nullptr) return true;
  const qv::core::HookResult r =
      hook(qv::core::GameHookSite(routines::kGetDoorOffset, DoorOffsetDetour(), &g_trampoline));
  if (r.ok()) {
    qv::core::LogF(qv::core::kLogInf, "RenderWare: CCarEnterExit door-offset accessor (0x6E3D10) bounds-guarded");
  } else if (r.error == qv::core::HookError::kBackendDown) {
    qv::core::LogF(qv::core::kLogWrn,
                   "RenderWare: MinHook unavailable - the CCarEnterExit door-offset table keeps its unchecked index "
                   "(see Hook_GetDoorOffset)");
  } else {
    qv::core::LogF(qv::core::kLogWrn,
                   "RenderWare: could not hook the CCarEnterExit door-offset accessor (0x6E3D10) - an unrecognised "
                   "enter/exit anim stays a hard crash");
  }
  return r.ok();
}

uint32_t DoorOffsetTrampoline() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_trampoline)); }

// Forgets the trampoline and re-arms the log line; it does not take a hook out.
void ResetDoorOffsetGuardForTest() {
  g_trampoline = nullptr;
  g_bogusLogged.Reset();
}

#if !(defined(__i386__) || defined(_M_IX86))
// No game code runs in a 64-bit process: the hook gets the body, which a test calls as the game would.
void* DoorOffsetDetour() { return reinterpret_cast<void*>(&DoorOffsetBody); }
#endif

}  // namespace qv::assets::rw
