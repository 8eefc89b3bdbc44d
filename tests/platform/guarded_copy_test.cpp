#include "platform/guarded_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/guard_count.h"
#include "platform/region_scope.h"
#include "support/no_access_page.h"

namespace {

using qv::platform::GuardedCopy;
using qv::platform::WritePiece;

constexpr size_t kMaxSpan = 64;

// Bytes that differ at every offset, so a byte copied from or to the wrong
// place shows.
void Fill(uint8_t* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
}

TEST(GuardedCopy, EqualsAPlainCopyForEverySizeAndAlignmentUpTo64) {
  alignas(64) uint8_t src[2 * kMaxSpan + 64];
  alignas(64) uint8_t dst[2 * kMaxSpan + 64];
  alignas(64) uint8_t want[2 * kMaxSpan + 64];
  Fill(src, sizeof src, 1);
  int wrong = 0;
  for (size_t from = 0; from <= kMaxSpan; ++from) {
    for (size_t to = 0; to <= kMaxSpan; ++to) {
      for (size_t n = 0; n <= kMaxSpan; ++n) {
        Fill(dst, sizeof dst, 0x80);
        Fill(want, sizeof want, 0x80);
        std::memcpy(want + to, src + from, n);
        const bool ok = GuardedCopy(dst + to, src + from, n);
        if (!ok || std::memcmp(dst, want, sizeof dst) != 0) {
          if (++wrong <= 5) ADD_FAILURE() << "from +" << from << " to +" << to << " n " << n << (ok ? "" : " (faulted)");
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(GuardedCopy, FaultsCleanlyAtAPageEndAndCopiesUpToIt) {
  qv::test::NoAccessPage pages(2);
  ASSERT_TRUE(pages.Ok());
  const size_t page = pages.Size() / 2;
  ASSERT_TRUE(pages.OpenFirst(page));
  auto* const end = reinterpret_cast<uint8_t*>(pages.Address() + page);  // the first closed byte
  Fill(end - kMaxSpan, kMaxSpan, 3);
  uint8_t out[kMaxSpan];
  uint8_t in[kMaxSpan];
  Fill(in, sizeof in, 0x41);
  for (size_t n = 1; n <= kMaxSpan; ++n) {
    for (size_t before = 0; before <= n; ++before) {  // bytes of the copy left before the page end
      const bool fits = before == n;
      uint8_t* at = end - before;
      EXPECT_EQ(GuardedCopy(out, at, n), fits) << "read of " << n << " at end-" << before;
      if (fits) {
        EXPECT_EQ(std::memcmp(out, at, n), 0) << n;
      }
      EXPECT_EQ(GuardedCopy(at, in, n), fits) << "write of " << n << " at end-" << before;
      if (fits) {
        EXPECT_EQ(std::memcmp(at, in, n), 0) << n;
      }
      ASSERT_EQ(qv::platform::GuardDepth(), 0) << "a fault left a guard armed";
    }
  }
  // The page before stays good to read after all those faults.
  EXPECT_TRUE(GuardedCopy(out, end - kMaxSpan, kMaxSpan));
}

// Two pages below 4 GiB (a game address names them): the first open, the
// second closed.
class WritePieces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pages_.Ok());
    page_ = pages_.Size() / 2;
    ASSERT_TRUE(pages_.OpenFirst(page_));
    ASSERT_LE(pages_.Address() + 2 * page_, uintptr_t{UINT32_MAX});
    Fill(src_, sizeof src_, 0x31);
  }
  uint8_t* Open() { return reinterpret_cast<uint8_t*>(pages_.Address()); }
  uint32_t At(size_t offset) const { return static_cast<uint32_t>(pages_.Address() + offset); }
  uint32_t Closed() const { return At(page_); }
  // The open page blank, then the pieces; whether the bytes are src_ at 0x100.
  bool WroteAll(size_t len) { return std::memcmp(Open() + 0x100, src_, len) == 0; }

  static constexpr size_t kLen = 40;
  qv::test::NoAccessPage pages_{2};
  size_t page_ = 0;
  uint8_t src_[kLen];
};

// Every split of one run into three pieces (empty ones among them) writes
// every byte, through the guarded batch and through the process memory's.
TEST_F(WritePieces, EverySplitWritesEveryByte) {
  int wrong = 0;
  for (int through = 0; through < 2; ++through) {
    for (size_t a = 0; a <= kLen; ++a) {
      for (size_t b = a; b <= kLen; ++b) {
        std::memset(Open(), 0, page_);
        const WritePiece pieces[] = {{At(0x100), src_, uint32_t(a)},
                                     {At(0x100 + a), src_ + a, uint32_t(b - a)},
                                     {At(0x100 + b), src_ + b, uint32_t(kLen - b)}};
        const bool ok = through == 0 ? qv::platform::GuardedWritePieces(pieces, 3)
                                     : qv::platform::ProcessMemory().WriteAll(pieces, 3);
        if ((!ok || !WroteAll(kLen) || Open()[0x100 + kLen] != 0) && ++wrong <= 5)
          ADD_FAILURE() << (through == 0 ? "guarded" : "process") << " split " << a << "/" << b << (ok ? "" : " failed");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A fault in any piece, first to last, fails the whole write, and the guard
// is left as it was; a piece the process memory refuses up front (an address
// below 64 KiB) fails it before any byte is written.
TEST_F(WritePieces, AFaultInAnyPieceFailsTheWholeWrite) {
  for (size_t count = 1; count <= 4; ++count) {
    for (size_t bad = 0; bad < count; ++bad) {
      for (int through = 0; through < 2; ++through) {
        std::vector<WritePiece> pieces;
        for (size_t i = 0; i < count; ++i)
          pieces.push_back({i == bad ? Closed() + uint32_t(i) : At(0x100 + 8 * i), src_ + 8 * i, 8});
        const bool ok = through == 0 ? qv::platform::GuardedWritePieces(pieces.data(), count)
                                     : qv::platform::ProcessMemory().WriteAll(pieces.data(), count);
        EXPECT_FALSE(ok) << "piece " << bad << " of " << count << (through == 0 ? " guarded" : " process");
        ASSERT_EQ(qv::platform::GuardDepth(), 0) << "a fault left a guard armed";
      }
      std::memset(Open(), 0, page_);
      std::vector<WritePiece> pieces;
      for (size_t i = 0; i < count; ++i) pieces.push_back({i == bad ? 0x1000u : At(0x100 + 8 * i), src_ + 8 * i, 8});
      EXPECT_FALSE(qv::platform::ProcessMemory().WriteAll(pieces.data(), count)) << bad << " of " << count;
      for (size_t i = 0; i < page_; ++i) ASSERT_EQ(Open()[i], 0) << "written before the refusal, piece " << bad;
    }
  }
  // A piece that runs over the page end faults too.
  const WritePiece over[] = {{At(0x100), src_, 8}, {Closed() - 4, src_, 8}};
  EXPECT_FALSE(qv::platform::GuardedWritePieces(over, 2));
}

// The process memory's batch read: every split of one run reads every byte
// and no more; a piece in the closed page, below 64 KiB or running past
// 4 GiB fails the batch wherever it stands, and leaves no guard armed.
TEST_F(WritePieces, TheProcessBatchReadReadsEveryPieceAndRefusesABadOne) {
  using qv::platform::ReadPiece;
  std::memcpy(Open() + 0x100, src_, kLen);
  int wrong = 0;
  for (size_t a = 0; a <= kLen; ++a) {
    for (size_t b = a; b <= kLen; ++b) {
      uint8_t out[kLen + 1];
      std::memset(out, 0xEE, sizeof out);
      ReadPiece pieces[] = {{At(0x100), out, uint32_t(a)},
                            {At(0x100 + a), out + a, uint32_t(b - a)},
                            {At(0x100 + b), out + b, uint32_t(kLen - b)}};
      const bool ok = qv::platform::ProcessMemory().ReadAll(pieces, 3);
      if ((!ok || std::memcmp(out, src_, kLen) != 0 || out[kLen] != 0xEE) && ++wrong <= 5)
        ADD_FAILURE() << "split " << a << "/" << b << (ok ? "" : " failed");
    }
  }
  EXPECT_EQ(wrong, 0);
  const ReadPiece kBad[] = {{Closed() + 4, nullptr, 8}, {0x1000, nullptr, 8}, {0xFFFFFFFCu, nullptr, 8}};
  for (const ReadPiece& badPiece : kBad) {
    for (size_t count = 1; count <= 4; ++count) {
      for (size_t bad = 0; bad < count; ++bad) {
        uint8_t out[4][8];
        std::vector<ReadPiece> pieces;
        for (size_t i = 0; i < count; ++i) {
          ReadPiece p = i == bad ? badPiece : ReadPiece{At(0x100 + 8 * i), nullptr, 8};
          p.out = out[i];
          pieces.push_back(p);
        }
        EXPECT_FALSE(qv::platform::ProcessMemory().ReadAll(pieces.data(), count))
            << std::hex << badPiece.addr << std::dec << ": piece " << bad << " of " << count;
        ASSERT_EQ(qv::platform::GuardDepth(), 0) << "a refusal left a guard armed";
      }
    }
  }
}

// Pointer chains walked by the process memory, three hops each and then the
// head of the object the last one names: a hop reads the pointer where the
// strict test passes and gives 0 elsewhere (a null word, a sum that wraps to
// 0, a closed page), a head is read where the test passes for all of it. A
// hop or head that faults although the test passed (its page closed after
// the frame's cache saw it open) costs only its own chain: the chains after
// it are walked too. The answers are those of the hop-by-hop batches.
TEST(ReadHops, EachChainGetsItsOwnWordsAndAFaultCostsOnlyItsChain) {
  qv::test::NoAccessPage pages(3);
  ASSERT_TRUE(pages.Ok());
  const size_t page = pages.Size() / 3;
  ASSERT_TRUE(pages.OpenFirst(2 * page));
  ASSERT_LE(pages.Address() + 3 * page, uintptr_t{UINT32_MAX});
  const auto at = [&](size_t offset) { return static_cast<uint32_t>(pages.Address() + offset); };
  const auto put = [&](uint32_t address, uint32_t word) {
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &word, 4);
  };
  const uint32_t offsets[3] = {4, 8, 0xC};
  // A whole chain from `start` through two pointers to `last`.
  const auto chain = [&](uint32_t start, uint32_t second, uint32_t third, uint32_t last) {
    put(start + 4, second);
    put(second + 8, third);
    put(third + 0xC, last);
  };
  constexpr uint32_t kHead = 12;
  Fill(reinterpret_cast<uint8_t*>(pages.Address()) + 0xE00, 0x100, 5);  // the heads of the objects the chains end at
  chain(at(0x100), at(0x200), at(0x300), at(0xE00));
  put(at(0x400) + 4, at(2 * page + 0x10));  // its next hop lies in the closed page
  chain(at(page + 0x10), at(page + 0x40), at(page + 0x80), at(0xE10));  // its page closes below
  chain(at(0x500), at(0x600), at(0x700), at(0xE20));
  put(at(0x800) + 4, 0xFFFFFFF8u);  // + 8 wraps to 0
  chain(at(0x900), at(0xA00), at(0xB00), at(page + 0x100));  // its head's page closes below
  chain(at(0xC00), at(0xC40), at(0xC80), at(2 * page));  // its head lies in the closed page
  constexpr uint32_t kChains = 8;
  const uint32_t starts[kChains] = {at(0x100), 0,         at(0x400), at(page + 0x10),
                                    at(0x500), at(0x800), at(0x900), at(0xC00)};
  const uint32_t whole[kChains][3] = {{at(0x200), at(0x300), at(0xE00)},
                                      {0, 0, 0},
                                      {at(2 * page + 0x10), 0, 0},
                                      {at(page + 0x40), at(page + 0x80), at(0xE10)},
                                      {at(0x600), at(0x700), at(0xE20)},
                                      {0xFFFFFFF8u, 0, 0},
                                      {at(0xA00), at(0xB00), at(page + 0x100)},
                                      {at(0xC40), at(0xC80), at(2 * page)}};
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(at(page + 0x100))), "page one head", kHead);
  qv::platform::RegionScope scope;
  qv::platform::GameMemory& process = qv::platform::ProcessMemory();
  for (const bool closed : {false, true}) {
    if (closed) {
      ASSERT_TRUE(pages.Close(page, page));  // the scope's cache still holds it readable
    }
    for (const bool batches : {false, true}) {
      SCOPED_TRACE(std::string(closed ? "page closed" : "all open") + (batches ? ", batches" : ", walk"));
      uint32_t words[4 * kChains];
      std::fill(std::begin(words), std::end(words), 0xEEEEEEEEu);  // a hop left unwritten shows
      std::memcpy(words, starts, sizeof starts);
      uint8_t heads[kChains * kHead];
      uint8_t read[kChains];
      std::fill(std::begin(heads), std::end(heads), 0xEE);
      std::fill(std::begin(read), std::end(read), 0xEE);
      const qv::platform::GameMemory::ChainTail tail{heads, kHead, read};
      qv::platform::ReadPiece scratch[kChains];
#if !defined(_WIN32)
      const uint64_t guards = qv::platform::GuardsEntered();
#endif
      if (batches)
        process.GameMemory::ReadHops(words, kChains, kChains, offsets, 3, qv::platform::ActiveRegionCache(), scratch, &tail);
      else
        process.ReadHops(words, kChains, kChains, offsets, 3, qv::platform::ActiveRegionCache(), scratch, &tail);
      ASSERT_EQ(qv::platform::GuardDepth(), 0);
      for (uint32_t k = 0; k < kChains; ++k) {
        for (uint32_t h = 0; h < 3; ++h) {
          const uint32_t want = closed && k == 3 ? 0 : whole[k][h];
          EXPECT_EQ(words[(h + 1) * kChains + k], want) << "chain " << k << " hop " << h;
        }
        const uint32_t last = words[3 * kChains + k];
        const bool headWanted = last != 0 && last != at(2 * page) && !(closed && k == 6);
        EXPECT_EQ(read[k], headWanted ? 1 : 0) << "chain " << k;
        if (headWanted && read[k] == 1) {
          EXPECT_EQ(std::memcmp(heads + k * kHead, reinterpret_cast<const void*>(static_cast<uintptr_t>(last)), kHead), 0)
              << "chain " << k;
        }
      }
#if !defined(_WIN32)
      // Nothing faults while every page the test lets through is open: the walk is one guard.
      if (!closed && !batches) {
        EXPECT_EQ(qv::platform::GuardsEntered() - guards, 1u);
      }
#endif
    }
  }
}

}  // namespace
