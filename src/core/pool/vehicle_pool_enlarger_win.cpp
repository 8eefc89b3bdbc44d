// Windows edge of the pool enlarger: the poll thread, stopping the game's
// thread for the swap, and the game's allocator.
#include <windows.h>

#include "core/log/log.h"
#include "core/pool/vehicle_pool_enlarger.h"
#include "platform/suspend_lock.h"

namespace qv::core {
namespace {

class WinPoolEnlargerHost final : public PoolEnlargerHost {
 public:
  uint32_t GameAlloc(uint32_t size) override {
#if defined(__i386__) || defined(_M_IX86)
    void* p = nullptr;
    if (!kGameAlloc.CallGuarded(&p, size)) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
#else
    return 0;  // a 64-bit process holds no game to allocate from
#endif
  }

  bool HoldGameThread() override {
    if (!gameThread_ || GetCurrentThreadId() == gameThreadId_) return false;
    // Held until the release: another suspender would otherwise suspend this
    // thread while the game's thread waits here.
    platform::ThreadSuspendMutex().lock();
    if (SuspendThread(gameThread_) == static_cast<DWORD>(-1)) {
      platform::ThreadSuspendMutex().unlock();
      return false;
    }
    // SuspendThread only asks; reading the context waits until it has stopped.
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(gameThread_, &ctx);
    return true;
  }

  void ReleaseGameThread() override {
    if (!gameThread_) return;
    ResumeThread(gameThread_);
    platform::ThreadSuspendMutex().unlock();
  }

  void Sleep(uint32_t ms) override { ::Sleep(ms); }


  bool RecordGameThread() {
    if (gameThread_) return true;
    gameThreadId_ = GetCurrentThreadId();
    gameThread_ = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, gameThreadId_);
    return gameThread_ != nullptr;
  }

 private:
  HANDLE gameThread_ = nullptr;
  DWORD gameThreadId_ = 0;
};

WinPoolEnlargerHost& Host() {
  static WinPoolEnlargerHost host;
  return host;
}

DWORD WINAPI PollThread(LPVOID) {
  VehiclePoolEnlarger::Instance().RunPoll();
  return 0;
}

}  // namespace

PoolEnlargerHost& DefaultPoolEnlargerHost() { return Host(); }

bool RecordPoolGameThread() { return Host().RecordGameThread(); }

bool StartPoolEnlargerThread() {
  // Called on the game's loading thread: the thread the swap must hold.
  RecordPoolGameThread();
  HANDLE t = CreateThread(nullptr, 0, &PollThread, nullptr, 0, nullptr);
  if (!t) return false;
  CloseHandle(t);
  return true;
}

}  // namespace qv::core
