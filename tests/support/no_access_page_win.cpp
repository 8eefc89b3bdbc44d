/*
 * Commits whole pages without access rights, so a touch faults until Open changes their
 * protection.
 */
#include "support/no_access_page.h"

#include <windows.h>

namespace qv::test {

NoAccessPage::NoAccessPage(size_t pages) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  size_t size = pages * si.dwPageSize;
  void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  if (p) {
    base_ = p;
    size_ = size;
  }
}

NoAccessPage::~NoAccessPage() {
  // MEM_RELEASE demands size 0 and frees the whole reservation.
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

bool NoAccessPage::Open(size_t offset, size_t n) {
  DWORD old = 0;
  // Each page the range touches changes, and the call fails without a place for the old
  // protection.
  return base_ && offset + n <= size_ && VirtualProtect(static_cast<char*>(base_) + offset, n, PAGE_READWRITE, &old);
}

bool NoAccessPage::Close(size_t offset, size_t n) {
  DWORD old = 0;
  return base_ && offset + n <= size_ && VirtualProtect(static_cast<char*>(base_) + offset, n, PAGE_NOACCESS, &old);
}

}  // namespace qv::test
