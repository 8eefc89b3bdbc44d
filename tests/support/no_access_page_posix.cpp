/*
 * Maps whole pages without access rights, so a touch faults until Open lifts the protection.
 */
#include "support/no_access_page.h"

#include <sys/mman.h>
#include <unistd.h>

namespace qv::test {

NoAccessPage::NoAccessPage(size_t pages) {
  size_t size = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT) && defined(__x86_64__)
  flags |= MAP_32BIT;  // below 4 GiB, where a game address (32 bits) can name it
#endif
  void* p = mmap(nullptr, size, PROT_NONE, flags, -1, 0);
  // On failure base_ stays null, so Ok, Open and Close all report false.
  if (p != MAP_FAILED) {
    base_ = p;
    size_ = size;
  }
}

NoAccessPage::~NoAccessPage() {
  if (base_) munmap(base_, size_);
}

bool NoAccessPage::Open(size_t offset, size_t n) {
  // offset must be page-aligned, while n is rounded up: n = 1 opens a full page.
  return base_ && offset + n <= size_ && mprotect(static_cast<char*>(base_) + offset, n, PROT_READ | PROT_WRITE) == 0;
}

bool NoAccessPage::Close(size_t offset, size_t n) {
  return base_ && offset + n <= size_ && mprotect(static_cast<char*>(base_) + offset, n, PROT_NONE) == 0;
}

}  // namespace qv::test
