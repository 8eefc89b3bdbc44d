// The strict readable test on real Windows pages below 4 GiB.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "samp/pools/readable_memory.h"

namespace qv::network {
namespace {

// Game addresses are 32-bit: the test pages must lie below 4 GiB.
void* AllocLow(DWORD protect) {
  // Steps by 64 KiB, the granularity at which Windows places reservations. VirtualAlloc returns
  // null where the address is taken, so the search moves on. The upper bound keeps the address
  // within 32 bits, so Low loses nothing.
  for (uintptr_t at = 0x30000000; at < 0x70000000; at += 0x10000) {
    void* p = VirtualAlloc(reinterpret_cast<void*>(at), 0x1000, MEM_RESERVE | MEM_COMMIT, protect);
    if (p != nullptr) return p;
  }
  return nullptr;
}

uint32_t Low(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The first access to a guard page raises an exception and clears PAGE_GUARD, so a probe that
// simply tried a read would leave a trace. VirtualQuery reads the protection without touching the
// page.
TEST(ReadableMemoryWin, AGuardPageIsRefusedWithoutBeingTouched) {
  void* page = AllocLow(PAGE_READWRITE | PAGE_GUARD);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(IsReadableRange(Low(page), 4));
  EXPECT_EQ(ReadPtrSafe(Low(page)), 0u);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(page, &info, sizeof(info)), 0u);
  EXPECT_TRUE(info.Protect & PAGE_GUARD);  // still armed: nothing touched it
  VirtualFree(page, 0, MEM_RELEASE);
}

TEST(ReadableMemoryWin, AWriteCopyViewIsReadable) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x1000, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* view = nullptr;
  // The view must also lie below 4 GiB, so addresses are tried until one is free.
  for (uintptr_t at = 0x30000000; view == nullptr && at < 0x70000000; at += 0x10000)
    view = MapViewOfFileEx(mapping, FILE_MAP_COPY, 0, 0, 0x1000, reinterpret_cast<void*>(at));
  ASSERT_NE(view, nullptr);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(view, &info, sizeof(info)), 0u);
  // Confirms the premise: a copy-on-write view reports PAGE_WRITECOPY, not PAGE_READWRITE, until
  // it is written to.
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_WRITECOPY));
  *static_cast<volatile uint32_t*>(view);  // readable as such
  EXPECT_TRUE(IsReadableRange(Low(view), 4));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

TEST(ReadableMemoryWin, NoAccessAndReservedPagesAreRefused) {
  void* none = AllocLow(PAGE_NOACCESS);
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(IsReadableRange(Low(none), 4));
  // Reserved without MEM_COMMIT: the address range is taken but has no memory behind it.
  void* reserved = nullptr;
  for (uintptr_t at = 0x30000000; reserved == nullptr && at < 0x70000000; at += 0x10000)
    reserved = VirtualAlloc(reinterpret_cast<void*>(at), 0x1000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(reserved, nullptr);
  EXPECT_FALSE(IsReadableRange(Low(reserved), 4));
  VirtualFree(none, 0, MEM_RELEASE);
  VirtualFree(reserved, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace qv::network
