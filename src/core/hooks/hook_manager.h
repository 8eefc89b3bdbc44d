#pragma once
// The plug-in's own detours: created and enabled through the hooking kit and
// recorded, so shutdown can take every one of them out before anything they
// call is torn down.
#include <mutex>
#include <vector>

#include "platform/minhook/minhook.h"

namespace qv::core {

struct HookRecord {
  void* target;      // the hooked function
  void* trampoline;  // how the detour reaches the hooked code
};

class HookManager {
 public:
  // The kit's operations; tests hand in fakes.
  struct Backend {
    MH_STATUS (*initialize)();
    MH_STATUS (*create)(void* target, void* detour, void** original);
    MH_STATUS (*enable)(void* target);
    MH_STATUS (*disable)(void* target);
    MH_STATUS (*remove)(void* target);
  };
  static const Backend kMinHook;

  static HookManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit HookManager(const Backend& backend = kMinHook) : backend_(backend) {}
  HookManager(const HookManager&) = delete;
  HookManager& operator=(const HookManager&) = delete;

  // Starts the hook backend once.
  bool Init();
  // Creates, enables and records one detour. The trampoline is in
  // *trampolineOut before the detour can run; null again when this fails.
  bool Hook(void* target, void* detour, void** trampolineOut);
  // Removes the recorded detour that owns this trampoline; unknown: nothing.
  void Unhook(void* trampoline);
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
