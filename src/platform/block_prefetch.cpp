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
  indexed_ = false;
  last_ = 0;
  used_ = 0;
  lo_ = hi_ = 0;
  maxSize_ = 0;
}

GameMemory& BlockPrefetch::Below() { return below_ != nullptr ? *below_ : ProcessMemory(); }

size_t BlockPrefetch::Fetch(const Block* blocks, size_t count, const uint8_t** bytes) {
  if (bytes != nullptr) std::fill(bytes, bytes + count, nullptr);
  if (detail::HoldsCopies() && detail::g_objectCopyTop.load(std::memory_order_relaxed) != nullptr) return 0;
  const uint32_t epoch = GameObjectsEpoch();
  size_t end = used_;
  // Sized once and filled by index: push_back is a call per element on i686.
  if (pieces_.size() < count) pieces_.resize(count);
  if (index_.size() < count) index_.resize(count);
  size_t wanted = 0;
  for (size_t i = 0; i < count; ++i) {
    const Block& b = blocks[i];
    if (b.addr == 0 || b.size == 0 || b.size > kObjectCopyMax || uint64_t{b.addr} + b.size > (uint64_t{1} << 32)) continue;
    pieces_[wanted] = ReadPiece{b.addr, reinterpret_cast<void*>(end), b.size, false};  // offset for now
    index_[wanted++] = static_cast<uint32_t>(i);
    end += (b.size + 7u) & ~size_t{7};
  }
  if (wanted == 0) return 0;
  if (end > capacity_) {
    const size_t grown = std::max(end, 2 * capacity_);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
    if (used_ != 0) std::memcpy(bigger.get(), bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }
  used_ = end;
  for (size_t k = 0; k < wanted; ++k) pieces_[k].out = bytes_.get() + reinterpret_cast<uintptr_t>(pieces_[k].out);
  Below().ReadBatch(pieces_.data(), wanted);
  ++batches_;
  const size_t held = entries_.size();
  entries_.resize(held + wanted);
  size_t read = 0;
  bool sorted = true;  // a run of objects in address order needs no sort
  for (size_t k = 0; k < wanted; ++k) {
    const ReadPiece& p = pieces_[k];
    if (!p.ok) continue;
    const auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(p.out) - bytes_.get());
    if (bytes != nullptr) bytes[index_[k]] = static_cast<const uint8_t*>(p.out);
    Entry& e = entries_[held + read];
    if (read != 0 && p.addr < entries_[held + read - 1].addr) sorted = false;
    e = Entry{p.addr, p.n, offset, epoch, true};
    maxSize_ = std::max(maxSize_, p.n);
    hi_ = std::max<uint64_t>(hi_, uint64_t{p.addr} + p.n);
    ++read;
  }
  entries_.resize(held + read);
  // The new entries sorted on their own, then merged with the held ones into
  // the kept scratch list (inplace_merge would take a heap buffer each time).
  const auto byAddr = [](const Entry& a, const Entry& b) { return a.addr < b.addr; };
  const auto fresh = entries_.begin() + static_cast<std::ptrdiff_t>(held);
  if (!sorted) std::sort(fresh, entries_.end(), byAddr);
  if (held != 0 && read != 0 && fresh->addr < (fresh - 1)->addr) {
    merged_.resize(entries_.size());  // sized, not appended: an append is a call per entry on i686
    std::merge(entries_.begin(), fresh, fresh, entries_.end(), merged_.begin(), byAddr);
    entries_.swap(merged_);
  }
  if (!entries_.empty()) lo_ = entries_.front().addr;
  indexed_ = false;
  return read;
}

void BlockPrefetch::Index() {
  size_t want = 16;
  shift_ = 28;
  while (want < 2 * entries_.size()) {
    want *= 2;
    --shift_;
  }
  slots_.assign(want, 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t s = Slot(entries_[i].addr);
    while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = static_cast<uint32_t>(i + 1);
  }
  indexed_ = true;
}

size_t BlockPrefetch::Slot(uint32_t addr) const {
  return static_cast<size_t>((addr * 0x9E3779B1u) >> shift_);  // the product's high bits: they mix every bit of addr
}

BlockPrefetch::Entry* BlockPrefetch::FindStart(uint32_t addr, uint32_t size) {
  if (addr < lo_ || addr >= hi_) return nullptr;
  // Hashed by start address, built at the first lookup after the batches
  // that precede it rather than after each batch.
  if (!indexed_) Index();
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
    CopyField(out, bytes_.get() + e->offset + (addr - e->addr), n);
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
      CopyField(pieces[i].out, bytes_.get() + e->offset + (pieces[i].addr - e->addr), pieces[i].n);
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
