#include "platform/game_memory.h"

#include <atomic>

#include "platform/code_memory.h"
#include "platform/guarded_copy.h"
#include "platform/memory_probe.h"
#include "platform/memory_region.h"

namespace qv::platform {
namespace {

// The lowest 64 KiB is never mapped on Windows; refusing it up front saves a fault.
constexpr uint32_t kLowestValid = 0x10000;

bool RangeOk(uint32_t addr, size_t n) { return GameRangeOk(addr, n, kLowestValid); }

void* Ptr(uint32_t addr) { return reinterpret_cast<void*>(static_cast<uintptr_t>(addr)); }

class ProcessGameMemory final : public GameMemory {
 public:
  constexpr ProcessGameMemory() = default;
  bool Read(uint32_t addr, void* out, size_t n) override {
    return RangeOk(addr, n) && GuardedCopy(out, Ptr(addr), n);
  }
  bool Write(uint32_t addr, const void* in, size_t n) override {
    return RangeOk(addr, n) && GuardedCopy(Ptr(addr), in, n);
  }
  bool ReadAll(ReadPiece* pieces, size_t count) override {
    return GuardedCopyGamePieces(pieces, count, kLowestValid);
  }
  bool WriteAll(const WritePiece* pieces, size_t count) override {
    for (size_t i = 0; i < count; ++i)
      if (!RangeOk(pieces[i].addr, pieces[i].n)) return false;
    return GuardedWritePieces(pieces, count);
  }
  bool WriteCode(uint32_t addr, const void* in, size_t n) override {
    return RangeOk(addr, n) && qv::platform::WriteCode(static_cast<uintptr_t>(addr), in, n);
  }
  bool IsReadable(uint32_t addr, size_t n) override { return RangeOk(addr, n) && ProbeRange(addr, n); }
  bool QueryRegion(uint32_t addr, MemRegion* out) override { return QueryProcessRegion(addr, out); }
  bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) override {
    return RangeOk(addr, n) && n > 0 && ChangeProcessProtection(addr, n, protect, oldProtect);
  }
};

ProcessGameMemory g_process;

}  // namespace

namespace detail {
MemLayers g_memLayers{{nullptr}, {0}, {nullptr}, {0}, {nullptr}, &g_process, {0}};
}  // namespace detail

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

GameMemory& ProcessMemory() { return g_process; }

GameMemory* BindMem(GameMemory* memory) { return detail::g_memLayers.bound.exchange(memory, std::memory_order_acq_rel); }

}  // namespace qv::platform
