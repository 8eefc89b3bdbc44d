#include "assets/asset_lock.h"

#include <atomic>
#include <cstdio>

#include "core/log/log.h"
#include "platform/rate_limit.h"

namespace qv::assets {

namespace {

thread_local uint8_t tHeld = 0;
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
  return id == kLockCache && held == kLockCatalogue;
}

}  // namespace

uint8_t HeldAssetLocks() { return tHeld; }

void CheckNoAssetLockForSend(const char* what) {
  if (tHeld == 0) return;
  char text[96];
  std::snprintf(text, sizeof(text), "%s sent with asset locks 0x%02X held", what, tHeld);
  Report(text);
}

LockViolationHandler SetLockViolationHandler(LockViolationHandler handler) {
  return gHandler.exchange(handler, std::memory_order_acq_rel);
}

void TrackedMutex::lock() {
  if (!MayTake(tHeld, id_)) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s taken with locks 0x%02X held", LockName(id_), tHeld);
    Report(text);
  }
  m_.lock();
  tHeld = static_cast<uint8_t>(tHeld | id_);
}

void TrackedMutex::unlock() {
  tHeld = static_cast<uint8_t>(tHeld & ~id_);
  m_.unlock();
}

}  // namespace qv::assets
