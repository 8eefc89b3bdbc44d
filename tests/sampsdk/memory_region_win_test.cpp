// The Windows edge of the layer's seams: region query and protection change on
// real pages below 4 GiB, and the folder listing on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "samp/memory_access.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "support/fake_os.h"
#include "support/sim_memory.h"

namespace {

using namespace qv::platform;

// Here this is the page size, 4096 bytes, and not an address.
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kWord = 0x5A6A3130;

// Four reserved pages below 4 GiB, so the 32-bit seam can name them.
uint32_t ReserveLow() {
  // Each try names a fixed address 16 MiB above the last. VirtualAlloc returns null when the range
  // is taken, so the loop ends at the first free spot.
  for (uintptr_t at = 0x30000000; at < 0xF0000000; at += 0x01000000) {
    void* p = VirtualAlloc(reinterpret_cast<void*>(at), 4 * kPage, MEM_RESERVE, PAGE_NOACCESS);
    if (p) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  }
  // Zero means that no candidate was free; the caller asserts on it before using any page.
  return 0;
}

void* P(uint32_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

// Four neighbouring pages get four different states, so each query must stop at its page border.
// Queries and forced reads are then checked against the real system.
TEST(WinRegions, GuardNoAccessAndReservedPages) {
  const uint32_t base = ReserveLow();
  ASSERT_NE(base, 0u);
  // Pages: read-write, read-only guard, no access, left reserved.
  ASSERT_TRUE(VirtualAlloc(P(base), 3 * kPage, MEM_COMMIT, PAGE_READWRITE));
  *static_cast<volatile uint32_t*>(P(base + kPage + 0x20)) = kWord;
  *static_cast<volatile uint32_t*>(P(base + 2 * kPage + 0x20)) = kWord;
  // Both marker words are in place by now; they had to be written while the pages were still
  // read-write.
  DWORD was = 0;
  // Windows clears a guard flag on the first touch, so from here on a stray access would change
  // what the later queries report.
  ASSERT_TRUE(VirtualProtect(P(base + kPage), kPage, PAGE_READONLY | PAGE_GUARD, &was));
  ASSERT_TRUE(VirtualProtect(P(base + 2 * kPage), kPage, PAGE_NOACCESS, &was));

  GameMemory& mem = ProcessMemory();
  MemRegion r;
  ASSERT_TRUE(mem.QueryRegion(base + 0x10, &r));
  EXPECT_EQ(r.base, base);
  EXPECT_EQ(r.end, uint64_t{base} + kPage);
  EXPECT_EQ(r.state, kMemCommit);
  EXPECT_EQ(r.protect, kPageReadWrite);
  ASSERT_TRUE(mem.QueryRegion(base + kPage + 4, &r));
  EXPECT_EQ(r.protect, kPageReadOnly | kPageGuard);
  ASSERT_TRUE(mem.QueryRegion(base + 2 * kPage, &r));
  EXPECT_EQ(r.protect, kPageNoAccess);
  ASSERT_TRUE(mem.QueryRegion(base + 3 * kPage + 8, &r));
  EXPECT_EQ(r.state, kMemReserve);
  // A reserved page has no protection of its own, so zero is reported.
  EXPECT_EQ(r.protect, 0u);

  qv::test::ScopedMemBinding bind(mem);
  // 0xFF8 plus 8 ends exactly at the page border, while 0xFFE plus 4 in the next check runs two
  // bytes into the guard page.
  EXPECT_TRUE(kx::sdk::IsReadablePtr(base + 0xFF8, 8));
  EXPECT_FALSE(kx::sdk::IsReadablePtr(base + 0xFFE, 4));
  EXPECT_FALSE(kx::sdk::IsReadablePtr(base + 3 * kPage, 1));
  EXPECT_EQ(kx::sdk::ReadDwordForced(base + kPage + 0x20), kWord);
  EXPECT_EQ(kx::sdk::ReadDwordForced(base + 2 * kPage + 0x20), kWord);
  // The reserved page cannot be opened, so the forced read gives its failure value.
  EXPECT_EQ(kx::sdk::ReadDwordForced(base + 3 * kPage), 0u);
  ASSERT_TRUE(mem.QueryRegion(base + kPage, &r));
  EXPECT_EQ(r.protect, kPageReadOnly | kPageGuard) << "the guard was not put back";
  ASSERT_TRUE(mem.QueryRegion(base + 2 * kPage, &r));
  EXPECT_EQ(r.protect, kPageNoAccess);

  uint32_t old = 0;
  // Four bytes inside the page are enough to change all of it, as the query at its base shows.
  ASSERT_TRUE(mem.ChangeProtection(base + 0x10, 4, kPageExecuteRead, &old));
  EXPECT_EQ(old, kPageReadWrite);
  ASSERT_TRUE(mem.QueryRegion(base, &r));
  EXPECT_EQ(r.protect, kPageExecuteRead);
  EXPECT_FALSE(mem.ChangeProtection(base + 3 * kPage, 4, kPageReadWrite, &old));
  // MEM_RELEASE takes size zero and the base of the reservation, and gives back all four pages at
  // once.
  VirtualFree(P(base), 0, MEM_RELEASE);
  ASSERT_TRUE(mem.QueryRegion(base, &r));
  EXPECT_EQ(r.state, kMemFree);
}

// A file and a folder are created in a temporary folder, and the file gets a known write time to
// compare with the listing.
TEST(WinFolders, ListingGivesNamesKindsAndLastWriteTimes) {
  qv::test::TempFolder dir;
  OsEnv& os = RealOs();
  const std::string file = dir.Path() + "\\a.log";
  ASSERT_TRUE(os.Files().WriteDurable(file, "x", 1));
  ASSERT_TRUE(os.Files().CreateFolder(dir.Path() + "\\sub"));
  // 1 March 2026 00:00:00 UTC.
  constexpr uint64_t kWhenMs = 1772323200000ull;
  // FILETIME counts 100-nanosecond ticks from 1601. The added milliseconds are the distance to
  // 1970, and each millisecond is 10000 ticks, which gives 134167968000000000 here.
  const uint64_t ticks = (kWhenMs + 11644473600000ull) * 10000u;
  // The low half comes first in FILETIME, so the cast cuts off the upper 32 bits and the shift
  // supplies them.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(os.ListFolder(dir.Path(), &entries));
  // The system promises no order for a listing, so the entries are sorted by name before they are
  // indexed.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // Exactly two entries also means that "." and "..", which Windows lists in a folder, are left
  // out.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.log");
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_EQ(entries[0].lastWriteUnixMs, kWhenMs);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isFolder);
  EXPECT_FALSE(os.ListFolder(dir.Path() + "\\missing", &entries));

  // The clock and the host executable the log names its file by.
  const uint64_t now = os.UnixTimeMs();
  // The clock may be up to a year behind the fixed date; the check only catches a wrong unit or
  // epoch.
  EXPECT_GT(now, kWhenMs - 365 * 86400000ull);
  char host[MAX_PATH] = {};
  const uint32_t n = os.HostModuleFileName(host, sizeof(host));
  // More than four characters are needed, or the subtraction below would point before the start of
  // the buffer.
  ASSERT_GT(n, 4u);
  EXPECT_EQ(std::string(host + n - 4), ".exe");
}

}  // namespace
