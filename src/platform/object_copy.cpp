#include "platform/object_copy.h"

#include <algorithm>
#include <cstring>

#include "platform/block_prefetch.h"
#include "platform/field_copy.h"

namespace qv::platform {
namespace detail {

std::atomic<ObjectCopy*> g_objectCopyTop{nullptr};

// Owners rather than thread_local flags (g_memLayers): the state belongs to
// one thread at a time, and comparing thread ids costs two loads where
// mingw's i686 thread_local costs a call chain on every Mem().
std::atomic<BlockPrefetch*> g_prefetch{nullptr};
std::atomic<uint32_t> g_copyWrites{0};

namespace {

void SetTop(ObjectCopy* top) {
  g_objectCopyTop.store(top, std::memory_order_relaxed);
  g_memLayers.copy.store(top, std::memory_order_relaxed);
}

}  // namespace

GameMemory* ObjectCopyForThisThread() {
  const uint32_t me = CurrentThreadKey();
  ObjectCopy* top = g_objectCopyTop.load(std::memory_order_relaxed);
  if (top != nullptr && g_memLayers.copiesOwner.load(std::memory_order_relaxed) == me) return top;
  BlockPrefetch* prefetch = g_prefetch.load(std::memory_order_relaxed);
  return prefetch != nullptr && g_memLayers.prefetchOwner.load(std::memory_order_relaxed) == me ? prefetch : nullptr;
}

void DropObjectCopiesAbove(ObjectCopy* mark) {
  if (!HoldsCopies()) return;
  SetTop(mark);
  if (mark == nullptr) g_memLayers.copiesOwner.store(0, std::memory_order_relaxed);  // after the top: a new owner never sees ours
}

}  // namespace detail

namespace {

// A plain increment: only the thread holding the copies writes through them.
inline void CountWrite() {
  detail::g_copyWrites.store(detail::g_copyWrites.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Whether [a, a + an) and [b, b + bn), both not empty, share a byte. In
// 32-bit arithmetic: an address below the other range wraps past it.
inline bool Overlap(uint32_t a, uint64_t an, uint32_t b, uint32_t bn) { return a - b < bn || b - a < an; }

constexpr uint32_t kViewsMax = 16;  // eight nested copies with a gap each; deeper ones are walked
// The views of the copies' owning thread, outermost copy first; only that
// thread reads or writes them.
detail::HeldView g_views[kViewsMax];

}  // namespace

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

ObjectCopy::ObjectCopy(uint32_t address, uint32_t size, BlockGap gap, const LinkField* fields, uint32_t fieldCount)
    : address_(address), size_(size), gap_(GapIn(size, gap)) {
  // Mem() spelled out, with this thread's key taken once for every test below.
  ObjectCopy* const top = detail::g_objectCopyTop.load(std::memory_order_relaxed);
  BlockPrefetch* const prefetch = detail::g_prefetch.load(std::memory_order_relaxed);
  const uint32_t me = (top != nullptr || prefetch != nullptr) ? CurrentThreadKey() : 0;
  const bool holdsCopies = me != 0 && detail::g_memLayers.copiesOwner.load(std::memory_order_relaxed) == me;
  const bool holdsPrefetch = me != 0 && prefetch != nullptr && detail::g_memLayers.prefetchOwner.load(std::memory_order_relaxed) == me;
  below_ = top != nullptr && holdsCopies ? static_cast<GameMemory*>(top)
           : holdsPrefetch              ? static_cast<GameMemory*>(prefetch)
                                        : &Mem();
  if (address == 0 || size == 0 || size > kObjectCopyMax || size - 1 > UINT32_MAX - address ||
      (gap_.from == 0 && gap_.to == size))
    return;
  epoch_ = detail::g_memLayers.epoch.load(std::memory_order_relaxed);
  // Whether an open copy holds part of the block: its bytes there may be
  // newer than the prefetch's, and it must answer reads before this one.
  bool overlaps = false;
  if (holdsCopies) {
    for (ObjectCopy* c = top; c != nullptr; c = c->outer_) {
      if (c->held_ && Overlap(address_, size_, c->address_, c->size_)) overlaps = true;
      // A linked block under this one would answer with bytes this copy may change.
      if (c->linkedViews_ != 0) c->DropLinked(address_, size_);
    }
  }
  // The prefetch's bytes of the block are taken over rather than copied.
  data_ = holdsPrefetch && !overlaps ? prefetch->LendNext(address_, size_, gap_, epoch_) : nullptr;
  if (data_ == nullptr) {
    data_ = bytes_;
    if (!ReadHeld()) return;  // the one guarded read of the object
  }
  if (holdsCopies) {
    outer_ = top;
  } else {
    uint32_t none = 0;
    // Another thread's copies are open: this one keeps reading the game directly.
    if (!detail::g_memLayers.copiesOwner.compare_exchange_strong(none, CurrentThreadKey(), std::memory_order_relaxed)) return;
  }
  detail::SetTop(this);
  pushed_ = held_ = true;
  if (overlaps) return;
  // The views, here rather than in a call: every step opens three copies.
  const uint32_t at = outer_ != nullptr ? outer_->viewCount_ : 0;
  if ((outer_ != nullptr && at == 0) || at > kViewsMax - 2) return;  // none out from here, or too deep: walked
  // From locals: a store through v may alias any uint32_t member, which
  // would then be loaded again.
  const uint32_t from = gap_.from, to = gap_.to, epoch = epoch_;
  uint8_t* const data = data_;
  detail::HeldView* v = g_views + at;
  // Before the gap (all of the block when it has none), and after it.
  v[0] = detail::HeldView{address, from, data, epoch};
  uint32_t own = 1;
  if (to != size) {
    v[1] = detail::HeldView{address + to, size - to, data + to, epoch};
    own = 2;
  }
  ownViews_ = own;
  views_ = g_views;
  viewCount_ = at + own;
  // The linked objects, with the thread's checks above and their pointers
  // straight from the bytes just taken.
  if (!holdsPrefetch) return;
  uint32_t linked = 0;
  for (uint32_t k = 0; k < fieldCount; ++k) {
    const uint32_t offset = fields[k].offset;
    if (size < 4 || offset > size - 4 || !MissesGap(gap_, offset, 4)) continue;
    uint32_t target;
    std::memcpy(&target, data + offset, 4);
    if (LinkOne(target, fields[k].size, prefetch, epoch)) linked |= 1u << k;
  }
  linkedFields_ = linked;
}

ObjectCopy::~ObjectCopy() {
  if (!pushed_ || detail::g_objectCopyTop.load(std::memory_order_relaxed) != this) return;  // dropped at a fault
  if (dirty_) Flush();
  // Ours is the top copy, so this thread holds the copies (DropObjectCopiesAbove without its test).
  detail::SetTop(outer_);
  if (outer_ == nullptr) detail::g_memLayers.copiesOwner.store(0, std::memory_order_relaxed);
}

void ObjectCopy::Lose() {
  held_ = false;
  const uint32_t from = OwnViewsFrom();
  for (uint32_t i = from; i < from + ownViews_; ++i) g_views[i].len = 0;
}

uint32_t ObjectCopy::Link(const LinkBlock* blocks, uint32_t count) {
  if (!held_ || viewCount_ == 0 || detail::g_objectCopyTop.load(std::memory_order_relaxed) != this) return 0;
  BlockPrefetch* const prefetch = detail::g_prefetch.load(std::memory_order_relaxed);
  if (prefetch == nullptr) return 0;
  const uint32_t me = CurrentThreadKey();
  if (detail::g_memLayers.copiesOwner.load(std::memory_order_relaxed) != me ||
      detail::g_memLayers.prefetchOwner.load(std::memory_order_relaxed) != me)
    return 0;
  const uint32_t epoch = detail::g_memLayers.epoch.load(std::memory_order_relaxed);
  uint32_t linked = 0;
  for (uint32_t k = 0; k < count; ++k)
    if (LinkOne(blocks[k].addr, blocks[k].size, prefetch, epoch)) linked |= 1u << k;
  return linked;
}

bool ObjectCopy::LinkOne(uint32_t addr, uint32_t size, BlockPrefetch* prefetch, uint32_t epoch) {
  if (viewCount_ >= kViewsMax || addr == 0 || size - 1 >= kObjectCopyMax || size - 1 > UINT32_MAX - addr)
    return false;  // size 0 wraps
  // Reads ask the views in turn and take the first holding the address: no
  // two may hold a byte. Every copy's whole block counts, its gap included;
  // this copy's own views lie inside its block.
  for (const ObjectCopy* c = this; c != nullptr; c = c->outer_)
    if (c->held_ && Overlap(addr, size, c->address_, c->size_)) return false;
  const auto clear = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
      if (g_views[i].len != 0 && Overlap(addr, size, g_views[i].base, g_views[i].len)) return false;
    return true;
  };
  const uint32_t ownFrom = OwnViewsFrom();
  if (!clear(0, ownFrom) || !clear(ownFrom + ownViews_, viewCount_)) return false;
  uint8_t* const data = prefetch->LinkNext(addr, size, epoch);
  if (data == nullptr) return false;
  g_views[viewCount_++] = detail::HeldView{addr, size, data, epoch};
  ++linkedViews_;
  return true;
}

void ObjectCopy::WriteLinked(uint32_t addr, const void* in, size_t n) {
  for (uint32_t i = viewCount_ - linkedViews_; i < viewCount_; ++i) {
    detail::HeldView& v = g_views[i];
    const uint32_t offset = addr - v.base;
    if (v.len == 0 || n == 0) continue;
    if (offset < v.len && n <= v.len - offset) {
      CopyField(v.data + offset, in, n);  // the prefetch's bytes: its block is dropped as the write passes it
    } else if (Overlap(addr, n, v.base, v.len)) {
      v.len = 0;
    }
  }
}

bool ObjectCopy::TouchesLinked(uint32_t addr, size_t n) const {
  for (uint32_t i = viewCount_ - linkedViews_; i < viewCount_; ++i) {
    const detail::HeldView& v = g_views[i];
    if (v.len != 0 && n != 0 && Overlap(addr, n, v.base, v.len)) return true;
  }
  return false;
}

void ObjectCopy::DropLinked(uint32_t addr, size_t n) {
  for (uint32_t i = viewCount_ - linkedViews_; i < viewCount_; ++i) {
    detail::HeldView& v = g_views[i];
    if (v.len != 0 && n != 0 && Overlap(addr, n, v.base, v.len)) v.len = 0;
  }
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
    if (!below_->Write(address_ + dirtyLo_, data_ + dirtyLo_, dirtyHi_ - dirtyLo_)) Lose();
    return;
  }
  const WritePiece pieces[2] = {{address_ + dirtyLo_, data_ + dirtyLo_, gap_.from - dirtyLo_},
                                {address_ + gap_.to, data_ + gap_.to, dirtyHi_ - gap_.to}};
  if (!below_->WriteAll(pieces, 2)) Lose();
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
  const uint32_t now = detail::g_memLayers.epoch.load(std::memory_order_relaxed);
  Flush();
  if (!held_) return false;
  epoch_ = now;
  if (!ReadHeld()) {
    Lose();
    return false;
  }
  // Its own views only: a linked block's bytes are the prefetch's, read before the game call.
  const uint32_t from = OwnViewsFrom();
  for (uint32_t i = from; i < from + ownViews_; ++i) g_views[i].epoch = now;
  return true;
}

bool ObjectCopy::Read(uint32_t addr, void* out, size_t n) {
  // No two copies from this one out overlap: the one view holding addr
  // answers, whichever copy it belongs to.
  if (const uint8_t* held = Held(addr, static_cast<uint32_t>(n))) {
    CopyField(out, held, n);
    return true;
  }
  // Copies nest, each reading through the next one out: walk them here
  // rather than through a virtual call each.
  ObjectCopy* c = this;
  for (;;) {
    if (c->Inside(addr, n) && c->Fresh()) {
      CopyField(out, c->data_ + (addr - c->address_), n);
      return true;
    }
    // Reaching past what the copy holds into bytes it changed: they go back
    // first, or the read below would find the older ones.
    if (c->dirty_ && addr < uint64_t{c->address_} + c->dirtyHi_ &&
        uint64_t{addr} + n > uint64_t{c->address_} + c->dirtyLo_)
      c->Flush();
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
  CountWrite();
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
      c->Lose();  // straddles what the copy holds: the game is the one record from here on
    }
    if (c->linkedViews_ != 0) c->WriteLinked(addr, in, n);
    if (c->outer_ == nullptr || c->below_ != c->outer_) break;
    c = c->outer_;
  }
  if (c->below_->Write(addr, in, n)) return true;
  // Failed: the linked bytes taken above may not be the game's.
  for (ObjectCopy* d = this;; d = d->outer_) {
    if (d->linkedViews_ != 0) d->DropLinked(addr, n);
    if (d == c) break;
  }
  return false;
}

bool ObjectCopy::WriteAll(const WritePiece* pieces, size_t count) {
  CountWrite();
  for (size_t i = 0; i < count; ++i) {
    const WritePiece& p = pieces[i];
    // A piece touching the block or a linked one: piece by piece, through this copy.
    if ((held_ && p.n != 0 && uint64_t{p.addr} + p.n > address_ && p.addr < uint64_t{address_} + size_) ||
        (linkedViews_ != 0 && TouchesLinked(p.addr, p.n)))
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
