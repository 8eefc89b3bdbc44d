#include "platform/object_copy.h"

#include <algorithm>
#include <cstring>

#include "platform/block_prefetch.h"
#include "platform/field_copy.h"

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

ObjectCopy::ObjectCopy(uint32_t address, uint32_t size, BlockGap gap)
    : address_(address), size_(size), gap_(GapIn(size, gap)) {
  // Mem() spelled out, with this thread's key taken once for every test below.
  ObjectCopy* const top = detail::g_objectCopyTop.load(std::memory_order_relaxed);
  BlockPrefetch* const prefetch = detail::g_prefetch.load(std::memory_order_relaxed);
  const uint32_t me = (top != nullptr || prefetch != nullptr) ? CurrentThreadKey() : 0;
  const bool holdsCopies = me != 0 && detail::g_copiesOwner.load(std::memory_order_relaxed) == me;
  const bool holdsPrefetch = me != 0 && prefetch != nullptr && detail::g_prefetchOwner.load(std::memory_order_relaxed) == me;
  below_ = top != nullptr && holdsCopies ? static_cast<GameMemory*>(top)
           : holdsPrefetch              ? static_cast<GameMemory*>(prefetch)
                                        : &Mem();
  if (address == 0 || size == 0 || size > kObjectCopyMax || size - 1 > UINT32_MAX - address ||
      (gap_.from == 0 && gap_.to == size))
    return;
  epoch_ = detail::g_objectCopyEpoch.load(std::memory_order_relaxed);
  data_ = holdsPrefetch ? TakePrefetched(prefetch, holdsCopies ? top : nullptr) : nullptr;
  if (data_ == nullptr) {
    data_ = bytes_;
    if (!ReadHeld()) return;  // the one guarded read of the object
  }
  if (holdsCopies) {
    outer_ = top;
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
  if (dirty_) Flush();
  // Ours is the top copy, so this thread holds the copies (DropObjectCopiesAbove without its test).
  detail::g_objectCopyTop.store(outer_, std::memory_order_relaxed);
  if (outer_ == nullptr) detail::g_copiesOwner.store(0, std::memory_order_relaxed);
}

uint8_t* ObjectCopy::TakePrefetched(BlockPrefetch* prefetch, const ObjectCopy* top) {
  for (const ObjectCopy* c = top; c != nullptr; c = c->outer_)
    if (c->held_ && (address_ - c->address_ < c->size_ || c->address_ - address_ < size_)) return nullptr;  // overlaps
  return prefetch->Lend(address_, size_, gap_);
}

bool ObjectCopy::ReadHeld() {
  if (gap_.from == size_) return below_->Read(address_, data_, size_);  // no gap
  const HeldPieces held = PiecesOf(size_, gap_);
  ReadPiece pieces[2];
  size_t count = 0;
  for (int i = 0; i < 2; ++i)
    if (held.n[i] != 0) pieces[count++] = ReadPiece{address_ + held.offset[i], data_ + held.offset[i], held.n[i]};
  return count == 1 ? below_->Read(pieces[0].addr, pieces[0].out, pieces[0].n) : below_->ReadAll(pieces, count);
}

void ObjectCopy::Flush() {
  if (!dirty_) return;
  dirty_ = false;
  // One write for everything the step changed; the bytes between its changes
  // are the object's own, read when the copy was taken. The gap's bytes were
  // never read: changes on both sides of it are written as two pieces.
  if (dirtyHi_ <= gap_.from || dirtyLo_ >= gap_.to) {
    if (!below_->Write(address_ + dirtyLo_, data_ + dirtyLo_, dirtyHi_ - dirtyLo_)) held_ = false;
    return;
  }
  const WritePiece pieces[2] = {{address_ + dirtyLo_, data_ + dirtyLo_, gap_.from - dirtyLo_},
                                {address_ + gap_.to, data_ + gap_.to, dirtyHi_ - gap_.to}};
  if (!below_->WriteAll(pieces, 2)) held_ = false;
}

bool ObjectCopy::Inside(uint32_t addr, size_t n) const {
  // In 32-bit arithmetic (64-bit sums cost a register pair each on i686): an
  // address below the block wraps to an offset beyond it.
  const uint32_t offset = addr - address_;
  return held_ && offset <= size_ && n <= size_ - offset && MissesGap(gap_, offset, static_cast<uint32_t>(n));
}

bool ObjectCopy::Touches(uint32_t addr, size_t n) const {
  if (n == 0 || uint64_t{addr} + n <= address_ || addr >= uint64_t{address_} + size_) return false;
  const uint32_t from = std::max(addr, address_) - address_;
  const auto to = static_cast<uint32_t>(std::min(uint64_t{addr} + n, uint64_t{address_} + size_) - address_);
  return LeavesGap(gap_, from, to);
}

bool ObjectCopy::Refresh() {
  const uint32_t now = detail::g_objectCopyEpoch.load(std::memory_order_relaxed);
  Flush();
  if (!held_) return false;
  epoch_ = now;
  held_ = ReadHeld();
  return held_;
}

bool ObjectCopy::Read(uint32_t addr, void* out, size_t n) {
  // Copies nest, each reading through the next one out: walk them here
  // rather than through a virtual call each.
  ObjectCopy* c = this;
  for (;;) {
    if (c->Inside(addr, n) && c->Fresh()) {
      CopyField(out, c->data_ + (addr - c->address_), n);
      return true;
    }
    if (c->outer_ == nullptr || c->below_ != c->outer_) return c->below_->Read(addr, out, n);
    c = c->outer_;
  }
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
  ObjectCopy* c = this;  // the nested copies walked as in Read
  for (;;) {
    if (c->Inside(addr, n) && c->Fresh()) {
      const uint32_t lo = addr - c->address_, hi = lo + static_cast<uint32_t>(n);
      if (std::memcmp(c->data_ + lo, in, n) == 0) return true;  // unchanged: nothing to write back
      CopyField(c->data_ + lo, in, n);
      c->dirtyLo_ = c->dirty_ ? std::min(c->dirtyLo_, lo) : lo;
      c->dirtyHi_ = c->dirty_ ? std::max(c->dirtyHi_, hi) : hi;
      c->dirty_ = true;
      return true;
    }
    if (c->held_ && c->Touches(addr, n)) {
      c->Flush();
      c->held_ = false;  // straddles what the copy holds: the game is the one record from here on
    }
    if (c->outer_ == nullptr || c->below_ != c->outer_) return c->below_->Write(addr, in, n);
    c = c->outer_;
  }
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
