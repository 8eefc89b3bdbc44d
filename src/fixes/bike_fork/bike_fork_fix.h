#pragma once
// Brackets the game's bike suspension setup: a bike whose collision has no
// suspension lines is given the four the game expects (otherwise the setup is
// skipped and the bike hangs in the air), and the setup runs with the bike's
// frame matrix set to identity so the front fork offset comes out in model
// space on a live, reskinned bike; the matrix is put back afterwards.
// Installed once at start-up; no setting, no uninstall.
#include <cstdint>

#include "core/hooks/hook_site.h"
#include "platform/rate_limit.h"

namespace qv::fixes {

namespace bike_fork {
// The bike's front fork offsets (floats), read for the one diagnostic line.
inline constexpr uint32_t kFrontForkY = 0x79C;
inline constexpr uint32_t kFrontForkZ = 0x7A0;
// The frame's modelling matrix: four rows of three floats and a word each
// (right, up, at, position); the fourth word of each row is left as it is.
inline constexpr uint32_t kRowBytes = 16;
inline constexpr uint32_t kRows = 4;
inline constexpr uint32_t kPositionRow = 3;
// Capped diagnostics.
inline constexpr uint64_t kAllocationNotes = 3;
inline constexpr uint64_t kSkipWarnings = 3;
}  // namespace bike_fork

class BikeForkFix {
 public:
  static BikeForkFix& Instance();
  BikeForkFix() = default;
  BikeForkFix(const BikeForkFix&) = delete;
  BikeForkFix& operator=(const BikeForkFix&) = delete;

  // Also used by the asset layer before it refreshes a vehicle.
  static bool HasSuspensionLines(uint32_t vehicle);
  static bool AllocateSuspensionLines(uint32_t vehicle);

  // Installs the detour through the given hook call (HookManager's) and logs
  // how it went; a second call after success does nothing.
  bool Install(core::HookResult (*hook)(const core::HookSite& site));
  bool Installed() const { return trampoline_ != nullptr; }
  uint32_t Trampoline() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(trampoline_)); }

  // The detour's body: the bike as the game passed it in ECX, EDX passed on.
  void OnSetupSuspensionLines(uint32_t bike, uint32_t edx);

  void ResetForTest();

 private:
  void CallGame(uint32_t bike, uint32_t edx) const;

  void* trampoline_ = nullptr;
  platform::RateLimiter allocationNotes_{bike_fork::kAllocationNotes, 0};
  platform::RateLimiter skipWarnings_{bike_fork::kSkipWarnings, 0};
  platform::OnceFlag forkLine_;
};

// The fastcall detour (thiscall target: ECX the bike, EDX passed through); in
// a 64-bit process, where no game code runs, a plain function a test calls.
void* BikeForkDetour();

}  // namespace qv::fixes
