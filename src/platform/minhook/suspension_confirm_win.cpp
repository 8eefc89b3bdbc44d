#include <windows.h>

#include <atomic>
#include <cstddef>

#include "platform/minhook/suspension_confirm.h"

namespace qv::platform {
namespace {

void ReadContext(void* thread) {
  CONTEXT ctx;
  ZeroMemory(&ctx, sizeof ctx);
  ctx.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(static_cast<HANDLE>(thread), &ctx);
}

std::atomic<SuspensionConfirmer::ReadFn> g_read{&ReadContext};

DWORD Millis(std::chrono::milliseconds limit) { return static_cast<DWORD>(limit.count()); }

// The process block and its loader lock sit at fixed places on every Windows
// (and Wine) since NT 4; no API tells who owns the lock.
#if defined(_WIN64)
constexpr size_t kPebLoaderLock = 0x110;
const unsigned char* ProcessBlock() {
  const unsigned char* peb;
  asm("movq %%gs:0x60, %0" : "=r"(peb));
  return peb;
}
#else
constexpr size_t kPebLoaderLock = 0xA0;
const unsigned char* ProcessBlock() {
  const unsigned char* peb;
  asm("movl %%fs:0x30, %0" : "=r"(peb));
  return peb;
}
#endif

// True inside a module's entry point (and anything else the loader calls):
// no new thread starts running until the lock is let go.
bool CallerHoldsLoaderLock() {
  const auto* lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(ProcessBlock() + kPebLoaderLock);
  if (lock == nullptr) return false;
  return reinterpret_cast<ULONG_PTR>(lock->OwningThread) == GetCurrentThreadId();
}

}  // namespace

SuspensionConfirmer& SuspensionConfirmer::Instance() {
  static SuspensionConfirmer confirmer;
  return confirmer;
}

SuspensionConfirmer::ReadFn SuspensionConfirmer::BindRead(ReadFn read) {
  return g_read.exchange(read ? read : &ReadContext);
}

std::chrono::milliseconds SuspensionConfirmer::BindLimit(std::chrono::milliseconds limit) {
  const std::chrono::milliseconds previous = limit_;
  limit_ = limit;
  return previous;
}

bool SuspensionConfirmer::StartHelper() {
  if (helper_ == nullptr) {
    started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    go_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    idle_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!started_ || !go_ || !idle_) return false;
    DWORD id = 0;
    helper_ = CreateThread(nullptr, 64 * 1024, &HelperMain, this, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (helper_ == nullptr) return false;
    helperId_ = id;
  }
  // A new thread first runs every module's thread attach under the loader
  // lock: it is not ready until that is done.
  return WaitForSingleObject(started_, Millis(limit_)) == WAIT_OBJECT_0;
}

bool SuspensionConfirmer::HelperRunning() const {
  return started_ != nullptr && WaitForSingleObject(started_, 0) == WAIT_OBJECT_0;
}

bool SuspensionConfirmer::Prepare(size_t threads) {
  // The module's first hooks are placed from its entry point, under the
  // loader lock, where the helper cannot start: those reads run here,
  // unbounded, as they always did.
  inline_ = !HelperRunning() && CallerHoldsLoaderLock();
  if (!inline_) {
    if (!StartHelper()) return false;
    // An abandoned pass ends once its thread is let go; nothing is suspended now.
    if (WaitForSingleObject(idle_, Millis(limit_)) != WAIT_OBJECT_0) return false;
  }
  queued_.clear();
  overflow_ = false;
  try {
    queued_.reserve(threads);
  } catch (...) {
    return false;
  }
  return true;
}

void SuspensionConfirmer::Add(void* thread) {
  if (queued_.size() == queued_.capacity()) {
    overflow_ = true;  // growing would allocate with threads suspended
    return;
  }
  if (inline_) {
    queued_.push_back(thread);  // the freezer's own handle: read before it is closed
    return;
  }
  HANDLE copy = nullptr;
  // The helper may outlive the freezer's handle when a pass is abandoned.
  if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(thread), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    overflow_ = true;
    return;
  }
  queued_.push_back(copy);
}

bool SuspensionConfirmer::Confirm() {
  if (inline_) {
    const ReadFn read = g_read.load();
    for (void* h : queued_) read(h);
    queued_.clear();
    return !overflow_;
  }
  if (helper_ == nullptr) return false;
  ResetEvent(idle_);
  SetEvent(go_);
  const bool done = WaitForSingleObject(idle_, Millis(limit_)) == WAIT_OBJECT_0;
  return done && !overflow_;
}

unsigned long __stdcall SuspensionConfirmer::HelperMain(void* p) {
  auto* self = static_cast<SuspensionConfirmer*>(p);
  SetEvent(self->started_);
  for (;;) {
    if (WaitForSingleObject(self->go_, INFINITE) != WAIT_OBJECT_0) return 0;
    const ReadFn read = g_read.load();
    for (void* h : self->queued_) {
      read(h);
      CloseHandle(static_cast<HANDLE>(h));
    }
    self->queued_.clear();  // keeps its room: nothing is freed while threads are suspended
    SetEvent(self->idle_);
  }
}

}  // namespace qv::platform
