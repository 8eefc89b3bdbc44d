/*
 * Simulates a sparse 32-bit address space as 4 KiB pages, each holding its bytes beside one flag
 * byte per address. ForEachPiece splits a range at page edges, and the accesses, pokes and
 * attribute changes run as callbacks on the pieces. Read and Write try PlainPage first and
 * otherwise validate the whole range with Check before they copy. The lock is not re-entrant, so
 * helpers such as Find, Check and AttributesOf run with it already held. Changes are noted through
 * Changed, which tells Rollback what to restore from the copies Checkpoint made.
 */
#include "support/sim_memory.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <stdexcept>

// The stand-in's own branches are no paths of the code under test: a fuzz
// target neither follows them nor pays for tracing them on every access.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif

namespace qv::test {

using namespace qv::platform;

namespace {

// Without kRead the write bit is ignored, as no protection word here means write-only: kWrite
// alone becomes kPageNoAccess, and kWrite with kCode becomes kPageExecute.
uint32_t ProtectFromAccess(uint8_t access) {
  const bool r = access & SimMemory::kRead, w = access & SimMemory::kWrite, x = access & SimMemory::kCode;
  if (!r) return x ? kPageExecute : kPageNoAccess;
  if (x) return w ? kPageExecuteReadWrite : kPageExecuteRead;
  return w ? kPageReadWrite : kPageReadOnly;
}

// Judges only the read and write bits of `need`. An execute-only page allows neither, and a guard
// bit refuses whatever the base protection would allow.
bool ProtectAllows(uint32_t protect, uint8_t need) {
  if (protect & kPageGuard) return false;
  const uint32_t base = protect & 0xFF;
  const bool r = base == kPageReadOnly || base == kPageReadWrite || base == kPageWriteCopy ||
                 base == kPageExecuteRead || base == kPageExecuteReadWrite || base == kPageExecuteWriteCopy;
  const bool w = base == kPageReadWrite || base == kPageWriteCopy || base == kPageExecuteReadWrite ||
                 base == kPageExecuteWriteCopy;
  return (!(need & SimMemory::kRead) || r) && (!(need & SimMemory::kWrite) || w);
}

bool KnownProtect(uint32_t protect) {
  switch (protect & ~kPageGuard) {
    // The guard bit combines with the other protections but not with no-access.
    case kPageNoAccess: return !(protect & kPageGuard);
    case kPageReadOnly: case kPageReadWrite: case kPageWriteCopy: case kPageExecute:
    case kPageExecuteRead: case kPageExecuteReadWrite: case kPageExecuteWriteCopy: return true;
    default: return false;
  }
}

// Whether every flag byte holds `want` under `mask`, eight bytes a step: a
// long access of a plain page costs an eighth of a byte-by-byte walk.
bool AllFlags(const uint8_t* flags, size_t count, uint8_t mask, uint8_t want) {
  constexpr uint64_t kEvery = 0x0101010101010101ull;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, flags + i, 8);
    // Multiplying by kEvery copies the byte into all eight lanes, so mask 0xC0 tests
    // 0xC0C0C0C0C0C0C0C0 in one step.
    if ((w & kEvery * mask) != kEvery * want) return false;
  }
  for (; i < count; ++i)
    if ((flags[i] & mask) != want) return false;
  return true;
}

}  // namespace

// Looks in the last page, then the hashed slot, then the map. A miss leaves the caches alone, so a
// page created later is still found. Cached pointers stay valid because pages are freed only in
// Rollback, which clears the entries concerned; Unmap keeps the page object.
SimMemory::Page* SimMemory::Find(uint32_t pageNo) const {
  if (pageNo == lastPageNo_) return lastPage_;
  Recent& r = recent_[RecentSlot(pageNo)];
  if (r.pageNo != pageNo) {
    auto it = pages_.find(pageNo);
    if (it == pages_.end()) return nullptr;
    r = {pageNo, it->second.get()};
  }
  lastPageNo_ = pageNo;
  lastPage_ = r.page;
  return lastPage_;
}

// Keeps one span per page that grows to cover each change: writes to 0x10-0x13 and 0x100-0x103
// leave [0x10, 0x104). The end can be 4096, which still fits 16 bits. The first change after a
// checkpoint or rollback overwrites the old span, so stale bounds do no harm.
void SimMemory::Changed(uint32_t pageNo, Page& p, uint32_t offset, size_t count, bool attributes) const {
  if (!checkpointed_) return;
  const auto from = static_cast<uint16_t>(offset), to = static_cast<uint16_t>(offset + count);
  if (!p.listed) {
    p.listed = true;
    p.changedFrom = from;
    p.changedTo = to;
    changed_.push_back(pageNo);
  } else {
    p.changedFrom = std::min(p.changedFrom, from);
    p.changedTo = std::max(p.changedTo, to);
  }
  p.attributesChanged = p.attributesChanged || attributes;
}

template <class Fn>
bool SimMemory::ForEachPiece(uint32_t addr, size_t n, bool create, Fn&& fn) const {
  if (n == 0) return true;
  // Compares the last byte rather than the end, so a range may finish exactly at 4 GiB: 0xFFFFFFF0
  // with 16 bytes passes (15 against 15), with 17 it is refused.
  if (n - 1 > static_cast<size_t>(UINT32_MAX - addr)) return false;
  uint64_t cur = addr;
  const uint64_t end = static_cast<uint64_t>(addr) + n;
  size_t done = 0;
  while (cur < end) {
    uint32_t pageNo = static_cast<uint32_t>(cur >> kPageBits);
    uint32_t offset = static_cast<uint32_t>(cur & (kPageSize - 1));
    // From 0x1FFE with 4 bytes the pieces are page 1, offset 0xFFE, count 2, done 0, then page 2,
    // offset 0, count 2, done 2.
    size_t count = static_cast<size_t>(std::min<uint64_t>(end - cur, kPageSize - offset));
    Page* page = Find(pageNo);
    if (page == nullptr) {
      if (!create) return false;
      page = pages_.emplace(pageNo, std::make_unique<Page>()).first->second.get();
      // Marks the whole new page as changed, which puts it on the list Rollback walks to remove
      // it.
      ChangedAttributes(pageNo, *page);
    }
    // Callbacks read lastPageNo_ to learn which page they were given, and Find has not set it for
    // a page just created.
    lastPageNo_ = pageNo;
    lastPage_ = page;
    // A refusal or an absent page ends the walk after earlier pieces were already handled, so
    // callers that need all or nothing check in one walk and copy in a second.
    if (!fn(*page, offset, count, done)) return false;
    cur += count;
    done += count;
  }
  return true;
}

bool SimMemory::Check(uint32_t addr, size_t n, uint8_t need) const {
  return ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t) {
    if (p.protect != kDerived) {
      if (!ProtectAllows(p.protect, need)) {
        // Noted before the guard bit goes, so that Rollback can bring it back.
        if (p.protect & kPageGuard) ChangedAttributes(lastPageNo_, p);
        p.protect &= ~kPageGuard;  // the access that hits a guard page spends it
        return false;
      }
      // With a protection word the access bits in the flags no longer count, but unmapped and
      // faulting bytes still refuse.
      if (SummaryOf(p) & kSummaryAllClean) return true;
      return AllFlags(p.flags + off, count, kMapped | kFault, kMapped);
    }
    const int16_t summary = SummaryOf(p);
    // The summary holds only access shared by the whole page. Where half a page is read-only, a
    // write to the other half misses this shortcut and passes the byte check below.
    if ((summary & kSummaryAllClean) && (summary & need) == need) return true;
    return AllFlags(p.flags + off, count, static_cast<uint8_t>(kMapped | kFault | need), static_cast<uint8_t>(kMapped | need));
  });
}

// Recomputed only when ChangedAttributes has reset it to -1. Unmapped bytes do not narrow the
// shared access bits, but they do clear kSummaryAllClean.
int16_t SimMemory::SummaryOf(Page& p) {
  if (p.flagSummary < 0) {
    uint8_t shared = kRead | kWrite | kCode;
    bool any = false, clean = true;
    for (uint8_t f : p.flags) {
      if (!(f & kMapped) || (f & kFault)) clean = false;
      if (!(f & kMapped)) continue;
      any = true;
      shared &= f;
    }
    p.flagSummary = static_cast<int16_t>((any ? kSummaryAnyMapped : 0) | (clean ? kSummaryAllClean : 0) | shared);
  }
  return p.flagSummary;
}

// Reservation is tested first, because a reserved page has no mapped byte and would otherwise
// report as free. That is also how a page emptied by Unmap reports, though it is still in the map.
SimMemory::Attributes SimMemory::AttributesOf(uint32_t pageNo) const {
  auto it = pages_.find(pageNo);
  if (it == pages_.end()) return {kMemFree, kPageNoAccess};
  Page& p = *it->second;
  if (p.reserved) return {kMemReserve, 0};
  const int16_t summary = SummaryOf(p);
  if (!(summary & kSummaryAnyMapped)) return {kMemFree, kPageNoAccess};
  const uint8_t common = static_cast<uint8_t>(summary & 0xFF);
  return {kMemCommit, p.protect != kDerived ? p.protect : ProtectFromAccess(common)};
}

// Walks upward only, so the reported base is the queried page even when equal pages lie below it.
// With pages 5 and 6 alike and 7 absent, a query at 0x5000 gives 0x5000 to 0x7000. The page
// counter is 64-bit because a free run can end at 4 GiB.
bool SimMemory::QueryRegion(uint32_t addr, MemRegion* out) {
  std::lock_guard<SpinLock> lock(mutex_);
  const uint32_t first = addr >> kPageBits;
  const Attributes a = AttributesOf(first);
  constexpr uint64_t kPages = uint64_t{1} << (32 - kPageBits);
  uint64_t next = uint64_t{first} + 1;
  // Pages absent from the map are free: a free run skips ahead to the next
  // present page, any other run ends at the first gap.
  for (auto it = pages_.upper_bound(first); next < kPages; ++it) {
    const uint64_t present = it == pages_.end() ? kPages : it->first;
    if (present > next) {
      // A gap ends a committed or reserved run but continues a free one, which jumps straight to
      // the next present page.
      if (a.state != kMemFree) break;
      next = present;
      if (present == kPages) break;
    }
    if (!(AttributesOf(static_cast<uint32_t>(next)) == a)) break;
    ++next;
  }
  out->base = first << kPageBits;
  out->end = next << kPageBits;
  out->state = a.state;
  out->protect = a.protect;
  return true;
}

// Changes all pages or none: each must be committed before the first is touched. The old
// protection reported is that of the first page, read before the loop overwrites it.
bool SimMemory::ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) {
  std::lock_guard<SpinLock> lock(mutex_);
  if (n == 0 || n - 1 > static_cast<size_t>(UINT32_MAX - addr) || !KnownProtect(protect)) return false;
  const uint32_t first = addr >> kPageBits;
  const uint32_t last = static_cast<uint32_t>((uint64_t{addr} + n - 1) >> kPageBits);
  bool ok = true;
  for (uint64_t page = first; page <= last && ok; ++page)
    ok = AttributesOf(static_cast<uint32_t>(page)).state == kMemCommit;
  // The countdown also runs on calls already refused for an uncommitted page, but not on those
  // refused for their arguments.
  if (counters_.failProtectIn > 0 && --counters_.failProtectIn == 0) ok = false;
  if (!ok) return false;
  ++counters_.protectionChanges;
  if (oldProtect) *oldProtect = AttributesOf(first).protect;
  for (uint64_t page = first; page <= last; ++page) {
    // The lookup cannot insert an empty page, since a committed page is present in the map.
    Page& p = *pages_[static_cast<uint32_t>(page)];
    ChangedAttributes(static_cast<uint32_t>(page), p);
    p.protect = protect;
  }
  return true;
}

// Acts on whole pages even for a partial range, and stops quietly at the first absent one. Unlike
// ChangeProtection it takes the word unchecked and leaves the counters alone.
void SimMemory::SetPageProtection(uint32_t base, size_t size, uint32_t protect) {
  std::lock_guard<SpinLock> lock(mutex_);
  ForEachPiece(base, size, false, [&](Page& p, uint32_t, size_t, size_t) {
    ChangedAttributes(lastPageNo_, p);
    p.protect = protect;
    return true;
  });
}

// Clears the flags of each touched page entirely, even if the range covers only part of it. The
// bytes stay and show again if Map later commits the page.
void SimMemory::ReservePages(uint32_t base, size_t size) {
  std::lock_guard<SpinLock> lock(mutex_);
  ForEachPiece(base, size, true, [&](Page& p, uint32_t, size_t, size_t) {
    ChangedAttributes(lastPageNo_, p);
    std::memset(p.flags, 0, sizeof(p.flags));
    p.protect = kDerived;
    p.reserved = true;
    return true;
  });
}

void SimMemory::FailNthProtectionChange(int n) {
  std::lock_guard<SpinLock> lock(mutex_);
  counters_.failProtectIn = n;
}

uint32_t SimMemory::PageProtection(uint32_t addr) const {
  std::lock_guard<SpinLock> lock(mutex_);
  return AttributesOf(addr >> kPageBits).protect;
}

uint64_t SimMemory::ProtectionChangeCount() const {
  std::lock_guard<SpinLock> lock(mutex_);
  return counters_.protectionChanges;
}

// Replacing the flags also removes injected faults in the range; kReadWrite is stored as 0x83. The
// protection word is dropped for the whole page, even when only part of it is mapped. A wrapping
// range is the one case that throws, before any page is touched.
void SimMemory::Map(uint32_t base, size_t size, uint8_t access) {
  std::lock_guard<SpinLock> lock(mutex_);
  if (!ForEachPiece(base, size, true, [&](Page& p, uint32_t off, size_t count, size_t) {
        ChangedAttributes(lastPageNo_, p);
        std::memset(p.flags + off, kMapped | (access & 7), count);
        p.protect = kDerived;
        p.reserved = false;
        return true;
      }))
    throw std::out_of_range("SimMemory::Map: range wraps past 4 GiB");
}

void SimMemory::Unmap(uint32_t base, size_t size) {
  std::lock_guard<SpinLock> lock(mutex_);
  ForEachPiece(base, size, false, [&](Page& p, uint32_t off, size_t count, size_t) {
    ChangedAttributes(lastPageNo_, p);
    std::memset(p.flags + off, 0, count);
    // Zeroed here because Map keeps existing bytes, so a later mapping of this range starts from
    // zero.
    std::memset(p.bytes + off, 0, count);
    return true;
  });
}

void SimMemory::Protect(uint32_t base, size_t size, uint8_t access) {
  std::lock_guard<SpinLock> lock(mutex_);
  ForEachPiece(base, size, false, [&](Page& p, uint32_t off, size_t count, size_t) {
    ChangedAttributes(lastPageNo_, p);
    // Unmapped bytes stay unmapped, and injected faults survive the new access.
    for (size_t i = 0; i < count; ++i)
      if (p.flags[off + i] & kMapped)
        p.flags[off + i] = static_cast<uint8_t>((p.flags[off + i] & (kMapped | kFault)) | (access & 7));
    p.protect = kDerived;
    return true;
  });
}

// Creates missing pages, so a fault can be set on unmapped addresses; a later Map over them wipes
// the mark.
void SimMemory::InjectFault(uint32_t addr, size_t n) {
  std::lock_guard<SpinLock> lock(mutex_);
  ForEachPiece(addr, n, true, [&](Page& p, uint32_t off, size_t count, size_t) {
    ChangedAttributes(lastPageNo_, p);
    for (size_t i = 0; i < count; ++i) p.flags[off + i] |= kFault;
    return true;
  });
}

void SimMemory::ClearFaults() {
  std::lock_guard<SpinLock> lock(mutex_);
  for (auto& [no, page] : pages_) {
    ChangedAttributes(no, *page);
    for (uint8_t& f : page->flags) f &= static_cast<uint8_t>(~kFault);
  }
}

// A count of 2 lets two writes through and then stays at 0, which refuses each further one; a
// negative count sets no limit.
void SimMemory::FailCodeWritesAfter(int count) {
  std::lock_guard<SpinLock> lock(mutex_);
  counters_.codeWritesLeft = count;
}

void SimMemory::FailNthCodeWrite(int n) {
  std::lock_guard<SpinLock> lock(mutex_);
  counters_.failOnlyIn = n;
}

template <class Writer>
void SimMemory::PokeEach(uint32_t addr, size_t n, const char* what, Writer&& write) {
  std::lock_guard<SpinLock> lock(mutex_);
  bool ok = ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t done) {
    // Each piece is checked just before it is written, so a range that runs into an unmapped page
    // throws with the earlier pages already changed.
    for (size_t i = 0; i < count; ++i)
      if (!(p.flags[off + i] & kMapped)) return false;
    Changed(lastPageNo_, p, off, count, false);
    write(p.bytes + off, done, count);
    return true;
  });
  if (!ok) throw std::out_of_range(std::string(what) + ": range not mapped");
}

void SimMemory::Poke(uint32_t addr, const void* bytes, size_t n) {
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  PokeEach(addr, n, "SimMemory::Poke",
           [&](uint8_t* dst, size_t done, size_t count) { std::memcpy(dst, src + done, count); });
}

void SimMemory::Fill(uint32_t addr, uint8_t value, size_t n) {
  PokeEach(addr, n, "SimMemory::Fill", [&](uint8_t* dst, size_t, size_t count) { std::memset(dst, value, count); });
}

std::vector<uint8_t> SimMemory::Peek(uint32_t addr, size_t n) const {
  std::vector<uint8_t> out(n);
  PeekInto(addr, out.data(), n);
  return out;
}

void SimMemory::PeekInto(uint32_t addr, void* out, size_t n) const {
  std::lock_guard<SpinLock> lock(mutex_);
  auto* dst = static_cast<uint8_t*>(out);
  bool ok = ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t done) {
    std::memcpy(dst + done, p.bytes + off, count);
    return true;
  });
  if (!ok) throw std::out_of_range("SimMemory::Peek: range not mapped");
}

void SimMemory::PeekAll(ReadPiece* pieces, size_t count) const {
  std::lock_guard<SpinLock> lock(mutex_);
  for (size_t i = 0; i < count; ++i) {
    auto* dst = static_cast<uint8_t*>(pieces[i].out);
    pieces[i].ok = ForEachPiece(pieces[i].addr, pieces[i].n, false, [&](Page& p, uint32_t off, size_t n, size_t done) {
      std::memcpy(dst + done, p.bytes + off, n);
      return true;
    });
    if (!pieces[i].ok) throw std::out_of_range("SimMemory::PeekAll: range not mapped");
  }
}

SimObjectBuilder SimMemory::Object(uint32_t base, size_t size, uint8_t access) {
  Map(base, size, access);
  // Taken only after Map has returned, because Map takes the same lock and would spin forever. The
  // zeroing is needed since Map keeps old bytes.
  std::lock_guard<SpinLock> lock(mutex_);
  ForEachPiece(base, size, false, [&](Page& p, uint32_t off, size_t count, size_t) {
    Changed(lastPageNo_, p, off, count, false);
    std::memset(p.bytes + off, 0, count);
    return true;
  });
  return SimObjectBuilder(*this, base);
}

uint64_t SimMemory::FaultCount() const {
  std::lock_guard<SpinLock> lock(mutex_);
  return counters_.faults;
}

uint64_t SimMemory::CodeWriteCount() const {
  std::lock_guard<SpinLock> lock(mutex_);
  return counters_.codeWrites;
}

// Answers null whenever the quick path does not apply, which is not a refusal: the caller then
// goes through Check. At offset 0xFFC, 4 bytes still fit the page, while 8 cross it and take the
// slow path.
SimMemory::Page* SimMemory::PlainPage(uint32_t addr, size_t n, uint8_t need) const {
  const uint32_t offset = addr & (kPageSize - 1);
  if (n == 0 || n > kPageSize - offset) return nullptr;
  Page* p = Find(addr >> kPageBits);
  if (p == nullptr || p->protect != kDerived) return nullptr;
  const int16_t summary = SummaryOf(*p);
  return (summary & kSummaryAllClean) && (summary & need) == need ? p : nullptr;
}

bool SimMemory::Read(uint32_t addr, void* out, size_t n) {
  std::lock_guard<SpinLock> lock(mutex_);
  if (const Page* p = PlainPage(addr, n, kRead)) {
    std::memcpy(out, p->bytes + (addr & (kPageSize - 1)), n);
    return true;
  }
  // The full range is checked before the first byte is copied, so a refused read leaves `out`
  // untouched.
  if (!Check(addr, n, kRead)) {
    ++counters_.faults;
    return false;
  }
  uint8_t* dst = static_cast<uint8_t*>(out);
  return ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t done) {
    std::memcpy(dst + done, p.bytes + off, count);
    return true;
  });
}

bool SimMemory::Write(uint32_t addr, const void* in, size_t n) {
  std::lock_guard<SpinLock> lock(mutex_);
  if (Page* p = PlainPage(addr, n, kWrite)) {
    const uint32_t offset = addr & (kPageSize - 1);
    Changed(addr >> kPageBits, *p, offset, n, false);
    std::memcpy(p->bytes + offset, in, n);
    return true;
  }
  // As in Read, checking first means a refused write changes no byte, even when only its last page
  // refuses.
  if (!Check(addr, n, kWrite)) {
    ++counters_.faults;
    return false;
  }
  const uint8_t* src = static_cast<const uint8_t*>(in);
  return ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t done) {
    Changed(lastPageNo_, p, off, count, false);
    std::memcpy(p.bytes + off, src + done, count);
    return true;
  });
}

// Looks only at the flags, not at the page's protection word, so it neither obeys nor spends a
// guard page.
bool SimMemory::WriteCode(uint32_t addr, const void* in, size_t n) {
  std::lock_guard<SpinLock> lock(mutex_);
  // Like lifting page protection: any mapped byte that is writable or code will do.
  bool ok = ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t f = p.flags[off + i];
      if (!(f & kMapped) || (f & kFault) || !(f & (kWrite | kCode))) return false;
    }
    return true;
  });
  if (ok && counters_.codeWritesLeft == 0) ok = false;
  // Counts attempts, including those already refused above, so a bad address uses up one step of
  // the plan.
  if (counters_.failOnlyIn > 0 && --counters_.failOnlyIn == 0) ok = false;
  if (!ok) {
    ++counters_.faults;
    return false;
  }
  if (counters_.codeWritesLeft > 0) --counters_.codeWritesLeft;
  ++counters_.codeWrites;
  const uint8_t* src = static_cast<const uint8_t*>(in);
  return ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t done) {
    Changed(lastPageNo_, p, off, count, false);
    std::memcpy(p.bytes + off, src + done, count);
    return true;
  });
}

bool SimMemory::IsReadable(uint32_t addr, size_t n) {
  std::lock_guard<SpinLock> lock(mutex_);
  if (n == 0) return true;
  // Check spends a guard page here too, so a probe that fails on one can succeed when repeated.
  if (Check(addr, n, kRead)) return true;
  ++counters_.faults;
  return false;
}

// Copies each page and drops the previous checkpoint. Clearing the listed marks together with the
// list keeps them in step: a page left marked would not be listed on its next change, and Rollback
// would pass it by.
void SimMemory::Checkpoint() {
  std::lock_guard<SpinLock> lock(mutex_);
  saved_.clear();
  for (const auto& [no, page] : pages_) {
    saved_.emplace(no, std::make_unique<Page>(*page));
    page->listed = false;
    page->attributesChanged = false;
  }
  savedCounters_ = counters_;
  changed_.clear();
  checkpointed_ = true;
}

bool SimMemory::ChangedSinceCheckpoint(uint32_t addr, size_t n) const {
  std::lock_guard<SpinLock> lock(mutex_);
  if (!checkpointed_) return true;
  bool unchanged = ForEachPiece(addr, n, false, [&](Page& p, uint32_t off, size_t count, size_t) {
    if (!p.listed) return true;
    // Both ranges are half-open: after a change to [0x10, 0x20), a query from 0x20 counts as
    // unchanged. An attribute change makes the whole page count as changed.
    return !p.attributesChanged && (off + count <= p.changedFrom || off >= p.changedTo);
  });
  return !unchanged;
}

void SimMemory::KeepOnRollback(uint32_t base, size_t size) {
  std::lock_guard<SpinLock> lock(mutex_);
  if (size == 0) return;
  // Widens the range to whole pages: 0x1FF0 with size 0x20 keeps pages 1 and 2.
  keptPages_.emplace_back(base >> kPageBits, static_cast<uint32_t>((uint64_t{base} + size - 1) >> kPageBits));
}

void SimMemory::Rollback() {
  std::lock_guard<SpinLock> lock(mutex_);
  if (!checkpointed_) return;
  for (const uint32_t no : changed_) {
    auto it = pages_.find(no);
    if (it == pages_.end()) continue;
    bool kept = false;
    for (const auto& [first, last] : keptPages_) kept = kept || (no >= first && no <= last);
    if (kept) {
      // Only the marks are reset, so the page's present content becomes the base for
      // ChangedSinceCheckpoint and its next change is listed again.
      it->second->listed = false;
      it->second->attributesChanged = false;
      continue;
    }
    auto saved = saved_.find(no);
    if (saved == saved_.end()) {  // made since the checkpoint
      Recent& r = recent_[RecentSlot(no)];
      // The slot would otherwise point to the freed page. It may by now hold another page with the
      // same hash, which is left in place.
      if (r.pageNo == no) r = Recent{};
      pages_.erase(it);
      continue;
    }
    Page& p = *it->second;
    const Page& s = *saved->second;
    // Copies just the changed span; after an attribute change that span is the whole page.
    std::memcpy(p.bytes + p.changedFrom, s.bytes + p.changedFrom, p.changedTo - p.changedFrom);
    if (p.attributesChanged) {
      std::memcpy(p.flags, s.flags, kPageSize);
      p.flagSummary = s.flagSummary;
      p.protect = s.protect;
      p.reserved = s.reserved;
    }
    p.listed = false;
    p.attributesChanged = false;
  }
  changed_.clear();
  // The last page found may be one just freed. UINT32_MAX matches no page, since page numbers end
  // at 0xFFFFF.
  lastPageNo_ = UINT32_MAX;
  lastPage_ = nullptr;
  // Failure plans are counters too, so one half used since the checkpoint starts again from its
  // saved value.
  counters_ = savedCounters_;
}

}  // namespace qv::test

#if defined(__clang__)
#pragma clang attribute pop
#endif
