#pragma once
// Which pages of a block of this process's memory were written since the last
// Arm: the block stays read-only while armed, and the first write to each page
// faults once, opens that page and is noted. A fuzz oracle over a large table
// checks only what an input wrote instead of the whole table on every input.
// One watch at a time; the block must not be handed to system calls while armed.
#include <cstddef>
#include <cstdint>

namespace qv::test {

class WriteWatch {
 public:
  // A zero-filled block of `size` bytes, rounded up to whole pages; Ok() says
  // whether it was made.
  explicit WriteWatch(size_t size);
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  bool Ok() const { return base_ != nullptr; }
  void* Block() const { return base_; }
  size_t PageSize() const { return pageSize_; }

  // Forgets the pages written so far and closes the block for writing again.
  void Arm();
  // Opens the whole block (nothing is noted until the next Arm).
  void Disarm();
  // The pages written since Arm, as page numbers from the block's start.
  size_t WrittenCount() const { return count_; }
  size_t WrittenPage(size_t i) const { return written_[i]; }

 private:
  static void OnFault(int sig, void* info, void* context);
  bool Take(uintptr_t address);

  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  size_t pageSize_ = 0;
  size_t pages_ = 0;
  bool armed_ = false;
  uint8_t* noted_ = nullptr;    // per page: written since Arm
  size_t* written_ = nullptr;   // the written pages in the order they were hit
  size_t count_ = 0;
};

}  // namespace qv::test
