/*
 * Supplies the real Windows answers behind the watchdog's decisions and the thread that asks for
 * them. Start creates a single thread that sleeps a second, then hands a ProcessWatchdogEnv to
 * RunOnce, forever; the environment holds no state and forwards to Win32 calls, the hang probe or
 * the Watchdog instance.
 */
#include <windows.h>

#include <cstring>

#include "core/watchdog/hang_probe.h"
#include "core/watchdog/watchdog.h"
#include "platform/os_env.h"

namespace qv::core {
namespace {

struct OwnWindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindOwnTopWindow(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<OwnWindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // TRUE continues the enumeration, FALSE ends it, so the first visible parentless window of this
  // process wins.
  if (pid != s->pid || !IsWindowVisible(hwnd) || GetParent(hwnd) != nullptr) return TRUE;
  s->found = hwnd;
  return FALSE;
}

class ProcessWatchdogEnv : public WatchdogEnv {
 public:
  ForegroundFacts Foreground() override {
    ForegroundFacts f;
    HWND fg = GetForegroundWindow();
    DWORD pid = 0;
    if (fg != nullptr) GetWindowThreadProcessId(fg, &pid);
    f.window = reinterpret_cast<uintptr_t>(fg);
    f.pid = pid;
    f.ours = fg != nullptr && pid == GetCurrentProcessId();
    return f;
  }
  void WindowClass(uintptr_t window, char* out, size_t cap) override {
    out[0] = '\0';
    if (window == 0 || cap == 0) return;
    const int n = GetClassNameA(reinterpret_cast<HWND>(window), out, static_cast<int>(cap));
    // GetClassNameA returns 0 on failure, which leaves an empty string.
    out[n > 0 ? n : 0] = '\0';
  }
  OwnWindowFacts OwnWindow() override {
    OwnWindowSearch s{GetCurrentProcessId(), nullptr};
    EnumWindows(FindOwnTopWindow, reinterpret_cast<LPARAM>(&s));
    OwnWindowFacts o;
    // No window found keeps the defaults: window 0, visible and iconic -1.
    if (s.found == nullptr) return o;
    o.window = reinterpret_cast<uintptr_t>(s.found);
    o.visible = IsWindowVisible(s.found) ? 1 : 0;
    o.iconic = IsIconic(s.found) ? 1 : 0;
    return o;
  }
  WatchdogSums TakeSums() override {
    return Watchdog::TakeSums(platform::Os().PerfFrequency());
  }
  HangSinks Sink() override { return ProcessHangSinks(); }
  void CheckIdleDetour() override { Watchdog::Instance().RunIdleDetourCheck(); }
  bool DumpMainThread(uint32_t id) override { return HangProbe::DumpMainThread(id, Sink()); }
  void DumpOtherThreads(uint32_t id) override { HangProbe::DumpOtherThreads(id, Sink()); }
  void ForegroundLost() override { Watchdog::Instance().RaiseForegroundLost(); }
};

DWORD WINAPI Run(LPVOID) {
  ProcessWatchdogEnv env;
  for (;;) {
    Sleep(1000);
    Watchdog::Instance().RunOnce(env);
  }
}

}  // namespace

bool Watchdog::Start() {
  // The exchange lets one caller through; a call while the flag is set gets false, though the
  // thread may be running.
  if (started_.exchange(true)) return false;
  HANDLE t = CreateThread(nullptr, 0, Run, nullptr, 0, nullptr);
  if (t == nullptr) {
    started_.store(false);
    return false;
  }
  // Closing the handle does not end the thread.
  CloseHandle(t);
  return true;
}

}  // namespace qv::core
