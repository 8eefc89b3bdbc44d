#pragma once
// A sparse simulated 32-bit address space for host tests of game-facing code:
// ranges are mapped with their own access, bytes can be made to fault, and a
// small builder lays out fake game objects at chosen addresses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "platform/game_memory.h"

namespace qv::test {

class SimObjectBuilder;

class SimMemory : public qv::platform::GameMemory {
 public:
  enum Access : uint8_t {
    kNone = 0,
    kRead = 1,
    kWrite = 2,
    kReadWrite = kRead | kWrite,
    // Code pages: WriteCode may lift protection on them even when kWrite is off.
    kCode = 4,
    kReadCode = kRead | kCode,
  };

  // Maps [base, base+size) zero-filled with the given access; mapping over an
  // existing range keeps its bytes and replaces the access.
  void Map(uint32_t base, size_t size, uint8_t access = kReadWrite);
  void Unmap(uint32_t base, size_t size);
  void Protect(uint32_t base, size_t size, uint8_t access);

  // Every access touching [addr, addr+n) fails until ClearFaults.
  void InjectFault(uint32_t addr, size_t n = 1);
  void ClearFaults();
  // The next `count` code writes succeed, the one after fails (and each later
  // one too until reset with a negative count).
  void FailCodeWritesAfter(int count);
  // Only the nth code write from now (1 = the next one) fails.
  void FailNthCodeWrite(int n);

  // Page attributes as a region query reports them (Windows numbers). A page
  // without a protection word of its own derives one from its mapped bytes'
  // access; one with a word is read and written by that word instead (a guard
  // page refuses the first access and loses its guard bit, as on Windows).
  // Map and Protect drop the word again.
  void SetPageProtection(uint32_t base, size_t size, uint32_t protect);
  // Reserved, not committed: no access, protection 0, cannot be changed.
  void ReservePages(uint32_t base, size_t size);
  // Only the nth protection change from now (1 = the next one) fails.
  void FailNthProtectionChange(int n);
  uint32_t PageProtection(uint32_t addr) const;
  uint64_t ProtectionChangeCount() const;

  // Test-side access ignoring flags and faults (the range must be mapped).
  void Poke(uint32_t addr, const void* bytes, size_t n);
  void Poke(uint32_t addr, std::initializer_list<uint8_t> bytes) { Poke(addr, bytes.begin(), bytes.size()); }
  // Every byte of the range set to `value` (the range must be mapped).
  void Fill(uint32_t addr, uint8_t value, size_t n);
  template <class T>
  void PokeValue(uint32_t addr, const T& v) {
    Poke(addr, &v, sizeof(T));
  }
  std::vector<uint8_t> Peek(uint32_t addr, size_t n) const;
  // Peek into the caller's buffer: no allocation, for checks run on every fuzz input.
  void PeekInto(uint32_t addr, void* out, size_t n) const;
  // PeekInto for each piece (ok set for each) under one lock: a fuzz check
  // that reads a few fields of many objects.
  void PeekAll(qv::platform::ReadPiece* pieces, size_t count) const;
  template <class T>
  T PeekValue(uint32_t addr) const {
    T v{};
    PeekInto(addr, &v, sizeof(T));
    return v;
  }

  // Maps a zeroed object of `size` bytes at `base` and returns a builder for it.
  SimObjectBuilder Object(uint32_t base, size_t size, uint8_t access = kReadWrite);

  // Refused accesses (reads, writes, code writes, probes that said no).
  uint64_t FaultCount() const;
  uint64_t CodeWriteCount() const;

  // A fuzz target's world, built once and put back before each input: Rollback
  // restores every byte, flag and protection changed since Checkpoint (and the
  // counters and failure plans), touching only what changed.
  void Checkpoint();
  void Rollback();
  // Whether a byte of [addr, addr+n) may differ from what it held at the
  // checkpoint or the last Rollback: written since, on a page made or
  // re-flagged since, or not mapped. True without a checkpoint. A fuzz check
  // of what an input changed passes over the rest.
  bool ChangedSinceCheckpoint(uint32_t addr, size_t n) const;
  // Pages Rollback leaves as they are: memory the code keeps across inputs
  // (blocks from the game's allocator it holds for the process).
  void KeepOnRollback(uint32_t base, size_t size);

  bool Read(uint32_t addr, void* out, size_t n) override;
  bool Write(uint32_t addr, const void* in, size_t n) override;
  bool WriteCode(uint32_t addr, const void* in, size_t n) override;
  bool IsReadable(uint32_t addr, size_t n) override;
  bool QueryRegion(uint32_t addr, qv::platform::MemRegion* out) override;
  bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) override;

 private:
  static constexpr uint32_t kPageBits = 12;
  static constexpr uint32_t kPageSize = 1u << kPageBits;
  static constexpr uint8_t kMapped = 0x80;
  static constexpr uint8_t kFault = 0x40;
  static constexpr uint32_t kDerived = 0xFFFFFFFFu;
  static constexpr int16_t kSummaryAnyMapped = 0x100;
  static constexpr int16_t kSummaryAllClean = 0x200;  // every byte mapped, none faulting
  struct Page {
    uint8_t bytes[kPageSize] = {};
    uint8_t flags[kPageSize] = {};  // Access bits | kMapped | kFault
    uint32_t protect = kDerived;    // a protection word of its own, or kDerived
    bool reserved = false;
    // What the flags add up to for a region query, kept until they change
    // (a query walks every page of a region, and a page has 4096 flags):
    // kSummaryAnyMapped | kSummaryAllClean | the access bits every mapped
    // byte shares, or -1. An access check of a clean page needs no byte walk.
    int16_t flagSummary = -1;
    // Since the checkpoint: the changed byte range, and whether flags,
    // protection or reservation changed too.
    bool listed = false;
    bool attributesChanged = false;
    uint16_t changedFrom = 0;
    uint16_t changedTo = 0;
  };
  struct Counters {
    uint64_t faults = 0;
    uint64_t codeWrites = 0;
    int codeWritesLeft = -1;
    int failOnlyIn = 0;
    int failProtectIn = 0;
    uint64_t protectionChanges = 0;
  };
  struct Attributes {
    uint32_t state;
    uint32_t protect;
    bool operator==(const Attributes&) const = default;
  };
  Attributes AttributesOf(uint32_t pageNo) const;

  // Calls fn(page, offset, count, done) over the range; false when the range
  // wraps past 4 GiB or touches an absent page.
  template <class Fn>
  bool ForEachPiece(uint32_t addr, size_t n, bool create, Fn&& fn) const;
  bool Check(uint32_t addr, size_t n, uint8_t need) const;
  // Poke and Fill: `write(dst, done, count)` on each mapped piece, or throws.
  template <class Writer>
  void PokeEach(uint32_t addr, size_t n, const char* what, Writer&& write);
  Page* Find(uint32_t pageNo) const;
  static int16_t SummaryOf(Page& p);
  // Notes a change for Rollback (nothing without a checkpoint).
  void Changed(uint32_t pageNo, Page& p, uint32_t offset, size_t count, bool attributes) const;
  // Called before any change of a page's flags.
  void ChangedAttributes(uint32_t pageNo, Page& p) const {
    p.flagSummary = -1;
    Changed(pageNo, p, 0, kPageSize, true);
  }

  // Every access takes the lock (a few tests read from a second thread), and a
  // fuzz input makes thousands: a flag is a fraction of a mutex's cost.
  class SpinLock {
   public:
    void lock() {
      while (held_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { held_.clear(std::memory_order_release); }

   private:
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
  };
  mutable SpinLock mutex_;
  // The page of an access that lies within one page whose every byte is
  // mapped, clean, without a protection word and allows `need`; else null.
  Page* PlainPage(uint32_t addr, size_t n, uint8_t need) const;
  mutable std::map<uint32_t, std::unique_ptr<Page>> pages_;
  // The last page found: most accesses fall in the page of the one before.
  mutable uint32_t lastPageNo_ = UINT32_MAX;
  mutable Page* lastPage_ = nullptr;
  // Pages found lately, by a hash of their number (objects laid out at round
  // addresses would share low bits): a check that walks a few entities and
  // their matrices finds their pages without the map. Kept across Rollback,
  // which drops only the entries of the pages it frees.
  static constexpr uint32_t kRecentBits = 8;
  static constexpr uint32_t kRecentPages = 1u << kRecentBits;
  static uint32_t RecentSlot(uint32_t pageNo) { return (pageNo * 0x9E3779B1u) >> (32 - kRecentBits); }
  struct Recent {
    uint32_t pageNo = UINT32_MAX;
    Page* page = nullptr;
  };
  mutable Recent recent_[kRecentPages];
  Counters counters_;
  // The checkpoint: copies of the pages and counters, and the pages changed since.
  bool checkpointed_ = false;
  std::map<uint32_t, std::unique_ptr<Page>> saved_;
  Counters savedCounters_;
  std::vector<std::pair<uint32_t, uint32_t>> keptPages_;  // [first, last] page numbers
  mutable std::vector<uint32_t> changed_;
};

// Lays out fields of a fake game object; each call writes at base + offset.
class SimObjectBuilder {
 public:
  SimObjectBuilder(SimMemory& mem, uint32_t base) : mem_(mem), base_(base) {}
  SimObjectBuilder& U8(uint32_t offset, uint8_t v) { return Put(offset, v); }
  SimObjectBuilder& U16(uint32_t offset, uint16_t v) { return Put(offset, v); }
  SimObjectBuilder& U32(uint32_t offset, uint32_t v) { return Put(offset, v); }
  SimObjectBuilder& I32(uint32_t offset, int32_t v) { return Put(offset, v); }
  SimObjectBuilder& F32(uint32_t offset, float v) { return Put(offset, v); }
  SimObjectBuilder& Ptr(uint32_t offset, uint32_t target) { return Put(offset, target); }
  SimObjectBuilder& Bytes(uint32_t offset, std::initializer_list<uint8_t> b) {
    mem_.Poke(base_ + offset, b.begin(), b.size());
    return *this;
  }
  SimObjectBuilder& Text(uint32_t offset, const std::string& s) {  // with its terminating zero
    mem_.Poke(base_ + offset, s.c_str(), s.size() + 1);
    return *this;
  }
  uint32_t Address() const { return base_; }
  uint32_t At(uint32_t offset) const { return base_ + offset; }

 private:
  template <class T>
  SimObjectBuilder& Put(uint32_t offset, T v) {
    mem_.PokeValue(base_ + offset, v);
    return *this;
  }
  SimMemory& mem_;
  uint32_t base_;
};

// Binds a memory to Mem() for the scope; restores the previous binding after.
class ScopedMemBinding {
 public:
  explicit ScopedMemBinding(qv::platform::GameMemory& memory) : previous_(qv::platform::BindMem(&memory)) {}
  ~ScopedMemBinding() { qv::platform::BindMem(previous_); }
  ScopedMemBinding(const ScopedMemBinding&) = delete;
  ScopedMemBinding& operator=(const ScopedMemBinding&) = delete;

 private:
  qv::platform::GameMemory* previous_;
};

}  // namespace qv::test
