#pragma once
// The plug-in's own detours: created and enabled through the hooking kit and
// recorded, so shutdown can take every one of them out before anything they
// call is torn down.
#include <mutex>
#include <vector>

#include "core/hooks/hook_site.h"
#include "platform/minhook/minhook.h"

namespace qv::core {

struct HookRecord {
  void* target;      // the hooked function
  void* trampoline;  // how the detour reaches the hooked code
  const char* name;  // the site's; nullptr when unnamed
};

class HookManager {
 public:
  // The kit's operations; tests hand in fakes.
  using Status = platform::MH_STATUS;
  struct Backend {
    Status (*initialize)();
    Status (*create)(void* target, void* detour, void** original);
    Status (*enable)(void* target);
    Status (*disable)(void* target);
    Status (*remove)(void* target);
  };
  static const Backend kMinHook;

  static HookManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit HookManager(const Backend& backend = kMinHook) : backend_(backend) {}
  HookManager(const HookManager&) = delete;
  HookManager& operator=(const HookManager&) = delete;

  // Starts the hook backend once.
  bool Init();
  // Creates, enables and records one detour, its name in the record and in
  // the log lines. The trampoline is in *site.trampoline before the detour
  // can run; null again when this fails.
  HookResult Install(const HookSite& site);
  // The same for an unnamed site.
  bool Hook(void* target, void* detour, void** trampolineOut);
  // Removes the recorded detour that owns this trampoline; unknown: nothing.
  // False when the detour may still be reached from the game (the kit refused
  // the disable or the removal, or another module hooked the function on top
  // of ours): the record stays and the trampoline must be kept.
  bool Unhook(void* trampoline);
  // Shutdown: disables and removes every record in installation order.
  void RemoveAll();

  static bool IsBackendReady();

  std::vector<HookRecord> Records() const;
  bool IsInitialised() const;

 private:
  std::vector<HookRecord> hooks;
  bool initialised = false;
  // Hooks are installed from the start-up thread, the main thread and the watchdog.
  mutable std::mutex lock_;
  Backend backend_;
};

}  // namespace qv::core
