#pragma once
// Code pages of a test, laid in SimMemory: each block is mapped read-write at
// the next free slot; the protection steps are SimMemory's own records, and
// its FailNthProtectionChange refuses the read-execute step.
#include <cstdint>
#include <vector>

#include "platform/code_memory.h"
#include "support/sim_memory.h"

namespace qv::test {

class FakeCodePages : public platform::CodePages {
 public:
  static constexpr uint32_t kSlotSize = 0x1000;

  FakeCodePages(SimMemory& mem, uint32_t base) : mem_(mem), next_(base) { previous_ = platform::BindCodePages(this); }
  ~FakeCodePages() override { platform::BindCodePages(previous_); }
  FakeCodePages(const FakeCodePages&) = delete;
  FakeCodePages& operator=(const FakeCodePages&) = delete;

  uint32_t AllocWritable(size_t n) override {
    ++allocations;
    if (refuseAlloc || n == 0 || n > kSlotSize) return 0;
    const uint32_t at = next_;
    next_ += kSlotSize;
    mem_.Map(at, kSlotSize, SimMemory::kReadWrite);
    mem_.SetPageProtection(at, kSlotSize, platform::kPageReadWrite);
    live.push_back(at);
    return at;
  }
  void Free(uint32_t address, size_t) override {
    freed.push_back(address);
    std::erase(live, address);
    mem_.Unmap(address, kSlotSize);
  }
  void FlushInstructions(uint32_t address, size_t n) override { flushes.push_back({address, n}); }

  struct Flush {
    uint32_t address;
    size_t n;
  };
  bool refuseAlloc = false;
  int allocations = 0;
  std::vector<uint32_t> live, freed;
  std::vector<Flush> flushes;

 private:
  SimMemory& mem_;
  uint32_t next_;
  platform::CodePages* previous_ = nullptr;
};

}  // namespace qv::test
