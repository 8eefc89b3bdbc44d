#pragma once
// A page of this process that faults on any access, for tests of the fault
// guard and the probes: a real, known address that is certain to fault.
#include <cstddef>
#include <cstdint>

namespace qv::test {

class NoAccessPage {
 public:
  explicit NoAccessPage(size_t pages = 1);
  ~NoAccessPage();
  NoAccessPage(const NoAccessPage&) = delete;
  NoAccessPage& operator=(const NoAccessPage&) = delete;

  bool Ok() const { return base_ != nullptr; }
  uintptr_t Address() const { return reinterpret_cast<uintptr_t>(base_); }
  size_t Size() const { return size_; }

  // Turns the pages of [offset, offset+n) readable and writable (the rest stay closed).
  bool Open(size_t offset, size_t n);
  bool OpenFirst(size_t n) { return Open(0, n); }
  // Turns them back to faulting on any access.
  bool Close(size_t offset, size_t n);

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qv::test
