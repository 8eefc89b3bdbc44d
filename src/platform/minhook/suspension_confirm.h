#pragma once
// Confirms, within a time limit, that the threads a freezer asked to suspend
// have stopped. Reading a suspended thread's context waits until the
// suspension has taken hold, and under Wine that wait never ends for a thread
// that is exiting while it waits for a lock one of the suspended threads
// holds. The reads run on a helper thread of our own, so the freezer can give
// up, let every thread go and try again. Until that helper runs, a caller
// holding the loader lock (a module's entry point) reads on its own thread.
// Windows only.
#include <chrono>
#include <cstddef>
#include <vector>

namespace qv::platform {

// Long enough for a loaded, emulated Wine to stop a few dozen threads;
// only a wait that would never end reaches it.
inline constexpr std::chrono::milliseconds kSuspensionConfirmLimit{5000};

class SuspensionConfirmer {
 public:
  static SuspensionConfirmer& Instance();

  // Every call is made with the suspend lock held (platform/suspend_lock.h).
  // Before anything is suspended (may allocate, start the helper, and wait up
  // to the limit for an earlier pass the freezer gave up on). False when the
  // helper cannot take a pass now.
  bool Prepare(size_t threads);
  // The helper's id: the freezer never suspends it.
  unsigned long HelperThreadId() const { return helperId_; }
  // After suspending: queues one thread for the pass. Allocates nothing.
  void Add(void* thread);
  // Runs the pass; true when every queued thread was confirmed within the limit.
  // On false the helper may still be waiting on one of them: the caller lets
  // the threads go, which ends that wait.
  bool Confirm();

  // How one thread's stop is confirmed (default: reading its context). Tests
  // bind a read that blocks to stand for a thread whose suspension never
  // takes hold. Returns the previous one.
  using ReadFn = void (*)(void* thread);
  ReadFn BindRead(ReadFn read);
  // The limit of each wait; tests shorten it. Returns the previous one.
  std::chrono::milliseconds BindLimit(std::chrono::milliseconds limit);

 private:
  SuspensionConfirmer() = default;
  bool StartHelper();
  bool HelperRunning() const;
  static unsigned long __stdcall HelperMain(void* self);

  void* helper_ = nullptr;
  unsigned long helperId_ = 0;
  void* started_ = nullptr;  // set once by the helper
  void* go_ = nullptr;       // a pass is queued
  void* idle_ = nullptr;     // set while no pass runs
  bool overflow_ = false;
  bool inline_ = false;  // this pass reads on the caller's thread
  std::chrono::milliseconds limit_ = kSuspensionConfirmLimit;
  std::vector<void*> queued_;  // duplicated handles, closed by the helper
};

}  // namespace qv::platform
