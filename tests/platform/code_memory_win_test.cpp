// The Windows code writer on real pages: bytes land across a page boundary
// and each page gets its own protection back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/code_memory.h"

namespace {

// The query describes the page that holds `at`, so an address anywhere in the page will do. If it
// fails, the zeroed info yields 0, which equals no PAGE_ constant.
DWORD ProtectionOf(const void* at) {
  MEMORY_BASIC_INFORMATION info{};
  EXPECT_NE(VirtualQuery(at, &info, sizeof info), 0u);
  return info.Protect;
}

TEST(CodeWriterWin, WriteAcrossPagesRestoresEachPagesOwnProtection) {
  // The two mixed rows, in both orders, expose a writer that puts one page's protection back over
  // the whole range.
  const struct {
    DWORD first, second;
  } cases[] = {{PAGE_EXECUTE_READ, PAGE_READONLY},
               {PAGE_READONLY, PAGE_EXECUTE_READ},
               {PAGE_EXECUTE_READ, PAGE_EXECUTE_READ}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.first << "/" << c.second);
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x2000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    // The fill must come before the protection changes, which take write access away.
    std::memset(block, 0xCC, 0x2000);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(block, 0x1000, c.first, &old));
    ASSERT_TRUE(VirtualProtect(block + 0x1000, 0x1000, c.second, &old));

    const uint8_t bytes[6] = {0xE9, 0x11, 0x22, 0x33, 0x44, 0x90};
    // Six bytes from 0xFFD end at 0x1002, three on each page, so 0xFFC and 0x1003 are the
    // neighbours that must keep their fill.
    ASSERT_TRUE(qv::platform::WriteCode(reinterpret_cast<uintptr_t>(block + 0xFFD), bytes, sizeof bytes));
    EXPECT_EQ(std::memcmp(block + 0xFFD, bytes, sizeof bytes), 0);
    EXPECT_EQ(block[0xFFC], 0xCC);
    EXPECT_EQ(block[0x1003], 0xCC);
    EXPECT_EQ(ProtectionOf(block), c.first);
    EXPECT_EQ(ProtectionOf(block + 0x1000), c.second);
    VirtualFree(block, 0, MEM_RELEASE);
  }
}

TEST(CodeWriterWin, RangeThatCannotBeUnprotectedFailsAndWritesNothing) {
  // The second page is reserved but not committed: its protection cannot be changed.
  auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(VirtualAlloc(block, 0x1000, MEM_COMMIT, PAGE_EXECUTE_READ), nullptr);
  // A newly committed page reads as zero, so a stray 0x90 would show.
  const uint8_t before = block[0xFFF];
  const uint8_t bytes[2] = {0x90, 0x90};
  // One byte falls on each page; the first page alone could have been written, which makes it the
  // one to check.
  EXPECT_FALSE(qv::platform::WriteCode(reinterpret_cast<uintptr_t>(block + 0xFFF), bytes, sizeof bytes));
  EXPECT_EQ(block[0xFFF], before);
  EXPECT_EQ(ProtectionOf(block), static_cast<DWORD>(PAGE_EXECUTE_READ));
  VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace
