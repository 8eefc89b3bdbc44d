#include "platform/object_copy.h"

#include <cstring>

namespace qv::platform {
namespace detail {

std::atomic<ObjectCopy*> g_objectCopyTop{nullptr};
std::atomic<uint32_t> g_objectCopyEpoch{0};

thread_local bool tHoldsCopies = false;

GameMemory* ObjectCopyForThisThread() {
  ObjectCopy* top = g_objectCopyTop.load(std::memory_order_relaxed);
  return top != nullptr && tHoldsCopies ? top : nullptr;
}

void DropObjectCopiesAbove(ObjectCopy* mark) {
  if (!tHoldsCopies) return;
  g_objectCopyTop.store(mark, std::memory_order_relaxed);
  if (mark == nullptr) tHoldsCopies = false;
}

}  // namespace detail

void DropObjectCopies() { detail::DropObjectCopiesAbove(nullptr); }

ObjectCopy::ObjectCopy(uint32_t address, uint32_t size) : address_(address), size_(size) {
  below_ = &Mem();
  if (address == 0 || size == 0 || size > kObjectCopyMax || uint64_t{address} + size > (uint64_t{1} << 32)) return;
  epoch_ = detail::g_objectCopyEpoch.load(std::memory_order_relaxed);
  if (!below_->Read(address_, bytes_, size_)) return;  // the one guarded read of the object
  if (detail::tHoldsCopies) {
    outer_ = detail::g_objectCopyTop.load(std::memory_order_relaxed);
    detail::g_objectCopyTop.store(this, std::memory_order_relaxed);
  } else {
    ObjectCopy* none = nullptr;
    // Another thread's copies are open: this one keeps reading the game directly.
    if (!detail::g_objectCopyTop.compare_exchange_strong(none, this, std::memory_order_relaxed)) return;
    detail::tHoldsCopies = true;
  }
  pushed_ = held_ = true;
}

ObjectCopy::~ObjectCopy() {
  if (pushed_ && detail::g_objectCopyTop.load(std::memory_order_relaxed) == this)
    detail::DropObjectCopiesAbove(outer_);
}

bool ObjectCopy::Inside(uint32_t addr, size_t n) const {
  return held_ && addr >= address_ && uint64_t{addr} + n <= uint64_t{address_} + size_;
}

bool ObjectCopy::Fresh() {
  const uint32_t now = detail::g_objectCopyEpoch.load(std::memory_order_relaxed);
  if (now == epoch_) return true;
  epoch_ = now;
  held_ = below_->Read(address_, bytes_, size_);
  return held_;
}

bool ObjectCopy::Read(uint32_t addr, void* out, size_t n) {
  if (Inside(addr, n) && Fresh()) {
    std::memcpy(out, bytes_ + (addr - address_), n);
    return true;
  }
  return below_->Read(addr, out, n);
}

bool ObjectCopy::Write(uint32_t addr, const void* in, size_t n) {
  const bool inside = Inside(addr, n) && Fresh();
  uint8_t* at = inside ? bytes_ + (addr - address_) : nullptr;
  if (inside && std::memcmp(at, in, n) == 0) return true;  // unchanged: nothing to write back
  const bool ok = below_->Write(addr, in, n);
  if (inside) {
    if (ok) std::memcpy(at, in, n);
    else held_ = false;  // a partial write leaves the copy unknown
  } else if (held_ && n != 0 && uint64_t{addr} + n > address_ && addr < uint64_t{address_} + size_) {
    held_ = false;  // straddles the block: read it afresh rather than patch it
  }
  return ok;
}

bool ObjectCopy::WriteCode(uint32_t addr, const void* in, size_t n) {
  NoteGameObjectsChanged();
  return below_->WriteCode(addr, in, n);
}

bool ObjectCopy::IsReadable(uint32_t addr, size_t n) { return below_->IsReadable(addr, n); }

bool ObjectCopy::QueryRegion(uint32_t addr, MemRegion* out) { return below_->QueryRegion(addr, out); }

bool ObjectCopy::ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) {
  return below_->ChangeProtection(addr, n, protect, oldProtect);
}

}  // namespace qv::platform
