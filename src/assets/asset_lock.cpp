/*
 * Tracks which asset locks each thread holds and checks that mask before a TrackedMutex is taken
 * and before a message is sent. A breach goes to the installed handler, or to a rate-limited log
 * line if there is none. Reporting does not stop the operation: unless the handler itself ends it,
 * the lock is still taken.
 */
#include "assets/asset_lock.h"

#include <atomic>
#include <cstdio>

#include "core/log/log.h"
#include "platform/rate_limit.h"
#include "platform/thread_slot.h"

namespace qv::assets {

namespace {

// The calling thread's held locks, as a mask of AssetLockId.
platform::ThreadSlot gHeld;
uint8_t Held() { return static_cast<uint8_t>(gHeld.Get()); }
void SetHeld(uint8_t held) { gHeld.Set(held); }
std::atomic<LockViolationHandler> gHandler{nullptr};
platform::RateLimiter gViolationLog(5, 100);

const char* LockName(AssetLockId id) {
  switch (id) {
    case kLockCatalogue: return "catalogue";
    case kLockCache: return "cache";
    case kLockTransferMap: return "transfer map";
    case kLockTransferWorker: return "transfer worker";
    case kLockHttpQueue: return "HTTP queue";
    case kLockApplyQueue: return "apply queue";
  }
  return "?";
}

void Report(const char* text) {
  LockViolationHandler h = gHandler.load(std::memory_order_acquire);
  if (h != nullptr) {
    h(text);
    return;
  }
  if (gViolationLog.ShouldLog()) core::LogF(core::kLogErr, "AssetManager: lock order broken - %s", text);
}

// Only the catalogue may be held when the cache is taken; nothing else nests.
bool MayTake(uint8_t held, AssetLockId id) {
  if (held == 0) return true;
  // The whole mask is compared. With 0x01 held the cache passes; with 0x02 or 0x03 held any
  // further lock is reported, a second take of the same one included.
  return id == kLockCache && held == kLockCatalogue;
}

}  // namespace

uint8_t HeldAssetLocks() { return Held(); }

void CheckNoAssetLockForSend(const char* what) {
  const uint8_t held = Held();
  if (held == 0) return;
  char text[96];
  std::snprintf(text, sizeof(text), "%s sent with asset locks 0x%02X held", what, held);
  Report(text);
}

LockViolationHandler SetLockViolationHandler(LockViolationHandler handler) {
  return gHandler.exchange(handler, std::memory_order_acq_rel);
}

void TrackedMutex::lock() {
  const uint8_t held = Held();
  // Checked before blocking on the mutex, so a bad order is reported even if the wait that follows
  // never ends.
  if (!MayTake(held, id_)) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s taken with locks 0x%02X held", LockName(id_), held);
    Report(text);
  }
  m_.lock();
  SetHeld(static_cast<uint8_t>(held | id_));
}

void TrackedMutex::unlock() {
  SetHeld(static_cast<uint8_t>(Held() & ~id_));
  m_.unlock();
}

}  // namespace qv::assets
