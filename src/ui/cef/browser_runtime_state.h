#pragma once
// The process-wide state of the browser runtime: started once on the game
// thread, pumped there, drained when the game window closes or the process
// exits. Plain flags read by the exit teardown and the frame pump.
#include <atomic>
#include <cstdint>

namespace qv::ui {

struct BrowserRuntimeState {
  std::atomic<uint32_t> ownerThread{0};  // 0 while never started
  std::atomic<bool> runtimeUp{false};
  // Browsers asked of the runtime and not delivered yet, and those of them
  // whose owner already let go (each is closed as it arrives).
  std::atomic<int> creating{0};
  std::atomic<int> abandoned{0};
};
BrowserRuntimeState& GetBrowserRuntimeState();

// The plug-in's "being unloaded by FreeLibrary" flag; the composition root
// binds it at attach. While it is set no browser call is made any more.
void BindProcessDetachingFlag(const std::atomic<bool>* flag);
bool ProcessDetaching();

inline constexpr int kDrainPumps = 25;
// A browser closed while still being created is closed as it arrives: the
// drain waits for such browsers at most this many times kDrainCreationWaitMs.
inline constexpr int kDrainCreationWaits = 100;
inline constexpr uint32_t kDrainCreationWaitMs = 10;

// The runtime's last use: unless detaching or never up, clears runtimeUp,
// turns the message loop kDrainPumps times so the close requests of the
// browsers closed just before are processed, then keeps turning it (bounded)
// while browsers closed before they arrived are still coming, and logs. True
// when it drained.
bool DrainBrowserRuntime(void (*pumpOnce)());

// One message-loop turn of the runtime (CefDoMessageLoopWork).
void PumpBrowserRuntimeOnce();
// The per-frame pump: one turn while the runtime is up and not detaching.
void PumpBrowserRuntimeFrame();

}  // namespace qv::ui
