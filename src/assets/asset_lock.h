#pragma once
// The asset locks and the one nesting they allow: catalogue, then cache. Every
// asset mutex records itself in a per-thread set while held, so a forbidden
// nesting, or a send with an asset lock held, is caught where it happens (tests
// install a handler that fails; the plug-in logs it, rate-limited).
#include <cstdint>
#include <mutex>

namespace qv::assets {

enum AssetLockId : uint8_t {
  kLockCatalogue = 1u << 0,
  kLockCache = 1u << 1,
  kLockTransferMap = 1u << 2,
  kLockTransferWorker = 1u << 3,
  kLockHttpQueue = 1u << 4,
  kLockApplyQueue = 1u << 5,
};

// The asset locks the calling thread holds, as a mask of AssetLockId.
uint8_t HeldAssetLocks();
// Called before a message leaves: no asset lock may be held.
void CheckNoAssetLockForSend(const char* what);

using LockViolationHandler = void (*)(const char* text);
// Replaces the handler (nullptr: the logging default); returns the previous one.
LockViolationHandler SetLockViolationHandler(LockViolationHandler handler);

class TrackedMutex {
 public:
  explicit TrackedMutex(AssetLockId id) : id_(id) {}
  TrackedMutex(const TrackedMutex&) = delete;
  TrackedMutex& operator=(const TrackedMutex&) = delete;

  void lock();
  void unlock();

 private:
  std::mutex m_;
  const AssetLockId id_;
};

using TrackedLock = std::unique_lock<TrackedMutex>;

}  // namespace qv::assets
