#include "platform/block_prefetch.h"

#include <algorithm>
#include <cstring>

#include "platform/field_copy.h"
#include "platform/object_copy.h"

namespace qv::platform {

bool BlockPrefetch::Install() {
  if (detail::HoldsPrefetch() || detail::ObjectCopyForThisThread() != nullptr) return false;
  GameMemory& below = Mem();
  uint32_t none = 0;
  if (!detail::g_memLayers.prefetchOwner.compare_exchange_strong(none, CurrentThreadKey(), std::memory_order_relaxed)) return false;
  below_ = &below;
  detail::g_prefetch.store(this, std::memory_order_relaxed);
  detail::g_memLayers.prefetch.store(this, std::memory_order_relaxed);
  Clear();
  return true;
}

void BlockPrefetch::Uninstall() {
  Clear();
  if (!installed()) return;
  detail::g_prefetch.store(nullptr, std::memory_order_relaxed);
  detail::g_memLayers.prefetch.store(nullptr, std::memory_order_relaxed);
  detail::g_memLayers.prefetchOwner.store(0, std::memory_order_relaxed);
}

bool BlockPrefetch::installed() const {
  return detail::g_prefetch.load(std::memory_order_relaxed) == this && detail::HoldsPrefetch();
}

void BlockPrefetch::Clear() {
  count_ = 0;
  sorted_ = 0;
  batchCount_ = 0;
  indexed_ = false;
  last_ = 0;
  next_[0] = next_[1] = 0;
  nextAt_ = 0;
  scans_ = 0;
  used_ = 0;
  lo_ = ~0u;
  lastByte_ = 0;
  maxSize_ = 0;
}

GameMemory& BlockPrefetch::Below() { return below_ != nullptr ? *below_ : ProcessMemory(); }

size_t BlockPrefetch::Fetch(const Block* blocks, size_t count, const uint8_t** bytes) {
  if (bytes != nullptr) std::fill(bytes, bytes + count, nullptr);
  if (detail::HoldsCopies() && detail::g_objectCopyTop.load(std::memory_order_relaxed) != nullptr) return 0;
  const uint32_t epoch = GameObjectsEpoch();
  const size_t before = count_;
  // Sized once and filled by index: push_back is a call per element on i686.
  if (pieces_.size() < 2 * count) pieces_.resize(2 * count);
  if (entries_.size() < before + count) entries_.resize(std::max(2 * entries_.size(), before + count));
  if (bytes != nullptr && blockOf_.size() < count) blockOf_.resize(count);
  // The loops work on locals: a store through an entry or piece pointer may
  // alias any uint32_t member, so members would be reloaded after each.
  ReadPiece* const pieces = pieces_.data();
  Entry* const entries = entries_.data();
  uint32_t* const blockOf = blockOf_.data();
  size_t end = used_, at = before, pieceCount = 0;
  // The span, largest size and order the searches go by are taken over every
  // entry laid out, read or not: an entry that is not live never answers,
  // so a span too wide only costs a search that finds nothing.
  uint32_t lo = lo_, lastByte = lastByte_, maxSize = maxSize_;
  uint32_t previous = before != 0 ? entries[before - 1].addr : 0;
  bool inOrder = true;  // within the batch
  // Each block is entered as it is laid out, not yet live: the batch's result
  // makes it live below. One that cannot be read stays a dead entry.
  for (size_t i = 0; i < count; ++i) {
    const Block& b = blocks[i];
    const uint32_t addr = b.addr, size = b.size;
    if (addr == 0 || size == 0 || size > kObjectCopyMax || size - 1 > UINT32_MAX - addr) continue;
    const BlockGap gap = GapIn(size, b.gap);
    if (gap.from == 0 && gap.to == size) continue;
    // A block keeps its layout in bytes_; the bytes each side of its gap are one piece each.
    const auto offset = static_cast<uint32_t>(end);
    if (gap.from != 0)
      pieces[pieceCount++] = ReadPiece{addr, reinterpret_cast<void*>(uintptr_t{offset}), gap.from, false};  // offset for now
    if (gap.to != size)
      pieces[pieceCount++] = ReadPiece{addr + gap.to, reinterpret_cast<void*>(uintptr_t{offset + gap.to}), size - gap.to, false};
    if (bytes != nullptr) blockOf[at - before] = static_cast<uint32_t>(i);
    Entry& e = entries[at++];
    e.addr = addr;
    e.size = size;
    e.offset = offset;
    e.epoch = epoch;
    e.gap = gap;
    end += (size + 7u) & ~size_t{7};
    // A run of objects in address order needs no sort.
    if (at - 1 != before && addr < previous) inOrder = false;
    previous = addr;
    maxSize = std::max(maxSize, size);
    lo = std::min(lo, addr);
    lastByte = std::max(lastByte, addr + (size - 1));
  }
  if (at == before) return 0;
  if (end > capacity_) {
    const size_t grown = std::max(end, 2 * capacity_);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
    if (used_ != 0) std::memcpy(bigger.get(), bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }
  used_ = end;
  uint8_t* const base = bytes_.get();
  for (size_t k = 0; k < pieceCount; ++k) pieces[k].out = base + reinterpret_cast<uintptr_t>(pieces[k].out);
  // ReadBatch, without marking every piece of a batch that read whole.
  GameMemory& below = Below();
  const bool whole = below.ReadAll(pieces, pieceCount);
  if (!whole)
    for (size_t k = 0; k < pieceCount; ++k) pieces[k].ok = below.Read(pieces[k].addr, pieces[k].out, pieces[k].n);
  ++batches_;
  size_t read = 0;
  if (whole) {
    for (size_t k = before; k < at; ++k) entries[k].live = true;
    read = at - before;
  } else {
    const ReadPiece* piece = pieces;
    for (size_t k = before; k < at; ++k) {
      Entry& e = entries[k];
      // Its pieces as laid out above: before the gap unless the gap starts the
      // block, after it unless the gap ends it.
      const bool both = e.gap.from != 0 && e.gap.to != e.size;
      e.live = piece[0].ok && (!both || piece[1].ok);  // held with both its pieces or not at all
      piece += both ? 2 : 1;
      read += e.live ? 1 : 0;
    }
  }
  if (bytes != nullptr)
    for (size_t k = before; k < at; ++k)
      if (entries[k].live) bytes[blockOf[k - before]] = base + entries[k].offset;
  count_ = at;
  lo_ = lo;
  lastByte_ = lastByte;
  maxSize_ = maxSize;
  if (sorted_ == before && inOrder && (before == 0 || entries[before].addr >= entries[before - 1].addr)) {
    sorted_ = at;  // still all in order
  } else if (batchCount_ < kBatchesKept) {
    unsorted_[batchCount_++] = Batch{static_cast<uint32_t>(at), inOrder};
  } else {
    unsorted_[kBatchesKept - 1] = Batch{static_cast<uint32_t>(at), false};  // sorted with the one before it
  }
  next_[nextAt_] = static_cast<uint32_t>(before);
  nextAt_ ^= 1;
  indexed_ = false;
  scans_ = 0;
  return read;
}

void BlockPrefetch::Sort() {
  // Each batch added since the last sort, sorted on its own, then merged with
  // the sorted ones into the kept scratch list (inplace_merge would take a
  // heap buffer each time).
  const auto byAddr = [](const Entry& a, const Entry& b) { return a.addr < b.addr; };
  for (size_t k = 0; k < batchCount_; ++k) {
    const auto first = entries_.begin(), fresh = first + static_cast<std::ptrdiff_t>(sorted_),
               end = first + static_cast<std::ptrdiff_t>(unsorted_[k].end);
    if (!unsorted_[k].inOrder) std::sort(fresh, end, byAddr);
    if (sorted_ != 0 && fresh != end && fresh->addr < (fresh - 1)->addr) {
      if (merged_.size() < entries_.size()) merged_.resize(entries_.size());  // sized, not appended: an append is a call per entry on i686
      std::merge(first, fresh, fresh, end, merged_.begin(), byAddr);
      std::copy(end, first + static_cast<std::ptrdiff_t>(count_), merged_.begin() + (end - first));  // later batches
      entries_.swap(merged_);
    }
    sorted_ = unsorted_[k].end;
  }
  batchCount_ = 0;
  indexed_ = false;  // the index names entries by place
  last_ = 0;
}

void BlockPrefetch::Index() {
  size_t want = 16;
  shift_ = 28;
  while (want < 2 * count_) {
    want *= 2;
    --shift_;
  }
  slots_.assign(want, 0);
  for (size_t i = 0; i < count_; ++i) {
    size_t s = Slot(entries_[i].addr);
    while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = static_cast<uint32_t>(i + 1);
  }
  indexed_ = true;
}

size_t BlockPrefetch::Slot(uint32_t addr) const {
  return static_cast<size_t>((addr * 0x9E3779B1u) >> shift_);  // the product's high bits: they mix every bit of addr
}

BlockPrefetch::Entry* BlockPrefetch::FindStart(uint32_t addr, uint32_t size, BlockGap gap) {
  if (addr < lo_ || addr > lastByte_) return nullptr;
  const uint32_t epoch = GameObjectsEpoch();
  const BlockGap want = GapIn(size, gap);
  const auto serves = [&](const Entry& e) { return Serves(e, addr, size, want, epoch); };
  // Blocks are mostly taken in the order a batch read them: first the entry
  // after the one found last in each of the last two batches.
  for (uint32_t& next : next_) {
    if (next < count_ && serves(entries_[next])) return &entries_[next++];
  }
  // The first few other lookups after a batch scan the entries; from then on
  // they are hashed by start address, the index built once for the batches
  // that precede it.
  if (!indexed_ && scans_ < kScansBeforeIndex) {
    ++scans_;
    for (size_t i = 0; i < count_; ++i)
      if (serves(entries_[i])) return &entries_[i];
    return nullptr;
  }
  if (!indexed_) Index();
  for (size_t s = Slot(addr); slots_[s] != 0; s = (s + 1) & (slots_.size() - 1)) {
    Entry& e = entries_[slots_[s] - 1];
    if (serves(e)) return &e;
  }
  return nullptr;
}

const BlockPrefetch::Entry* BlockPrefetch::Find(uint32_t addr, size_t n) {
  if (n == 0 || addr < lo_ || addr > lastByte_) return nullptr;
  if (sorted_ != count_) Sort();
  const uint32_t epoch = GameObjectsEpoch();
  const auto holds = [&](const Entry& e) {
    return e.live && e.epoch == epoch && addr >= e.addr && uint64_t{addr} + n <= uint64_t{e.addr} + e.size &&
           MissesGap(e.gap, addr - e.addr, static_cast<uint32_t>(n));
  };
  if (last_ < count_ && holds(entries_[last_])) return &entries_[last_];
  // Entries start at most maxSize_ before addr; walk back from the last one
  // starting at or before it, found by halving without a branch on each
  // step's outcome (a data-dependent branch misses half the time).
  const Entry* const first = entries_.data();
  const Entry* at = first;
  for (size_t n = count_; n > 1;) {
    const size_t half = n / 2;
    at = at[half].addr <= addr ? at + half : at;
    n -= half;
  }
  for (;; --at) {
    if (addr - at->addr >= maxSize_) return nullptr;  // also when every entry starts after addr: it wraps
    if (holds(*at)) {
      last_ = static_cast<size_t>(at - first);
      return at;
    }
    if (at == first) return nullptr;
  }
}

uint8_t* BlockPrefetch::Lend(uint32_t addr, uint32_t size, BlockGap gap) {
  Entry* e = FindStart(addr, size, gap);
  if (e == nullptr) return nullptr;
  e->live = false;
  return bytes_.get() + e->offset;
}

const uint8_t* BlockPrefetch::Peek(uint32_t addr, uint32_t size, BlockGap gap) {
  const Entry* e = FindStart(addr, size, gap);
  return e != nullptr ? bytes_.get() + e->offset : nullptr;
}

bool BlockPrefetch::Holds(uint32_t addr, uint32_t size, BlockGap gap) {
  return FindStart(addr, size, gap) != nullptr;
}

void BlockPrefetch::DropOverlapping(uint32_t addr, size_t n) {
  if (n == 0 || uint64_t{addr} + n <= lo_ || addr > lastByte_) return;
  if (sorted_ != count_) Sort();
  const uint32_t from = addr >= maxSize_ ? addr - maxSize_ : 0;
  const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(count_);
  auto it = std::lower_bound(entries_.begin(), end, from, [](const Entry& e, uint32_t a) { return e.addr < a; });
  for (; it != end && it->addr < uint64_t{addr} + n; ++it) {
    if (uint64_t{it->addr} + it->size <= addr) continue;
    // Only a write to bytes it holds ends an entry.
    const uint32_t lo = std::max(addr, it->addr) - it->addr;
    const auto hi = static_cast<uint32_t>(std::min(uint64_t{addr} + n, uint64_t{it->addr} + it->size) - it->addr);
    if (LeavesGap(it->gap, lo, hi)) it->live = false;
  }
}

bool BlockPrefetch::Read(uint32_t addr, void* out, size_t n) {
  if (const Entry* e = Find(addr, n)) {
    CopyField(out, bytes_.get() + e->offset + (addr - e->addr), n);
    return true;
  }
  return Below().Read(addr, out, n);
}

bool BlockPrefetch::ReadAll(ReadPiece* pieces, size_t count) {
  if (count_ == 0) return Below().ReadAll(pieces, count);
  // What is held is answered here; the rest goes below in one batch.
  rest_.clear();
  for (size_t i = 0; i < count; ++i) {
    if (const Entry* e = Find(pieces[i].addr, pieces[i].n)) {
      CopyField(pieces[i].out, bytes_.get() + e->offset + (pieces[i].addr - e->addr), pieces[i].n);
    } else {
      rest_.push_back(pieces[i]);
    }
  }
  return rest_.empty() || Below().ReadAll(rest_.data(), rest_.size());
}

bool BlockPrefetch::Write(uint32_t addr, const void* in, size_t n) {
  DropOverlapping(addr, n);
  return Below().Write(addr, in, n);
}

bool BlockPrefetch::WriteAll(const WritePiece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) DropOverlapping(pieces[i].addr, pieces[i].n);
  return Below().WriteAll(pieces, count);
}

bool BlockPrefetch::WriteCode(uint32_t addr, const void* in, size_t n) {
  DropOverlapping(addr, n);
  return Below().WriteCode(addr, in, n);
}

bool BlockPrefetch::IsReadable(uint32_t addr, size_t n) { return Below().IsReadable(addr, n); }

bool BlockPrefetch::QueryRegion(uint32_t addr, MemRegion* out) { return Below().QueryRegion(addr, out); }

bool BlockPrefetch::ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) {
  return Below().ChangeProtection(addr, n, protect, oldProtect);
}

}  // namespace qv::platform
