// The simulated address space that game-facing code runs against in host tests.
#include "support/sim_memory.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/game_memory.h"
#include "platform/object_copy.h"

namespace {

using qv::platform::Mem;
using qv::test::ScopedMemBinding;
using qv::test::SimMemory;

TEST(SimMemory, ReadsAndWritesFollowEachRangesAccess) {
  SimMemory mem;
  mem.Map(0x00B70000, 0x100, SimMemory::kReadWrite);
  mem.Map(0x00C00000, 0x10, SimMemory::kRead);
  mem.Map(0x00C10000, 0x10, SimMemory::kWrite);

  EXPECT_TRUE(mem.WriteValue<uint32_t>(0x00B70010, 0xDEADBEEF));
  EXPECT_EQ(mem.ReadOr<uint32_t>(0x00B70010, 0), 0xDEADBEEFu);
  EXPECT_FALSE(mem.WriteValue<uint8_t>(0x00C00000, 1)) << "read-only range";
  EXPECT_EQ(mem.ReadOr<uint8_t>(0x00C10000, 9), 9) << "write-only range";
  EXPECT_EQ(mem.ReadOr<uint32_t>(0x00D00000, 7u), 7u) << "unmapped";
  // A read that runs off the end of a range fails as a whole.
  uint8_t buf[8];
  EXPECT_FALSE(mem.Read(0x00B700FC, buf, 8));
  EXPECT_TRUE(mem.Read(0x00B700F8, buf, 8));
  EXPECT_EQ(mem.FaultCount(), 4u);
}

TEST(SimMemory, RangesSpanPagesAndNeverWrapPastTheTop) {
  SimMemory mem;
  mem.Map(0x00400FF0, 0x40);
  std::vector<uint8_t> bytes(0x40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(mem.Write(0x00400FF0, bytes.data(), bytes.size()));
  EXPECT_EQ(mem.Peek(0x00400FF0, 0x40), bytes);

  mem.Map(0xFFFFFFF0, 0x10);
  uint8_t b[0x20];
  EXPECT_TRUE(mem.Read(0xFFFFFFF0, b, 0x10));
  EXPECT_FALSE(mem.Read(0xFFFFFFF0, b, 0x11)) << "would wrap to address 0";
  EXPECT_FALSE(mem.IsReadable(0xFFFFFFFF, 2));
}

TEST(SimMemory, InjectedFaultsAndProtectionChanges) {
  SimMemory mem;
  mem.Map(0x00800000, 0x20);
  mem.InjectFault(0x00800010, 4);
  EXPECT_TRUE(mem.IsReadable(0x00800000, 0x10));
  EXPECT_FALSE(mem.IsReadable(0x00800000, 0x11));
  EXPECT_FALSE(mem.WriteValue<uint32_t>(0x0080000E, 1)) << "touches a faulting byte";
  mem.ClearFaults();
  EXPECT_TRUE(mem.IsReadable(0x00800000, 0x20));

  mem.Protect(0x00800000, 0x10, SimMemory::kNone);
  EXPECT_FALSE(mem.IsReadable(0x00800000, 1));
  EXPECT_TRUE(mem.IsReadable(0x00800010, 0x10));
  mem.Unmap(0x00800000, 0x20);
  EXPECT_FALSE(mem.IsReadable(0x00800010, 1));
}

TEST(SimMemory, CodeWritesLiftProtectionOnlyOnCodeAndCanBeMadeToFail) {
  SimMemory mem;
  mem.Map(0x00401000, 0x100, SimMemory::kReadCode);
  mem.Map(0x00C00000, 0x10, SimMemory::kRead);  // plain read-only data: no code write either
  uint8_t nop = 0x90;
  EXPECT_FALSE(mem.Write(0x00401000, &nop, 1));
  EXPECT_TRUE(mem.WriteCode(0x00401000, &nop, 1));
  EXPECT_FALSE(mem.WriteCode(0x00C00000, &nop, 1));
  mem.FailCodeWritesAfter(1);
  EXPECT_TRUE(mem.WriteCode(0x00401001, &nop, 1));
  EXPECT_FALSE(mem.WriteCode(0x00401002, &nop, 1));
  EXPECT_EQ(mem.Peek(0x00401000, 3), (std::vector<uint8_t>{0x90, 0x90, 0x00}));
  EXPECT_EQ(mem.CodeWriteCount(), 2u);
}

// A fuzz world is built once and rolled back before each input: whatever an
// input changed (bytes across a page edge, code, access, faults, protection,
// pages it mapped, the counters) must be as at the checkpoint again, twice over.
TEST(SimMemory, RollbackPutsBackEverythingChangedSinceTheCheckpoint) {
  SimMemory mem;
  mem.Map(0x00800000, 0x2000);
  mem.Map(0x00401000, 0x10, SimMemory::kReadCode);
  ASSERT_TRUE(mem.WriteValue<uint32_t>(0x00800FFE, 0x11223344));
  mem.Checkpoint();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(mem.WriteValue<uint32_t>(0x00800FFE, 0xAABBCCDD));  // spans two pages
    mem.PokeValue<uint16_t>(0x00801800, 0x5566);
    uint8_t nop = 0x90;
    ASSERT_TRUE(mem.WriteCode(0x00401000, &nop, 1));
    mem.Protect(0x00800000, 0x10, SimMemory::kNone);
    mem.InjectFault(0x00800100, 4);
    mem.SetPageProtection(0x00801000, 0x1000, qv::platform::kPageReadOnly);
    mem.Map(0x00900000, 0x10);
    EXPECT_TRUE(mem.IsReadable(0x00900000, 1));  // the new page is among those found lately
    EXPECT_FALSE(mem.IsReadable(0x00800000, 1));
    EXPECT_GT(mem.FaultCount(), 0u);

    mem.Rollback();
    EXPECT_EQ(mem.PeekValue<uint32_t>(0x00800FFE), 0x11223344u);
    EXPECT_EQ(mem.PeekValue<uint16_t>(0x00801800), 0u);
    EXPECT_EQ(mem.PeekValue<uint8_t>(0x00401000), 0u);
    EXPECT_TRUE(mem.IsReadable(0x00800000, 0x200)) << "access and faults back";
    EXPECT_TRUE(mem.WriteValue<uint8_t>(0x00801000, 0)) << "the page's protection back";
    EXPECT_FALSE(mem.IsReadable(0x00900000, 1)) << "a page mapped since is gone";
    EXPECT_EQ(mem.CodeWriteCount(), 0u);
    mem.Rollback();  // the checks' own write above
  }
  EXPECT_EQ(mem.FaultCount(), 0u);

  mem.KeepOnRollback(0x00801000, 0x1000);
  ASSERT_TRUE(mem.WriteValue<uint32_t>(0x00800FFE, 0xAABBCCDD));
  mem.Rollback();
  EXPECT_EQ(mem.PeekValue<uint32_t>(0x00800FFE), 0xAABB3344u) << "only the kept page keeps the write";
}

// What a fuzz check reads back: exactly the ranges written, re-flagged or
// mapped since the checkpoint or the last rollback.
TEST(SimMemory, ChangedSinceCheckpointNamesOnlyWhatWasTouched) {
  SimMemory mem;
  mem.Map(0x00800000, 0x2000);
  EXPECT_TRUE(mem.ChangedSinceCheckpoint(0x00800000, 4)) << "no checkpoint: everything counts";
  mem.Checkpoint();
  EXPECT_FALSE(mem.ChangedSinceCheckpoint(0x00800000, 0x2000));
  ASSERT_TRUE(mem.WriteValue<uint32_t>(0x00800100, 1));
  struct Row {
    uint32_t addr;
    size_t n;
    bool changed;
  };
  for (const Row& r : {Row{0x00800100, 4, true}, Row{0x008000FD, 4, true}, Row{0x00800103, 1, true},
                       Row{0x008000FC, 4, false}, Row{0x00800104, 4, false}, Row{0x00801100, 4, false}})
    EXPECT_EQ(mem.ChangedSinceCheckpoint(r.addr, r.n), r.changed) << std::hex << r.addr << "+" << r.n;
  mem.InjectFault(0x00801800, 1);
  EXPECT_TRUE(mem.ChangedSinceCheckpoint(0x00801000, 4)) << "a page's flags changed: all of it";
  EXPECT_TRUE(mem.ChangedSinceCheckpoint(0x00900000, 4)) << "not mapped";
  mem.Rollback();
  EXPECT_FALSE(mem.ChangedSinceCheckpoint(0x00800000, 0x2000));
}

// A region query sees every change of a page's access made after an earlier
// query of that page (the page keeps what its access adds up to).
TEST(SimMemory, RegionQueriesFollowEachChangeOfAPagesAccess) {
  namespace p = qv::platform;
  SimMemory mem;
  mem.Map(0x00800000, 0x1000);
  struct Step {
    const char* what;
    std::function<void()> change;
    uint32_t state;
    uint32_t protect;
  };
  const Step steps[] = {
      {"mapped read-write", [] {}, p::kMemCommit, p::kPageReadWrite},
      {"part made read-only", [&] { mem.Protect(0x00800000, 0x10, SimMemory::kRead); }, p::kMemCommit,
       p::kPageReadOnly},
      {"a fault injected keeps the access", [&] { mem.InjectFault(0x00800020, 4); }, p::kMemCommit,
       p::kPageReadOnly},
      {"checkpoint, then all unmapped", [&] { mem.Checkpoint(); mem.Unmap(0x00800000, 0x1000); }, p::kMemFree,
       p::kPageNoAccess},
      {"rolled back", [&] { mem.Rollback(); }, p::kMemCommit, p::kPageReadOnly},
      {"mapped as code", [&] { mem.Map(0x00800000, 0x1000, SimMemory::kReadCode); }, p::kMemCommit,
       p::kPageExecuteRead},
      {"reserved", [&] { mem.ReservePages(0x00800000, 0x1000); }, p::kMemReserve, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    p::MemRegion region;
    ASSERT_TRUE(mem.QueryRegion(0x00800000, &region));
    EXPECT_EQ(region.state, step.state);
    EXPECT_EQ(region.protect, step.protect);
  }
}

TEST(SimMemory, BuilderLaysOutAnObjectTheSeamReads) {
  SimMemory mem;
  // A fake ped whose matrix pointer leads to a fake matrix.
  auto matrix = mem.Object(0x01000000, 0x48).F32(0x30, 12.5f).F32(0x34, -3.0f).F32(0x38, 7.25f);
  auto ped = mem.Object(0x01100000, 0x7A0).U32(0x00, 0x86C0B4).Ptr(0x14, matrix.Address()).F32(0x540, 100.0f)
                 .U16(0x22, 7).Text(0x100, "name");
  ScopedMemBinding bind(mem);
  uint32_t matrixPtr = Mem().ReadOr<uint32_t>(ped.At(0x14), 0);
  EXPECT_EQ(matrixPtr, 0x01000000u);
  EXPECT_EQ(Mem().ReadOr<float>(matrixPtr + 0x34, 0.f), -3.0f);
  EXPECT_EQ(Mem().ReadOr<float>(ped.At(0x540), 0.f), 100.0f);
  EXPECT_EQ(Mem().ReadOr<uint16_t>(ped.At(0x22), 0), 7);
  char name[5] = {};
  EXPECT_TRUE(Mem().Read(ped.At(0x100), name, 5));
  EXPECT_STREQ(name, "name");
  EXPECT_EQ(Mem().ReadOr<uint32_t>(ped.At(0x7A0), 0xFFFFFFFF), 0xFFFFFFFFu) << "just past the object";
}

TEST(SimMemory, ScopedBindingRestoresThePreviousBinding) {
  SimMemory outer, inner;
  outer.Map(0x00500000, 4);
  outer.PokeValue<uint32_t>(0x00500000, 1);
  inner.Map(0x00500000, 4);
  inner.PokeValue<uint32_t>(0x00500000, 2);
  qv::platform::GameMemory* production = &Mem();
  EXPECT_EQ(production, &qv::platform::ProcessMemory());
  {
    ScopedMemBinding a(outer);
    {
      ScopedMemBinding b(inner);
      EXPECT_EQ(Mem().ReadOr<uint32_t>(0x00500000, 0), 2u);
    }
    EXPECT_EQ(Mem().ReadOr<uint32_t>(0x00500000, 0), 1u);
  }
  EXPECT_EQ(&Mem(), production);
}

TEST(ProcessMemory, RefusesTheNullPageAndWrappingRanges) {
  auto& mem = qv::platform::ProcessMemory();
  EXPECT_EQ(mem.ReadOr<uint32_t>(0, 5u), 5u);
  EXPECT_EQ(mem.ReadOr<uint32_t>(0xFFFF, 5u), 5u);
  uint8_t b[2];
  EXPECT_FALSE(mem.Read(0xFFFFFFFF, b, 2));
  EXPECT_FALSE(mem.IsReadable(0x1000, 4));
}

}  // namespace

namespace read_helpers {

struct Twelve {
  uint32_t a, b, c;
  bool operator==(const Twelve&) const = default;
};

// Every read helper, for values of 1, 2, 4 and 12 bytes: the value where it
// can be read, answered by an object copy's view or by the memory below,
// else the fallback (ReadOr) or false with the value left as it was
// (ReadValue).
template <class T>
void CheckEveryForm(uint32_t at, const T& want, const T& other, const char* where) {
  qv::platform::GameMemory& m = Mem();
  T got = other;
  EXPECT_TRUE(m.ReadValue(at, got)) << where;
  EXPECT_TRUE(got == want) << where;
  got = other;
  EXPECT_TRUE(m.ReadValueInline(at, got)) << where;
  EXPECT_TRUE(got == want) << where;
  EXPECT_TRUE(m.ReadOr(at, other) == want) << where;
  EXPECT_TRUE(m.ReadOrInline(at, other) == want) << where;
  // One past the mapped end: no byte of it can be read.
  constexpr uint32_t kUnmapped = 0x00D00000;
  got = other;
  EXPECT_FALSE(m.ReadValue(kUnmapped, got)) << where;
  EXPECT_TRUE(got == other) << where;
  EXPECT_FALSE(m.ReadValueInline(kUnmapped, got)) << where;
  EXPECT_TRUE(got == other) << where;
  EXPECT_TRUE(m.ReadOr(kUnmapped, other) == other) << where;
  EXPECT_TRUE(m.ReadOrInline(kUnmapped, other) == other) << where;
}

TEST(GameMemoryReads, EverySizeAnsweredByAViewOrBelowElseItsFallback) {
  SimMemory mem;
  constexpr uint32_t kBase = 0x00B70000;
  mem.Map(kBase, 0x100, SimMemory::kReadWrite);
  mem.PokeValue<uint8_t>(kBase + 0x10, 0xA5);
  mem.PokeValue<uint16_t>(kBase + 0x20, 0xBEEF);
  mem.PokeValue<uint32_t>(kBase + 0x30, 0xDEADBEEF);
  mem.PokeValue(kBase + 0x40, Twelve{1, 0x80000002u, 3});
  ScopedMemBinding bind(mem);
  const auto all = [&](const char* where) {
    CheckEveryForm<uint8_t>(kBase + 0x10, 0xA5, 0x11, where);
    CheckEveryForm<uint16_t>(kBase + 0x20, 0xBEEF, 0x1111, where);
    CheckEveryForm<uint32_t>(kBase + 0x30, 0xDEADBEEF, 0x11111111, where);
    CheckEveryForm<Twelve>(kBase + 0x40, Twelve{1, 0x80000002u, 3}, Twelve{9, 9, 9}, where);
  };
  all("below");
  {
    qv::platform::ObjectCopy copy(kBase, 0x80);
    ASSERT_TRUE(copy.held());
    // The game's bytes change behind the copy: its view still answers.
    mem.PokeValue<uint32_t>(kBase + 0x30, 0);
    all("view");
    mem.PokeValue<uint32_t>(kBase + 0x30, 0xDEADBEEF);
  }
}

}  // namespace read_helpers
