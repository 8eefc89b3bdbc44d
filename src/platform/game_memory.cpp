#include "platform/game_memory.h"

#include <atomic>

#include "platform/code_memory.h"
#include "platform/fault_guard.h"
#include "platform/guarded_copy.h"
#include "platform/memory_probe.h"
#include "platform/memory_region.h"
#include "platform/object_copy.h"
#include "platform/region_scope.h"

namespace qv::platform {
namespace {

// The lowest 64 KiB is never mapped on Windows; refusing it up front saves a fault.
constexpr uint32_t kLowestValid = 0x10000;

bool RangeOk(uint32_t addr, size_t n) { return GameRangeOk(addr, n, kLowestValid); }

void* Ptr(uint32_t addr) { return reinterpret_cast<void*>(static_cast<uintptr_t>(addr)); }

// Every write made here (or tried: a failed one may have written part) counts
// with the writes through object copies: a value kept from a copy (the step
// position) stays good only while no write of any layer could have changed
// it. Atomic: any thread may write to the process.
inline void CountProcessWrite() { detail::g_copyWrites.fetch_add(1, std::memory_order_relaxed); }

class ProcessGameMemory final : public GameMemory {
 public:
  constexpr ProcessGameMemory() = default;
  bool Read(uint32_t addr, void* out, size_t n) override {
    return RangeOk(addr, n) && GuardedCopy(out, Ptr(addr), n);
  }
  bool Write(uint32_t addr, const void* in, size_t n) override {
    if (!RangeOk(addr, n)) return false;
    CountProcessWrite();
    return GuardedCopy(Ptr(addr), in, n);
  }
  bool ReadAll(ReadPiece* pieces, size_t count) override {
    return GuardedCopyGamePieces(pieces, count, kLowestValid);
  }
  bool WriteAll(const WritePiece* pieces, size_t count) override {
    for (size_t i = 0; i < count; ++i)
      if (!RangeOk(pieces[i].addr, pieces[i].n)) return false;
    CountProcessWrite();
    return GuardedWritePieces(pieces, count);
  }
  bool WriteCode(uint32_t addr, const void* in, size_t n) override {
    if (!RangeOk(addr, n)) return false;
    CountProcessWrite();
    return qv::platform::WriteCode(static_cast<uintptr_t>(addr), in, n);
  }
  void ReadHops(uint32_t* words, uint32_t stride, uint32_t count, const uint32_t* offsets, uint32_t hops,
                ReadableRegionCache* cache, ReadPiece* scratch, const ChainTail* tail) override;
  bool IsReadable(uint32_t addr, size_t n) override { return RangeOk(addr, n) && ProbeRange(addr, n); }
  bool QueryRegion(uint32_t addr, MemRegion* out) override { return QueryProcessRegion(addr, out); }
  bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) override {
    return RangeOk(addr, n) && n > 0 && ChangeProcessProtection(addr, n, protect, oldProtect);
  }
};

// Whether a chain may read `bytes` at `at` (a hop's pointer, the object it
// ends at): not 0, the strict test and the range rule passed.
inline bool ChainReadable(uint32_t at, uint32_t bytes, ReadableRegionCache* cache) {
  return at != 0 && IsReadableRange(cache, at, bytes) && RangeOk(at, bytes);
}

// The chains from `first` on, under the caller's guard; `walking` names the
// chain being walked. On locals: a store through `words` may alias any of
// the walk's values in memory. Loops rather than the sanitizer's checked
// loads, as the guarded copies (guarded_copy.cpp).
__attribute__((no_sanitize("address"))) void WalkChains(uint32_t* const words, const uint32_t stride,
                                                        const uint32_t first, const uint32_t count,
                                                        const uint32_t* const offsets, const uint32_t hops,
                                                        ReadableRegionCache* const cache,
                                                        const GameMemory::ChainTail* const tail,
                                                        volatile uint32_t* const walking) {
  for (uint32_t k = first; k < count; ++k) {
    *walking = k;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the chains before it are stored
    uint32_t word = words[k];
    uint32_t* out = words + k;
    for (const uint32_t *off = offsets, *end = offsets + hops; off != end; ++off) {
      out += stride;
      const uint32_t at = word != 0 ? word + *off : 0;
      word = ChainReadable(at, 4, cache) ? *reinterpret_cast<const volatile uint32_t*>(static_cast<uintptr_t>(at)) : 0;
      *out = word;
    }
    if (tail != nullptr) {
      tail->read[k] = 0;
      if (!ChainReadable(word, tail->bytes, cache)) continue;
      CopyInsideGuard(tail->out + size_t{k} * tail->bytes, reinterpret_cast<const void*>(static_cast<uintptr_t>(word)),
                      tail->bytes);
      tail->read[k] = 1;
    }
  }
}

void ProcessGameMemory::ReadHops(uint32_t* words, uint32_t stride, uint32_t count, const uint32_t* offsets,
                                 uint32_t hops, ReadableRegionCache* cache, ReadPiece*, const ChainTail* tail) {
  volatile uint32_t walking = 0;
  for (uint32_t first = 0; first < count;) {
    if (RunGuarded([&] { WalkChains(words, stride, first, count, offsets, hops, cache, tail, &walking); })) return;
    // That chain again, a guarded read a hop: a hop that faults is 0, as is every one after it.
    const uint32_t k = walking;
    uint32_t word = words[k];
    for (uint32_t h = 0; h < hops; ++h) {
      const uint32_t at = word != 0 ? word + offsets[h] : 0;
      uint32_t next = 0;
      word = ChainReadable(at, 4, cache) && Read(at, &next, 4) ? next : 0;
      words[(h + 1) * stride + k] = word;
    }
    if (tail != nullptr)
      tail->read[k] = ChainReadable(word, tail->bytes, cache) && Read(word, tail->out + size_t{k} * tail->bytes, tail->bytes) ? 1 : 0;
    first = k + 1;
  }
}

ProcessGameMemory g_process;

}  // namespace

namespace detail {
MemLayers g_memLayers{{nullptr}, {0}, {nullptr}, {0}, {nullptr}, &g_process, {0}};
}  // namespace detail

uint64_t GameMemory::ReadWordBelow(uint32_t addr, uint32_t n) {
  uint32_t word = 0;
  return Read(addr, &word, n) ? uint64_t{1} << 32 | word : 0;
}

bool GameMemory::ReadAll(ReadPiece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!Read(pieces[i].addr, pieces[i].out, pieces[i].n)) return false;
  return true;
}

bool GameMemory::WriteAll(const WritePiece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!Write(pieces[i].addr, pieces[i].in, pieces[i].n)) return false;
  return true;
}

size_t GameMemory::ReadBatch(ReadPiece* pieces, size_t count) {
  if (count == 0) return 0;
  if (ReadAll(pieces, count)) {
    for (size_t i = 0; i < count; ++i) pieces[i].ok = true;
    return count;
  }
  size_t read = 0;
  for (size_t i = 0; i < count; ++i) {
    pieces[i].ok = Read(pieces[i].addr, pieces[i].out, pieces[i].n);
    read += pieces[i].ok ? 1 : 0;
  }
  return read;
}

void GameMemory::ReadHops(uint32_t* words, uint32_t stride, uint32_t count, const uint32_t* offsets, uint32_t hops,
                          ReadableRegionCache* cache, ReadPiece* scratch, const ChainTail* tail) {
  for (uint32_t h = 0; h < hops; ++h) {
    const uint32_t* const from = words + h * stride;
    uint32_t* const to = words + (h + 1) * stride;
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t at = from[k] != 0 ? from[k] + offsets[h] : 0;
      to[k] = 0;
      if (at == 0 || !IsReadableRange(cache, at, 4)) continue;
      scratch[n++] = ReadPiece{at, to + k, 4};
    }
    ReadBatch(scratch, n);
    for (uint32_t k = 0; k < n; ++k)
      if (!scratch[k].ok) *static_cast<uint32_t*>(scratch[k].out) = 0;
  }
  if (tail == nullptr) return;
  // The tails in one batch more, each piece's place in the list kept in its `n`'s stead.
  const uint32_t* const last = words + hops * stride;
  uint32_t n = 0;
  for (uint32_t k = 0; k < count; ++k) {
    tail->read[k] = 0;
    if (last[k] == 0 || !IsReadableRange(cache, last[k], tail->bytes)) continue;
    scratch[n++] = ReadPiece{last[k], tail->out + size_t{k} * tail->bytes, tail->bytes};
  }
  ReadBatch(scratch, n);
  for (uint32_t i = 0; i < n; ++i)
    tail->read[(static_cast<uint8_t*>(scratch[i].out) - tail->out) / tail->bytes] = scratch[i].ok ? 1 : 0;
}

GameMemory& ProcessMemory() { return g_process; }

GameMemory* BindMem(GameMemory* memory) { return detail::g_memLayers.bound.exchange(memory, std::memory_order_acq_rel); }

}  // namespace qv::platform
