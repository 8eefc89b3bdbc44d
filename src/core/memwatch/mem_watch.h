#pragma once
// Free address space of the 32-bit game process, asked before large
// allocations: is there still one free block for this request plus a margin.
#include <cstdint>
#include <mutex>

namespace qv::core {

struct MemSnapshot {
  uint64_t largestFreeBlock = 0;
  uint64_t totalFree = 0;
  uint64_t privateBytes = 0;
  uint64_t workingSet = 0;
  bool largeAddressAware = false;
  bool walkOk = false;  // the address-space walk made at least one step
};

struct MemRegion {
  uint64_t base = 0;
  uint64_t size = 0;
  bool free = false;
};

// The system calls of the walk (VirtualQuery and friends), injectable; the
// snapshot's age is measured on the OS seam's clock.
struct MemWatchOs {
  void (*addressRange)(uint64_t* minAddress, uint64_t* maxAddress);
  bool (*query)(uint64_t address, MemRegion* out);  // false: the query failed
  bool (*processCounters)(uint64_t* privateBytes, uint64_t* workingSet);
  bool (*largeAddressAware)();
};
const MemWatchOs& RealMemWatchOs();

inline constexpr uint64_t kMemHeadroom = 96ull * 1024 * 1024;
inline constexpr uint32_t kMemSnapshotMaxAgeMs = 2000;

class MemWatch {
 public:
  static MemWatch& Instance();

  // A copy of the snapshot, walked again when older than 2 s or invalidated.
  // A copy, because the main thread and the download workers both ask.
  static MemSnapshot Snapshot();
  // True when the largest free block holds `bytes` plus 96 MB, or when the
  // walk failed (warned once).
  static bool CanAllocate(uint64_t bytes);
  static bool IsLargeAddressAware();
  // The next Snapshot walks again.
  static void Invalidate();
  // Logs the inactive-guard warning the first time any caller asks; shared with
  // the asset apply pipeline, which applies the same rule to its own figure.
  static void WarnWalkFailedOnce();

  // Tests: a private instance over injected system calls.
  explicit MemWatch(const MemWatchOs& os) : os_(&os) {}
  MemSnapshot Take();
  bool Allows(uint64_t bytes);
  void Drop();

 private:
  MemSnapshot Walk();

  const MemWatchOs* os_;
  std::mutex lock_;
  MemSnapshot snap_;
  uint32_t tick_ = 0;
  bool have_ = false;
};

}  // namespace qv::core
