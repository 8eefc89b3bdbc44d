#include "platform/object_copy.h"

#include <algorithm>
#include <cstring>

#include "platform/block_prefetch.h"

namespace qv::platform {
namespace detail {

std::atomic<ObjectCopy*> g_objectCopyTop{nullptr};
std::atomic<uint32_t> g_objectCopyEpoch{0};

// Owners rather than thread_local flags: the state belongs to one thread at a
// time, and comparing thread ids costs two loads where mingw's i686
// thread_local costs a call chain on every Mem().
std::atomic<uint32_t> g_copiesOwner{0};
std::atomic<BlockPrefetch*> g_prefetch{nullptr};
std::atomic<uint32_t> g_prefetchOwner{0};

GameMemory* ObjectCopyForThisThread() {
  const uint32_t me = CurrentThreadKey();
  ObjectCopy* top = g_objectCopyTop.load(std::memory_order_relaxed);
  if (top != nullptr && g_copiesOwner.load(std::memory_order_relaxed) == me) return top;
  BlockPrefetch* prefetch = g_prefetch.load(std::memory_order_relaxed);
  return prefetch != nullptr && g_prefetchOwner.load(std::memory_order_relaxed) == me ? prefetch : nullptr;
}

void DropObjectCopiesAbove(ObjectCopy* mark) {
  if (!HoldsCopies()) return;
  g_objectCopyTop.store(mark, std::memory_order_relaxed);
  if (mark == nullptr) g_copiesOwner.store(0, std::memory_order_relaxed);  // after the top: a new owner never sees ours
}

}  // namespace detail

void DropObjectCopies() {
  detail::DropObjectCopiesAbove(nullptr);
  if (detail::HoldsPrefetch()) {
    if (BlockPrefetch* prefetch = detail::g_prefetch.load(std::memory_order_relaxed)) prefetch->Uninstall();
  }
}

void FlushObjectCopies() {
  if (!detail::HoldsCopies()) return;
  for (ObjectCopy* c = detail::g_objectCopyTop.load(std::memory_order_relaxed); c != nullptr; c = c->outer_) c->Flush();
}

ObjectCopy::ObjectCopy(uint32_t address, uint32_t size) : address_(address), size_(size) {
  below_ = &Mem();
  if (address == 0 || size == 0 || size > kObjectCopyMax || uint64_t{address} + size > (uint64_t{1} << 32)) return;
  epoch_ = detail::g_objectCopyEpoch.load(std::memory_order_relaxed);
  data_ = TakePrefetched();
  if (data_ == nullptr) {
    data_ = bytes_;
    if (!below_->Read(address_, bytes_, size_)) return;  // the one guarded read of the object
  }
  if (detail::HoldsCopies()) {
    outer_ = detail::g_objectCopyTop.load(std::memory_order_relaxed);
    detail::g_objectCopyTop.store(this, std::memory_order_relaxed);
  } else {
    uint32_t none = 0;
    // Another thread's copies are open: this one keeps reading the game directly.
    if (!detail::g_copiesOwner.compare_exchange_strong(none, CurrentThreadKey(), std::memory_order_relaxed)) return;
    detail::g_objectCopyTop.store(this, std::memory_order_relaxed);
  }
  pushed_ = held_ = true;
}

ObjectCopy::~ObjectCopy() {
  if (!pushed_ || detail::g_objectCopyTop.load(std::memory_order_relaxed) != this) return;  // dropped at a fault
  Flush();
  detail::DropObjectCopiesAbove(outer_);
}

uint8_t* ObjectCopy::TakePrefetched() {
  if (!detail::HoldsPrefetch()) return nullptr;
  BlockPrefetch* prefetch = detail::g_prefetch.load(std::memory_order_relaxed);
  if (prefetch == nullptr) return nullptr;
  if (detail::HoldsCopies()) {
    for (const ObjectCopy* c = detail::g_objectCopyTop.load(std::memory_order_relaxed); c != nullptr; c = c->outer_)
      if (c->held_ && uint64_t{c->address_} < uint64_t{address_} + size_ && uint64_t{address_} < uint64_t{c->address_} + c->size_)
        return nullptr;
  }
  return prefetch->Lend(address_, size_);
}

void ObjectCopy::Flush() {
  if (!dirty_) return;
  dirty_ = false;
  // One write for everything the step changed; the bytes between its changes
  // are the object's own, read when the copy was taken.
  if (!below_->Write(address_ + dirtyLo_, data_ + dirtyLo_, dirtyHi_ - dirtyLo_)) held_ = false;
}

bool ObjectCopy::Inside(uint32_t addr, size_t n) const {
  return held_ && addr >= address_ && uint64_t{addr} + n <= uint64_t{address_} + size_;
}

bool ObjectCopy::Fresh() {
  const uint32_t now = detail::g_objectCopyEpoch.load(std::memory_order_relaxed);
  if (now == epoch_) return true;
  Flush();
  if (!held_) return false;
  epoch_ = now;
  held_ = below_->Read(address_, data_, size_);
  return held_;
}

bool ObjectCopy::Read(uint32_t addr, void* out, size_t n) {
  if (Inside(addr, n) && Fresh()) {
    std::memcpy(out, data_ + (addr - address_), n);
    return true;
  }
  return below_->Read(addr, out, n);
}

bool ObjectCopy::ReadAll(ReadPiece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ReadPiece& p = pieces[i];
    // A piece the copy may answer: piece by piece, through this copy.
    if (held_ && p.n != 0 && uint64_t{p.addr} + p.n > address_ && p.addr < uint64_t{address_} + size_)
      return GameMemory::ReadAll(pieces, count);
  }
  return below_->ReadAll(pieces, count);
}

bool ObjectCopy::Write(uint32_t addr, const void* in, size_t n) {
  if (Inside(addr, n) && Fresh()) {
    const uint32_t lo = addr - address_, hi = lo + static_cast<uint32_t>(n);
    if (std::memcmp(data_ + lo, in, n) == 0) return true;  // unchanged: nothing to write back
    std::memcpy(data_ + lo, in, n);
    dirtyLo_ = dirty_ ? std::min(dirtyLo_, lo) : lo;
    dirtyHi_ = dirty_ ? std::max(dirtyHi_, hi) : hi;
    dirty_ = true;
    return true;
  }
  if (held_ && n != 0 && uint64_t{addr} + n > address_ && addr < uint64_t{address_} + size_) {
    Flush();
    held_ = false;  // straddles the block: the game is the one record from here on
  }
  return below_->Write(addr, in, n);
}

bool ObjectCopy::WriteAll(const WritePiece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const WritePiece& p = pieces[i];
    // A piece touching the block: piece by piece, through this copy.
    if (held_ && p.n != 0 && uint64_t{p.addr} + p.n > address_ && p.addr < uint64_t{address_} + size_)
      return GameMemory::WriteAll(pieces, count);
  }
  return below_->WriteAll(pieces, count);
}

bool ObjectCopy::WriteCode(uint32_t addr, const void* in, size_t n) {
  BeforeGameCall();
  return below_->WriteCode(addr, in, n);
}

bool ObjectCopy::IsReadable(uint32_t addr, size_t n) { return below_->IsReadable(addr, n); }

bool ObjectCopy::QueryRegion(uint32_t addr, MemRegion* out) { return below_->QueryRegion(addr, out); }

bool ObjectCopy::ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) {
  return below_->ChangeProtection(addr, n, protect, oldProtect);
}

}  // namespace qv::platform
