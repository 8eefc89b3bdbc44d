/*
 * Reads the first bytes of the game's Idle, decides whether our jump is still in charge there and,
 * if not, writes it back. CheckIdleDetour works out where the entry jumps, then tests that target
 * against the range given to SetOwnModuleRange and the bytes against the jump saved in IdleEntry.
 * Until the range is set, only the byte match can succeed. The check state outlives each call: it
 * caps the attempts and keeps the intact line to one.
 */
#include "core/frame/idle_detour_check.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/frame/idle_entry.h"
#include "core/log/log.h"
#include "platform/os_env.h"
#include "platform/game_memory.h"

namespace qv::core {
namespace {

std::atomic<uintptr_t> gOwnBase{0};
std::atomic<uintptr_t> gOwnEnd{0};

}  // namespace

void SetOwnModuleRange(uintptr_t base, uintptr_t end) {
  gOwnBase.store(base);
  gOwnEnd.store(end);
}

bool OwnModuleContains(uintptr_t address) {
  const uintptr_t base = gOwnBase.load();
  const uintptr_t end = gOwnEnd.load();
  // The end is exclusive. A base of 0 means not recorded yet, and a reader that arrives between
  // the two first stores sees an end of 0 and gets false.
  return base != 0 && end > base && address >= base && address < end;
}

IdleDetourCheckState& GetIdleDetourCheckState() {
  static IdleDetourCheckState state;
  return state;
}

void CheckIdleDetour(LineSink& report) {
  IdleDetourCheckState& st = GetIdleDetourCheckState();
  IdleEntry& idle = GetIdleEntry();
  if (st.reinstallAttempts >= kMaxIdleReinstalls || idle.retired.load()) return;
  qv::platform::GameMemory& mem = qv::platform::Mem();
  uint8_t cur[kIdleJumpByteCount] = {};
  if (!mem.IsReadable(kIdleAddress, sizeof cur) || !mem.Read(kIdleAddress, cur, sizeof cur)) return;

  bool hasTarget = false;
  uint32_t target = 0;
  if (cur[0] == 0xE9) {
    int32_t d = 0;
    std::memcpy(&d, cur + 1, sizeof d);
    // The displacement counts from the end of the five-byte jump: 0x100 leads to 0x53EA25. A
    // negative one works through unsigned wrap-around.
    target = kIdleAddress + 5 + static_cast<uint32_t>(d);
    hasTarget = true;
  } else if (cur[0] == 0xEB) {
    // The short form is two bytes long with a signed 8-bit displacement: 0xFE is -2 and leads back
    // to 0x53E920 itself.
    target = kIdleAddress + 2 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(cur[1])));
    hasTarget = true;
  }

  // The byte match also recognises our jump when its target lies outside the recorded range.
  const bool ourJump = idle.hooked.load() && std::memcmp(cur, idle.jumpBytes, kIdleJumpByteCount) == 0;
  if ((hasTarget && OwnModuleContains(target)) || ourJump) {
    if (!st.intactLogged) {
      st.intactLogged = true;
      char line[400];
      std::snprintf(line, sizeof line,
                    "Watchdog: the Idle detour @0x%08X is INTACT (entry jumps into qv-plugin.asi) - so the GAME has "
                    "stopped calling Idle; this is not a lost hook. RsEventHandler @0x0053ECBD is its only caller.",
                    kIdleAddress);
      report.Line(kLogErr, line);
    }
    return;
  }

  const std::string name = hasTarget ? platform::Os().ModuleNameAt(target) : std::string("?");
  // Counted before the write, so a failed attempt uses up one of the three as well.
  ++st.reinstallAttempts;
  char line[600];
  std::snprintf(line, sizeof line,
                "Watchdog: the Idle detour @0x%08X is GONE - the entry now jumps into %s (bytes %02X %02X %02X %02X "
                "%02X). Re-installing (attempt %d/3); if this line repeats, that module re-patches the entry every "
                "frame and cannot coexist with the plugin - remove it.",
                kIdleAddress, name.c_str(), cur[0], cur[1], cur[2], cur[3], cur[4], st.reinstallAttempts);
  report.Line(kLogErr, line);

  // Our jump goes back over whatever is there now. The old detour is neither
  // disabled (that would write the stock bytes over the foreign patch) nor
  // removed (foreign code may still chain into its trampoline); the trampoline
  // stays valid, so the detour resumes as it was.
  uint8_t now[kIdleJumpByteCount] = {};
  // A record without a saved jump does not start with 0xE9 and is not written. Reading the entry
  // back makes sure the bytes really stuck before success is logged.
  if (idle.jumpBytes[0] == 0xE9 &&
      mem.WriteCode(kIdleAddress, idle.jumpBytes, kIdleJumpByteCount) &&
      mem.Read(kIdleAddress, now, sizeof now) && std::memcmp(now, idle.jumpBytes, sizeof now) == 0) {
    idle.hooked.store(true);
    LogF(kLogInf, "Watchdog: Idle hook re-installed - the per-frame stages should resume");
  } else {
    LogF(kLogErr, "Watchdog: re-installing the Idle hook FAILED - the plugin stays frame-blind for the rest of this session");
  }
}

}  // namespace qv::core
