// The Present watchdog: frame stage 1 notices a game that runs frames but no
// longer presents, says why, and repairs the common causes.
#include <cstring>

#include "core/frame/frame_stats.h"
#include "core/watchdog/watchdog_present_feed.h"
#include "game/game_layout.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "render/d3d9/d3d_hook.h"
#include "render/d3d9/present_watch.h"

namespace qv::render {
namespace {

// A stall needs 120 frames and 1500 ms together, or 4000 ms alone. At 200 fps the frames are
// through in 600 ms and the time limit decides; at 10 fps they would take 12 s, so the 4000 ms
// limit comes first.
constexpr uint32_t kStallFrames = 120;
constexpr uint32_t kStallFramesMs = 1500;
constexpr uint32_t kStallMs = 4000;
constexpr uint32_t kTclAfterFrames = 10;
// Budgets that keep a repair that does not help from repeating for ever. PokeIfNotPresenting
// refills the window and dialog tries as soon as a present is seen.
constexpr int kWindowFixTries = 3;
constexpr int kDialogEscTries = 2;
constexpr int kForegroundRaises = 2;
constexpr int kStrayEndScenes = 3;
constexpr uint32_t kGateStyle = 0x96000000u;  // WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
// The lParam layout of WM_KEYDOWN and WM_KEYUP: repeat count 1, scan code 1 for Esc, and on
// release the two top bits for "was down" and "going up".
constexpr intptr_t kEscDownLParam = 0x00010001;
constexpr intptr_t kEscUpLParam = static_cast<intptr_t>(static_cast<int32_t>(0xC0010001u));

}  // namespace

// Compares the present counter with the value seen last time. A change ends the stall; no change
// counts one more frame, probes the device and, past the limits, hands over to Diagnose.
void D3DHook::PokeIfNotPresenting() {
  const uintptr_t device = currentDevice_.load();
  if (device == 0) return;
  const uint32_t now = Now();
  const uint32_t count = core::GetPresentFeed().presentCount.load(std::memory_order_relaxed);
  // 1. Presenting.
  if (count != lastSeenPresentCount_) {
    // Only a stall that reached the frame limit gets a closing line, so short hiccups stay out of
    // the log.
    if (framesWithoutPresent_ >= kStallFrames) {
      Log(core::kLogInf, "D3DHook: presenting again after %u ms / %u drawn frames without a present", now - stallMark_,
          framesWithoutPresent_);
    }
    lastSeenPresentCount_ = count;
    releasedThisStall_ = false;
    windowFixTries_ = kWindowFixTries;
    dialogEscTries_ = kDialogEscTries;
    framesWithoutPresent_ = 0;
    stallMark_ = now;
    return;
  }
  // 2.
  if (stallMark_ == 0) {
    // Zero means the clock has not started. The first call without a present only sets the mark,
    // otherwise the stall would be measured from time zero.
    stallMark_ = now;
    return;
  }
  // 3.
  if (framesWithoutPresent_ != 0xFFFFFFFFu) ++framesWithoutPresent_;
  // Unsigned subtraction stays right when the millisecond counter wraps between the two readings.
  const uint32_t stalledMs = now - stallMark_;
  const bool stalled =
      (framesWithoutPresent_ >= kStallFrames && stalledMs >= kStallFramesMs) || stalledMs >= kStallMs;
  // 4.
  HResult tcl = kD3dOk;
  bool notReset = false;
  if (framesWithoutPresent_ >= kTclAfterFrames) {
    // Short gaps never reach the device query; it starts with the tenth frame without a present.
    tcl = GuardedTcl(device);
    // Direct3D 9 refuses a Reset while default-pool resources are alive, so ours go as soon as the
    // loss is seen. The flag limits this to once until the next present, and it happens even when
    // the recovery setting is off.
    if ((tcl == kD3dErrDeviceLost || tcl == kD3dErrDeviceNotReset) && !releasedThisStall_) {
      releasedThisStall_ = true;
      ReleaseDefaultPoolResources(tcl == kD3dErrDeviceLost ? "DEVICELOST" : "DEVICENOTRESET");
    }
    // A device waiting for Reset is worth acting on at once, so it passes the check below without
    // a full stall.
    notReset = tcl == kD3dErrDeviceNotReset;
  }
  // 5.-6.
  if (!stalled && !notReset) return;
  // This gate paces the repairs as well as the log lines, since Diagnose does both.
  if (!diagnosis_.ShouldLog(now)) return;
  if (!deps_.settings.recovery()) return;
  Diagnose(now, tcl);
}

// Logs the state, then tries repairs in a fixed order and leaves after the first one that applies:
// another device pointer, a device waiting for Reset, a lost device, and last a device with
// neither error, where the hook itself is examined.
void D3DHook::Diagnose(uint32_t now, HResult) {
  const uintptr_t device = currentDevice_.load();
  platform::GameMemory& mem = platform::Mem();
  platform::WindowSystem& win = platform::Os().Windows();
  // 7.
  const HResult tcl = GuardedTcl(device);
  uint32_t game = 0;
  const bool gameRead = mem.ReadValue(gta::layout::kRwD3d9Device, game);
  uint32_t inScene = 0;
  const bool inSceneRead = mem.ReadValue(PresentWatchAddresses::kRwD3d9InScene, inScene);
  Log(core::kLogWrn, "D3DHook: no Present for %u ms / %u drawn frames - TCL=0x%08lX (%s), RwD3D9Device=%p%s, RwD3D9InScene=%s",
      now - stallMark_, framesWithoutPresent_, static_cast<unsigned long>(static_cast<uint32_t>(tcl)),
      CooperativeLevelName(tcl), reinterpret_cast<void*>(static_cast<uintptr_t>(gameRead ? game : 0)),
      gameRead && game == device ? " (ours)" : " (jiny ukazatel - obal, nebo nove zarizeni; viz dalsi radek)",
      inSceneRead ? (inScene != 0 ? "1" : "0") : "?");
  // 8.
  D3dCreationParameters cp;
  deps_.device->CreationParameters(device, &cp);
  const WindowSnapshot snap = TakeWindowSnapshot(cp.focusWindow);
  const uint32_t idleArg = core::GetFrameStats().lastIdleArgument.load(std::memory_order_relaxed);
  Log(core::kLogWrn,
      "D3DHook:   brana snimku RW (0x7F91C1..0x7F91FD): okno=%p klient=%ldx%ld iconic=%d popredi=%d styl=0x%08lX | RW "
      "rezim %ux%u windowed=%d | Idle(param=%p) ForegroundApp=%d menu=%d -> %s",
      reinterpret_cast<void*>(snap.window), static_cast<long>(snap.client.right), static_cast<long>(snap.client.bottom),
      snap.iconic ? 1 : 0, snap.foreground ? 1 : 0, static_cast<unsigned long>(snap.style), snap.modeWidth,
      snap.modeHeight, snap.rwWindowed, reinterpret_cast<void*>(static_cast<uintptr_t>(idleArg)), snap.foregroundApp,
      snap.menuActive, SnapshotVerdict(snap, idleArg));
  // 9.
  if (gameRead && game != 0 && game != device) {
    // The same vtable means another device of the same implementation, which is adopted. A
    // different one is taken for a wrapper around ours; we keep our device and go on with the
    // steps below.
    if (SameVtable(game, device)) {
      AdoptDevice(game, false);
      return;
    }
    if (wrapperLogged_.First()) {
      uint32_t gv = 0, ov = 0;
      mem.ReadValue(game, gv);
      mem.ReadValue(static_cast<uint32_t>(device), ov);
      Log(core::kLogInf,
          "D3DHook: RenderWare drzi OBAL zarizeni (%p, vtable %p) nad nasim (%p, vtable %p) - samp.dll/mod wrapper, ne "
          "nove zarizeni. Neprevazuji, overlay zustava.",
          reinterpret_cast<void*>(static_cast<uintptr_t>(game)), reinterpret_cast<void*>(static_cast<uintptr_t>(gv)),
          reinterpret_cast<void*>(device), reinterpret_cast<void*>(static_cast<uintptr_t>(ov)));
    }
  }
  // 10.
  if (tcl == kD3dErrDeviceNotReset) {
    // The window is touched only in a known fullscreen mode: rwWindowed must be 0, so -1 for
    // unreadable does not qualify. Foreground is required too, which leaves a game the player has
    // switched away from alone.
    const bool gateFixable = snap.window != 0 && snap.modeValid && snap.rwWindowed == 0 && snap.foreground &&
                             (snap.iconic || !snap.ClientMatchesMode());
    if (gateFixable && windowFixTries_ > 0) {
      --windowFixTries_;
      if (snap.iconic) {
        win.Show(snap.window, platform::kSwRestore);
        Log(core::kLogWrn,
            "D3DHook: okno hry je iconic, ale hra ma popredi - SW_RESTORE, aby RW prosel na TestCooperativeLevel a "
            "Reset udelal sam");
      } else {
        // A popup without border or caption has a client area as large as its outer rectangle, so
        // setting the mode size makes the two match. The frame-changed flag makes Windows apply
        // the new style.
        win.SetStyle(snap.window, platform::kGwlStyle, kGateStyle);
        win.SetPosition(snap.window, 0, 0, static_cast<int32_t>(snap.modeWidth), static_cast<int32_t>(snap.modeHeight),
                        platform::kSwpNoZOrder | platform::kSwpNoActivate | platform::kSwpFrameChanged |
                            platform::kSwpNoOwnerZOrder);
        // Read back because the window may not have taken the requested size; the log shows the
        // real result.
        platform::WindowRect after;
        win.ClientRect(snap.window, &after);
        Log(core::kLogWrn,
            "D3DHook: okno hry nema velikost rezimu (%ldx%ld != %ux%u), RW proto nedojde na Reset - vracim mu ji "
            "(klient po oprave %ldx%ld, pokus %d/3); Reset necham na RW",
            static_cast<long>(snap.client.right), static_cast<long>(snap.client.bottom), snap.modeWidth,
            snap.modeHeight, static_cast<long>(after.right), static_cast<long>(after.bottom),
            kWindowFixTries - windowFixTries_);
      }
      // Restarting the count gives the game time to react before the next try. The tries already
      // spent stay spent, so after three window fixes the later remedies get their turn.
      framesWithoutPresent_ = 0;
      stallMark_ = now;
      return;
    }
    if (deps_.dialogActive != nullptr && deps_.dialogActive() && dialogEscTries_ > 0 && snap.window != 0) {
      --dialogEscTries_;
      // Posted, not sent, so the game handles the keys in its own message loop.
      win.Post(snap.window, platform::kWmKeyDown, platform::kVkEscape, kEscDownLParam);
      win.Post(snap.window, platform::kWmKeyUp, platform::kVkEscape, kEscUpLParam);
      Log(core::kLogWrn,
          "D3DHook: zarizeni ceka na Reset a SA:MP ma otevreny dialog - jeho OnLostDevice vraci INVALIDCALL a Reset "
          "se nedostane k d3d9. Zaviram dialog (ESC), pokus %d/2",
          kDialogEscTries - dialogEscTries_);
      framesWithoutPresent_ = 0;
      stallMark_ = now;
      return;
    }
    // With a nonzero Idle argument the game means to draw, so we attempt the recovery ourselves.
    // The count restarts only on success; after a failure the stall goes on and a later pass tries
    // again. With zero the game skips drawing, and the device is left alone.
    if (idleArg != 0) {
      if (RecoverDevice(device, "present stalled")) {
        framesWithoutPresent_ = 0;
        stallMark_ = now;
      }
      return;
    }
    framesWithoutPresent_ = 0;
    stallMark_ = now;
    return;
  }
  // 11.
  if (tcl == kD3dErrDeviceLost) {
    // A lost device cannot be Reset yet, so the only thing tried is raising the window, and only
    // when it already has the foreground and is not minimised.
    if (borderlessWindow_ != 0 && foregroundRaises_ < kForegroundRaises && win.Foreground() == borderlessWindow_ &&
        !win.IsIconic(borderlessWindow_)) {
      ++foregroundRaises_;
      Log(core::kLogWrn,
          "D3DHook: device still DEVICELOST while the game has the foreground - restoring and raising the window once "
          "to see whether the runtime then releases it (EXPERIMENTAL; the device is not touched)");
      win.Show(borderlessWindow_, platform::kSwRestore);
      win.SetForeground(borderlessWindow_);
      framesWithoutPresent_ = 0;
      stallMark_ = now;
    } else {
      // The counters are kept here, so the next report shows the whole length of the wait.
      Log(core::kLogInf,
          "D3DHook: device not resettable yet - the game polls TestCooperativeLevel every frame itself and will Reset "
          "when the runtime allows. Waiting.");
    }
    return;
  }
  // 12. Healthy device.
  const uintptr_t entry = presentTarget_;
  if (entry == 0) return;
  uint8_t bytes[5] = {};
  if (!mem.Read(static_cast<uint32_t>(entry), bytes, sizeof bytes)) return;
  uintptr_t target = 0;
  uintptr_t ownBase = 0, ownEnd = 0;
  // The range is half open: for a module at 0x10000000 up to 0x10200000, a target of 0x10200000 is
  // already foreign.
  const bool haveOwn = platform::Os().OwnModuleRange(&ownBase, &ownEnd);
  if (!DecodeEntryJump(entry, bytes, &target) || (haveOwn && target >= ownBase && target < ownEnd)) {
    // The flag must have been read and be 0. Ending a scene RenderWare still has open would break
    // the frame it is drawing.
    if (inSceneRead && inScene == 0 && strayEndScenes_ < kStrayEndScenes) {
      ++strayEndScenes_;
      const HResult hr = deps_.device->EndScene(device);
      Log(core::kLogWrn,
          "D3DHook: device healthy but the game never starts a frame - RW says it is not in a scene, so closing a "
          "stray D3D scene (EndScene -> 0x%08lX, attempt %d/3)",
          static_cast<unsigned long>(static_cast<uint32_t>(hr)), strayEndScenes_);
    } else {
      Log(core::kLogWrn,
          "D3DHook: the Present entry still jumps into us, so the hook is intact - the game itself has stopped "
          "presenting. Not re-arming.");
    }
  } else {
    // The bytes go along so the rewrite can tell whether the entry has changed since they were
    // read.
    TakeBackPresent(target, bytes);
  }
  framesWithoutPresent_ = 0;
  stallMark_ = now;
}

}  // namespace qv::render

namespace qv::render {
namespace {

// Puts `E9 rel32` to `detour` at `entry` when the entry still holds `seen`.
bool RewriteJump(uintptr_t entry, const uint8_t seen[5], void* detour) {
  platform::GameMemory& mem = platform::Mem();
  uint8_t now[5] = {};
  // If someone has patched the entry since it was examined, nothing is written and the caller gets
  // false.
  if (!mem.Read(static_cast<uint32_t>(entry), now, sizeof now) || std::memcmp(now, seen, sizeof now) != 0) return false;
  uint8_t jump[5] = {0xE9};
  // The inverse of DecodeEntryJump: from entry 0x1000 to a detour at 0x5000 the offset is 0x5000 -
  // 0x1005 = 0x3FFB. A detour below the entry gives a negative offset.
  const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(detour) - (entry + 5));
  std::memcpy(jump + 1, &rel, 4);
  return mem.WriteCode(static_cast<uint32_t>(entry), jump, sizeof jump);
}

}  // namespace

// Points the Present entry back at our detour, and the Reset entry too if it was redirected. Only
// the entry jumps are rewritten.
void D3DHook::TakeBackPresent(uintptr_t target, const uint8_t bytes[5]) {
  // A target outside any module, such as code in allocated memory, has no name to show.
  const std::string where = platform::Os().ModuleBaseAt(target) != 0 ? platform::Os().ModuleNameAt(target) : "?";
  Log(core::kLogWrn,
      "D3DHook: the game is presenting but our hook is not being called - the Present entry now jumps into %s (bytes "
      "%02X %02X %02X %02X %02X). Taking it back.",
      where.c_str(), bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]);
  // Our trampoline stays: rebuilding the hook would copy the foreign jump into
  // it, and a foreign trampoline chaining into our old jump would recurse.
  std::lock_guard<std::mutex> lock(hooksLock_);
  // The installed flag is tested under the lock and first, so an entry whose hook is gone is not
  // written.
  bool ok = installed_.load() && RewriteJump(presentTarget_, bytes, deps_.detours.present);
  if (ok) {
    uint8_t resetBytes[5] = {};
    uintptr_t resetJump = 0;
    // Reset is rewritten only when it holds a jump to somewhere other than our detour. An
    // unreadable entry or one without a jump is left as it is and does not count as failure.
    if (platform::Mem().Read(static_cast<uint32_t>(resetTarget_), resetBytes, sizeof resetBytes) &&
        DecodeEntryJump(resetTarget_, resetBytes, &resetJump) &&
        resetJump != reinterpret_cast<uintptr_t>(deps_.detours.resetGame)) {
      ok = RewriteJump(resetTarget_, resetBytes, deps_.detours.resetGame);
    }
  }
  if (ok) {
    Log(core::kLogInf, "D3DHook: Present/Reset hooks re-armed - the overlay should come back");
  } else {
    Log(core::kLogErr,
        "D3DHook: re-arming the Present hook FAILED - the overlay stays dark until the game is restarted without the "
        "other overlay");
  }
}

}  // namespace qv::render
