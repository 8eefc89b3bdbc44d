#pragma once
// A lean memory binding for benchmarks: a few flat ranges of plain bytes, every
// access a bounds check and a copy, each region query counted. Game-facing code
// run over it costs what its own logic costs, and the count of region queries
// (system calls in production) can be reported per frame.
#include <cstdint>
#include <vector>

#include "platform/game_memory.h"

namespace qv::test {

class FlatMemory : public qv::platform::GameMemory {
 public:
  // Where a range's bytes live: in a buffer of this object, or mapped at the
  // range's own address in this process (POSIX only), so that the production
  // binding reads them as it reads the game (the instruction-count builds).
  enum class Placement { kOwned, kAtAddress };
  explicit FlatMemory(Placement placement = Placement::kOwned) : placement_(placement) {}
  ~FlatMemory() override;
  FlatMemory(const FlatMemory&) = delete;
  FlatMemory& operator=(const FlatMemory&) = delete;
  bool AtAddress() const { return placement_ == Placement::kAtAddress; }

  // A zeroed read-write range; ranges must not overlap. At its address, a
  // range that cannot be mapped there ends the program.
  void AddRange(uint32_t base, uint32_t size);
  template <class T>
  void Put(uint32_t addr, const T& v) {
    Write(addr, &v, sizeof(T));
  }

  uint64_t Queries() const { return queries_; }
  uint64_t Accesses() const { return accesses_; }
  void ResetCounts() { queries_ = accesses_ = 0; }

  bool Read(uint32_t addr, void* out, size_t n) override;
  bool Write(uint32_t addr, const void* in, size_t n) override;
  // One access for the lot, as production guards it once.
  bool ReadAll(qv::platform::ReadPiece* pieces, size_t count) override;
  bool WriteAll(const qv::platform::WritePiece* pieces, size_t count) override;
  bool WriteCode(uint32_t addr, const void* in, size_t n) override { return Write(addr, in, n); }
  bool IsReadable(uint32_t addr, size_t n) override { return Find(addr, n) != nullptr; }
  bool QueryRegion(uint32_t addr, qv::platform::MemRegion* out) override;
  bool ChangeProtection(uint32_t, size_t, uint32_t, uint32_t*) override { return false; }

 private:
  struct Range {
    uint32_t base;
    uint32_t size;
    uint8_t* data;
    std::vector<uint8_t> owned;
  };
  uint8_t* Find(uint32_t addr, size_t n);
  Placement placement_;
  std::vector<Range> ranges_;
  uint64_t queries_ = 0;
  uint64_t accesses_ = 0;
};

}  // namespace qv::test
