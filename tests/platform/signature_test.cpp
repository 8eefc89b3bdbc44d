/*
 * Exercises the byte-pattern search: text is parsed into bytes and a mask, and a search gives an
 * address only when exactly one place matches. It runs over a plain buffer, over simulated game
 * memory and, on Windows, over the running program's own image. The status tells a missing match
 * from an ambiguous one, a malformed pattern or unreadable memory.
 */
#include "platform/signature.h"

#include <gtest/gtest.h>

#include "support/sim_memory.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using qv::platform::FindUnique;
using qv::platform::Signature;
using qv::platform::SigStatus;
using Bytes = std::vector<uint8_t>;

TEST(Signature, ParsesHexAndWildcardsAndRejectsTheRest) {
  auto sig = Signature::Parse("8B 0D ?? ? 85 c9");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->bytes, (Bytes{0x8B, 0x0D, 0, 0, 0x85, 0xC9}));
  // A wildcard's byte is stored as 0, so only the mask tells it from a literal 00.
  EXPECT_EQ(sig->mask, (Bytes{1, 1, 0, 0, 1, 1}));
  auto exact = Signature::Parse("  55 8B EC ");
  ASSERT_TRUE(exact);
  // With no wildcards the mask stays empty, and every byte has to match.
  EXPECT_TRUE(exact->mask.empty());
  for (const char* bad : {"", "   ", "?? ??", "8B0D", "8G", "8B 0D 1", "8B,0D"}) {
    EXPECT_FALSE(Signature::Parse(bad)) << bad;
  }
}

TEST(Signature, MustMatchExactlyOnce) {
  const Bytes image = {0x55, 0x8B, 0xEC, 0x6A, 0xFF, 0x55, 0x8B, 0xEC, 0x6A, 0x01, 0x90, 0xE8, 0x10, 0x20};
  struct Case {
    const char* pattern;
    SigStatus status;
    uintptr_t address;
  };
  // A found address is the base plus the offset: E8 sits at index 11, giving 0x1000 + 11 = 0x100B.
  // Any other status leaves the address 0.
  const Case cases[] = {
      {"55 8B EC 6A FF", SigStatus::kFound, 0x1000},
      {"55 8B EC 6A 01", SigStatus::kFound, 0x1005},
      {"55 8B EC", SigStatus::kAmbiguous, 0},
      {"55 8B EC 6A ??", SigStatus::kAmbiguous, 0},
      {"55 8B EC 6A 02", SigStatus::kNotFound, 0},
      {"E8 ?? 20", SigStatus::kFound, 0x100B},
      {"E8 ?? 20 00", SigStatus::kNotFound, 0},  // runs off the end
      {"20", SigStatus::kFound, 0x100D},          // the very last byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto m = FindUnique(image.data(), image.size(), *Signature::Parse(c.pattern), 0x1000);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.address, c.address);
  }
}

TEST(Signature, PatternLongerThanTheRangeFindsNothing) {
  const Bytes small = {0x55, 0x8B};
  // As unsigned sizes, 2 - 3 wraps to a huge count, so a search that subtracted before comparing
  // lengths would run past the buffer.
  auto m = FindUnique(small.data(), small.size(), Signature::Exact({0x55, 0x8B, 0xEC}), 0x1000);
  EXPECT_EQ(m.status, SigStatus::kNotFound);
  EXPECT_EQ(FindUnique(small.data(), 0, Signature::Exact({0x55}), 0).status, SigStatus::kNotFound);
  EXPECT_EQ(FindUnique(nullptr, 100, Signature::Exact({0x55}), 0).status, SigStatus::kNotFound);
}

TEST(Signature, MalformedPatternsAreRefused) {
  const Bytes image = {0x55};
  EXPECT_EQ(FindUnique(image.data(), 1, Signature{}, 0).status, SigStatus::kBadPattern);
  // A mask that is present must be as long as the bytes, and at least one of its entries must be
  // set.
  EXPECT_EQ(FindUnique(image.data(), 1, Signature{{0x55, 0x8B}, {1}}, 0).status, SigStatus::kBadPattern);
  EXPECT_EQ(FindUnique(image.data(), 1, Signature{{0x55}, {0}}, 0).status, SigStatus::kBadPattern);
}

TEST(Signature, OverGameMemoryThroughTheSeam) {
  qv::test::SimMemory mem;
  mem.Map(0x10000000, 0x3000, qv::test::SimMemory::kReadCode);
  // Two bytes end the page at 0x10001000 and four begin the next, so a page-by-page search would
  // miss the match.
  mem.Poke(0x10001FFE, {0x8B, 0x0D, 0x44, 0x33, 0x22, 0x11});  // straddles a page
  auto sig = *Signature::Parse("8B 0D ?? ?? ?? 11");
  auto m = qv::platform::FindUniqueInRange(mem, 0x10000000, 0x3000, sig);
  EXPECT_EQ(m.status, SigStatus::kFound);
  EXPECT_EQ(m.address, 0x10001FFEu);
  // One byte past the mapping makes the whole range unreadable, even though the match lies inside
  // it.
  EXPECT_EQ(qv::platform::FindUniqueInRange(mem, 0x10000000, 0x3001, sig).status, SigStatus::kUnreadable);
  EXPECT_EQ(qv::platform::FindUniqueInRange(mem, 0x10002000, 4, sig).status, SigStatus::kNotFound);
  // The range would run past the top of the 32-bit address space.
  EXPECT_EQ(qv::platform::FindUniqueInRange(mem, 0xFFFFFFF0, 0x20, sig).status, SigStatus::kUnreadable);
}

#if defined(_WIN32)
TEST(Signature, OverALoadedModuleImage) {
  auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  ASSERT_NE(base, 0u);
  // The PE signature and file header (with its time stamp) occur once in the image.
  LONG peOffset = *reinterpret_cast<const LONG*>(base + 0x3C);
  // Twelve bytes cover the 4-byte signature, machine, section count and time stamp. They are
  // copied out of the image, so the pattern itself does not add a second match there.
  Bytes header(reinterpret_cast<const uint8_t*>(base + peOffset), reinterpret_cast<const uint8_t*>(base + peOffset + 12));
  auto m = qv::platform::FindUniqueInModule(base, Signature::Exact(header));
  EXPECT_EQ(m.status, SigStatus::kFound);
  EXPECT_EQ(m.address, base + peOffset);
  EXPECT_EQ(qv::platform::FindUniqueInModule(0, Signature::Exact(header)).status, SigStatus::kUnreadable);
}
#endif

}  // namespace
