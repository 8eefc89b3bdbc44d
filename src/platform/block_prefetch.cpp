#include "platform/block_prefetch.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/object_copy.h"

namespace qv::platform {

bool BlockPrefetch::Install() {
  if (detail::HoldsPrefetch() || detail::ObjectCopyForThisThread() != nullptr) return false;
  GameMemory& below = Mem();
  uint32_t none = 0;
  if (!detail::g_prefetchOwner.compare_exchange_strong(none, CurrentThreadKey(), std::memory_order_relaxed)) return false;
  below_ = &below;
  detail::g_prefetch.store(this, std::memory_order_relaxed);
  Clear();
  return true;
}

void BlockPrefetch::Uninstall() {
  Clear();
  if (!installed()) return;
  detail::g_prefetch.store(nullptr, std::memory_order_relaxed);
  detail::g_prefetchOwner.store(0, std::memory_order_relaxed);
}

bool BlockPrefetch::installed() const {
  return detail::g_prefetch.load(std::memory_order_relaxed) == this && detail::HoldsPrefetch();
}

void BlockPrefetch::Clear() {
  entries_.clear();
  used_ = 0;
  lo_ = hi_ = 0;
  maxSize_ = 0;
}

GameMemory& BlockPrefetch::Below() { return below_ != nullptr ? *below_ : ProcessMemory(); }

size_t BlockPrefetch::Fetch(const Block* blocks, size_t count) {
  if (detail::HoldsCopies() && detail::g_objectCopyTop.load(std::memory_order_relaxed) != nullptr) return 0;
  const uint32_t epoch = GameObjectsEpoch();
  size_t end = used_;
  pieces_.clear();
  for (size_t i = 0; i < count; ++i) {
    const Block& b = blocks[i];
    if (b.addr == 0 || b.size == 0 || b.size > kObjectCopyMax || uint64_t{b.addr} + b.size > (uint64_t{1} << 32)) continue;
    pieces_.push_back(ReadPiece{b.addr, reinterpret_cast<void*>(end), b.size, false});  // offset for now
    end += (b.size + 7u) & ~size_t{7};
  }
  if (pieces_.empty()) return 0;
  if (end > capacity_) {
    const size_t grown = std::max(end, 2 * capacity_);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
    if (used_ != 0) std::memcpy(bigger.get(), bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }
  used_ = end;
  for (ReadPiece& p : pieces_) p.out = bytes_.get() + reinterpret_cast<uintptr_t>(p.out);
  Below().ReadBatch(pieces_.data(), pieces_.size());
  ++batches_;
  size_t read = 0;
  for (const ReadPiece& p : pieces_) {
    if (!p.ok) continue;
    const auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(p.out) - bytes_.get());
    entries_.push_back(Entry{p.addr, p.n, offset, epoch, true});
    maxSize_ = std::max(maxSize_, p.n);
    ++read;
  }
  // The new entries sorted on their own, then merged with the held ones into
  // the kept scratch list (inplace_merge would take a heap buffer each time).
  const auto byAddr = [](const Entry& a, const Entry& b) { return a.addr < b.addr; };
  const auto fresh = entries_.end() - static_cast<std::ptrdiff_t>(read);
  std::sort(fresh, entries_.end(), byAddr);
  if (fresh != entries_.begin() && read != 0) {
    merged_.clear();
    std::merge(entries_.begin(), fresh, fresh, entries_.end(), std::back_inserter(merged_), byAddr);
    entries_.swap(merged_);
  }
  Index();
  return read;
}

void BlockPrefetch::Index() {
  lo_ = entries_.empty() ? 0 : entries_.front().addr;
  hi_ = 0;
  size_t want = 16;
  shift_ = 28;
  while (want < 2 * entries_.size()) {
    want *= 2;
    --shift_;
  }
  slots_.assign(want, 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    hi_ = std::max<uint64_t>(hi_, uint64_t{entries_[i].addr} + entries_[i].size);
    size_t s = Slot(entries_[i].addr);
    while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = static_cast<uint32_t>(i + 1);
  }
}

size_t BlockPrefetch::Slot(uint32_t addr) const {
  return static_cast<size_t>((addr * 0x9E3779B1u) >> shift_);  // the product's high bits: they mix every bit of addr
}

BlockPrefetch::Entry* BlockPrefetch::FindStart(uint32_t addr, uint32_t size) {
  if (entries_.empty()) return nullptr;
  const uint32_t epoch = GameObjectsEpoch();
  for (size_t s = Slot(addr); slots_[s] != 0; s = (s + 1) & (slots_.size() - 1)) {
    Entry& e = entries_[slots_[s] - 1];
    if (e.addr == addr && e.live && e.epoch == epoch && size <= e.size) return &e;
  }
  return nullptr;
}

const BlockPrefetch::Entry* BlockPrefetch::Find(uint32_t addr, size_t n) const {
  if (n == 0 || addr < lo_ || addr >= hi_) return nullptr;
  const uint32_t epoch = GameObjectsEpoch();
  const auto holds = [&](const Entry& e) {
    return e.live && e.epoch == epoch && addr >= e.addr && uint64_t{addr} + n <= uint64_t{e.addr} + e.size;
  };
  if (last_ < entries_.size() && holds(entries_[last_])) return &entries_[last_];
  // Entries start at most maxSize_ before addr; walk back from the last one starting at or before it.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), addr,
                             [](uint32_t a, const Entry& e) { return a < e.addr; });
  while (it != entries_.begin()) {
    --it;
    if (addr - it->addr >= maxSize_) break;
    if (holds(*it)) {
      last_ = static_cast<size_t>(it - entries_.begin());
      return &*it;
    }
  }
  return nullptr;
}

uint8_t* BlockPrefetch::Lend(uint32_t addr, uint32_t size) {
  Entry* e = FindStart(addr, size);
  if (e == nullptr) return nullptr;
  e->live = false;
  return bytes_.get() + e->offset;
}

const uint8_t* BlockPrefetch::Peek(uint32_t addr, uint32_t size) {
  const Entry* e = FindStart(addr, size);
  return e != nullptr ? bytes_.get() + e->offset : nullptr;
}

bool BlockPrefetch::Holds(uint32_t addr, uint32_t size) {
  return FindStart(addr, size) != nullptr;
}

void BlockPrefetch::DropOverlapping(uint32_t addr, size_t n) {
  if (n == 0 || uint64_t{addr} + n <= lo_ || addr >= hi_) return;
  const uint32_t from = addr >= maxSize_ ? addr - maxSize_ : 0;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), from,
                             [](const Entry& e, uint32_t a) { return e.addr < a; });
  for (; it != entries_.end() && it->addr < uint64_t{addr} + n; ++it)
    if (uint64_t{it->addr} + it->size > addr) it->live = false;
}

bool BlockPrefetch::Read(uint32_t addr, void* out, size_t n) {
  if (const Entry* e = Find(addr, n)) {
    std::memcpy(out, bytes_.get() + e->offset + (addr - e->addr), n);
    return true;
  }
  return Below().Read(addr, out, n);
}

bool BlockPrefetch::ReadAll(ReadPiece* pieces, size_t count) {
  if (entries_.empty()) return Below().ReadAll(pieces, count);
  // What is held is answered here; the rest goes below in one batch.
  std::vector<ReadPiece> rest;
  for (size_t i = 0; i < count; ++i) {
    if (const Entry* e = Find(pieces[i].addr, pieces[i].n)) {
      std::memcpy(pieces[i].out, bytes_.get() + e->offset + (pieces[i].addr - e->addr), pieces[i].n);
    } else {
      rest.push_back(pieces[i]);
    }
  }
  return rest.empty() || Below().ReadAll(rest.data(), rest.size());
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
