/*
 * Checks how code bytes are replaced while other threads may be running in them. A write freezes
 * the threads, looks at their instruction pointers, and goes ahead only when none is inside the
 * bytes; otherwise it thaws, pauses and looks again until the attempts run out. The tests go from
 * the filler bytes and the bare decision, through the retry loop and its lock, up to CodePatch and
 * the patch catalogue. Scripted threads and simulated memory stand in for the real process, so
 * each look and each write can be counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "patches/patches_fixture.h"
#include "platform/code_patch.h"
#include "platform/frozen_write.h"
#include "platform/suspend_lock.h"
#include "support/scripted_threads.h"

namespace qv::test {
namespace {

using platform::CodeRange;
using platform::FreezeVerdict;
using Looks = std::vector<std::vector<uint64_t>>;

// Filler is built from six-byte no-ops followed by one shorter form for the rest: 11 bytes are 6 +
// 5 and 14 are 6 + 6 + 2. Zero and negative lengths give nothing.
TEST(PatchNops, ZeroToFourteenBytes) {
  const std::vector<std::vector<uint8_t>> typed = {
      {},
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x90},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x66, 0x90},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x0F, 0x1F, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x0F, 0x1F, 0x40, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x90},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x66, 0x90},
  };
  for (int n = 0; n <= 14; ++n) EXPECT_EQ(fixes::GtaPatches::MakeNops(n), typed[static_cast<size_t>(n)]) << n;
  EXPECT_TRUE(fixes::GtaPatches::MakeNops(-3).empty());
}

// One look at the threads: their instruction pointers, which attempt it is, counted from 0, and
// the verdict expected.
struct DecideCase {
  const char* name;
  std::vector<uint64_t> ips;
  int attempt;
  FreezeVerdict verdict;
};

TEST(FrozenWriteDecision, ByThreadIps) {
  // Two ranges as one unit: 6 bytes at 0x61ECDC and 3 at 0x61ECE2.
  const CodeRange ranges[] = {{0x61ECDC, 6}, {0x61ECE2, 3}};
  // Attempts count from 0, so this is the last look, where a thread inside means giving up instead
  // of retrying.
  const int last = platform::kFrozenWriteAttempts - 1;
  const std::vector<DecideCase> cases = {
      {"no_threads", {}, 0, FreezeVerdict::kWrite},
      {"all_outside", {0x401000, 0x61ECDB, 0x61ECE5, 0x7FFF0000}, 0, FreezeVerdict::kWrite},
      {"on_first_byte", {0x61ECDC}, 0, FreezeVerdict::kRetry},
      {"inside_second_range", {0x401000, 0x61ECE4}, 3, FreezeVerdict::kRetry},
      {"above_4gib_alias", {0x10061ECDCull}, 0, FreezeVerdict::kWrite},
      {"inside_at_the_last_look", {0x61ECE0}, last, FreezeVerdict::kGiveUp},
      {"outside_at_the_last_look", {0x61ECE5}, last, FreezeVerdict::kWrite},
  };
  // A range's end is outside it: 0x61ECE2 + 3 = 0x61ECE5 may be written, while 0x61ECE4 may not.
  // The address above 4 GiB equals the first byte in its low 32 bits, so it would match wrongly if
  // cut to 32 bits.
  for (const DecideCase& c : cases) {
    EXPECT_EQ(platform::DecideFrozenWrite(c.ips, ranges, c.attempt), c.verdict) << c.name;
  }
}

// Passed through the writer's void pointer. It notes how often the write ran and whether the
// threads were frozen at that moment.
struct WriteCtx {
  ScriptedThreadHold* hold;
  int calls = 0;
  bool frozenDuringWrite = false;
};

bool RecordWrite(void* p) {
  auto* c = static_cast<WriteCtx*>(p);
  ++c->calls;
  c->frozenDuringWrite = c->hold->frozen;
  return true;
}

// Each entry of looks is what one confirmed freeze sees, and the last entry repeats once the
// script runs out. Unheld freezes come first and use up no look, yet they count as attempts.
struct RunCase {
  const char* name;
  std::vector<std::vector<uint64_t>> looks;
  int unheld;  // freezes that could not confirm the threads stopped
  bool ran;
  int freezes;
  int pauses;
};

// Pauses fall only between attempts, so there is one fewer than freezes. In
// "unheld_then_inside_then_clear" the first freeze is not confirmed, the second finds a thread
// inside and the third writes: 3 freezes, 2 pauses.
TEST(FrozenWriteRun, WritesOnceTheBytesAreClear) {
  const CodeRange range{0x53E928, 2};
  const std::vector<RunCase> cases = {
      {"clear_at_once", {{0x401000, 0x53E92A}}, 0, true, 1, 0},
      {"inside_then_clear", {{0x53E929}, {0x53E929}, {0x53E92A}}, 0, true, 3, 2},
      {"inside_at_every_look", {{0x53E928}}, 0, false, platform::kFrozenWriteAttempts,
       platform::kFrozenWriteAttempts - 1},
      {"unheld_then_clear", {{0x401000}}, 2, true, 3, 2},
      {"unheld_then_inside_then_clear", {{0x53E928}, {0x401000}}, 1, true, 3, 2},
      {"never_held", {{0x401000}}, platform::kFrozenWriteAttempts, false, platform::kFrozenWriteAttempts,
       platform::kFrozenWriteAttempts - 1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedThreadHold hold(c.looks);
    hold.unheld = c.unheld;
    WriteCtx ctx{&hold};
    bool wrote = false;
    EXPECT_EQ(platform::RunFrozen(std::span<const CodeRange>(&range, 1), &RecordWrite, &ctx, &wrote, hold), c.ran);
    EXPECT_EQ(ctx.calls, c.ran ? 1 : 0);
    EXPECT_EQ(wrote, c.ran);
    if (c.ran) {
      EXPECT_TRUE(ctx.frozenDuringWrite);
    }
    EXPECT_EQ(hold.freezes, c.freezes);
    // Every freeze needs its thaw, also when it was not confirmed or the run gives up; otherwise
    // threads would stay suspended.
    EXPECT_EQ(hold.thaws, c.freezes);
    EXPECT_EQ(hold.pauses, c.pauses);
    EXPECT_FALSE(hold.frozen);
  }
}

// Whether another thread could take the suspend lock right now.
bool LockFreeForOthers() {
  // Asks from a new thread, because try_lock by a thread that already owns a std::mutex is
  // undefined. A lock it does get is released at once, so asking changes nothing.
  bool got = false;
  std::thread([&] {
    got = platform::ThreadSuspendMutex().try_lock();
    if (got) platform::ThreadSuspendMutex().unlock();
  }).join();
  return got;
}

// Checks the lock at each freeze and each pause. The result is combined with &&, so a single
// moment with the lock free keeps it false to the end.
class LockWatchingHold : public ScriptedThreadHold {
 public:
  using ScriptedThreadHold::ScriptedThreadHold;
  std::optional<std::span<const uint64_t>> Freeze() override {
    heldAtEveryFreeze = heldAtEveryFreeze && !LockFreeForOthers();
    return ScriptedThreadHold::Freeze();
  }
  void Pause() override {
    heldAtEveryFreeze = heldAtEveryFreeze && !LockFreeForOthers();
    ScriptedThreadHold::Pause();
  }
  bool heldAtEveryFreeze = true;
};

// Another suspender holding the lock makes a writer wait before it freezes
// anything; the writer holds it from its first freeze to its last thaw.
TEST(FrozenWriteRun, OneSuspenderAtATime) {
  const CodeRange range{0x53E928, 2};
  // The first look finds a thread inside and the second is clear, so the run includes a pause, and
  // the lock must be held across it too.
  LockWatchingHold hold(Looks{{0x53E929}, {0x401000}});
  WriteCtx ctx{&hold};
  std::atomic<bool> done{false};
  // Taken before the writer starts, so the writer is sure to meet a held lock.
  platform::ThreadSuspendMutex().lock();
  std::thread writer([&] {
    bool wrote = false;
    EXPECT_TRUE(platform::RunFrozen(std::span<const CodeRange>(&range, 1), &RecordWrite, &ctx, &wrote, hold));
    done = true;
  });
  // Gives the writer time to go wrong. If it starts late the checks still pass, so a slow machine
  // cannot fail the test here.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(hold.freezes, 0) << "nothing frozen while another suspender holds the lock";
  platform::ThreadSuspendMutex().unlock();
  writer.join();
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(hold.freezes, 2);
  EXPECT_TRUE(hold.heldAtEveryFreeze);
  EXPECT_TRUE(LockFreeForOthers()) << "let go afterwards";
}

// A thread parked inside the bytes: the unit is refused whole, nothing written.
TEST(FrozenWriteRun, CodePatchGivesUpWithNothingWritten) {
  SimMemory sim;
  sim.Map(0x61E000, 0x1000, SimMemory::kReadCode);
  sim.Poke(0x61ECDC, {0x83, 0xBC, 0x32, 0xA4, 0x05, 0x00, 0x00, 0x01, 0x75});
  // The thread stands in the second piece only (0x61ECE2 to 0x61ECE4), yet the first piece must
  // stay unwritten too, since half a patch would leave broken instructions.
  ScriptedThreadHold hold(Looks{{0x61ECE3}});
  platform::CodePatch patch;
  patch.Add(0x61ECDC, {0x83, 0xBC, 0x32, 0xA4, 0x05, 0x00}, platform::MakeNops(6))
      .Add(0x61ECE2, {0x00, 0x01, 0x75}, {0x84, 0xC0, 0x74});
  const platform::PatchResult r = patch.Apply(sim, hold);
  EXPECT_EQ(r.error, platform::PatchError::kThreadsBusy);
  EXPECT_EQ(sim.CodeWriteCount(), 0u);
  EXPECT_FALSE(patch.IsApplied());
  EXPECT_EQ(hold.freezes, platform::kFrozenWriteAttempts);
}

class PatchFreezeTest : public PatchesFixture {};

TEST_F(PatchFreezeTest, ACatalogueEntryUnderBusyThreadsStaysOff) {
  // 0x53E99F is the second byte of the two written at 0x53E99E below, and the single look repeats,
  // so no attempt ever finds the bytes clear.
  ScriptedThreadHold hold(Looks{{0x53E99F}});
  ScopedThreadsBinding threads(hold);
  patches.Init(0);
  // Drops what Init logged, so the line checked below comes from SetEnabled.
  log.lines.clear();
  EXPECT_FALSE(patches.SetEnabled("no_framedelay", true));
  EXPECT_EQ(Entry("no_framedelay").status.load(), fixes::PatchStatus::kWriteFailed);
  EXPECT_EQ(sim.CodeWriteCount(), 0u);
  EXPECT_TRUE(log.Has(core::kLogErr, "GtaPatches: 'no_framedelay' write failed - rolled back"));

  // The shared code write refuses too while a thread stays in its bytes.
  const uint8_t jmp[] = {0xEB, 0x3E};
  uint8_t backup[2] = {};
  EXPECT_FALSE(fixes::GtaPatches::WriteProtected(0x53E99E, jmp, backup, sizeof jmp));
  EXPECT_EQ(sim.CodeWriteCount(), 0u);
}

TEST_F(PatchFreezeTest, SharedRoutinesOverTheSimulatedGame) {
  const uint8_t stock[] = {0xE8, 0x13};
  const uint8_t jmp[] = {0xEB, 0x3E};
  EXPECT_TRUE(fixes::GtaPatches::VerifyBytes(0x53E928, stock, 2));
  // Comparing zero bytes succeeds, whereas probing zero bytes further down fails.
  EXPECT_TRUE(fixes::GtaPatches::VerifyBytes(0x53E928, stock, 0));
  uint8_t backup[2] = {};
  // The backup receives the bytes that were there before the write, which is what a later restore
  // needs.
  ASSERT_TRUE(fixes::GtaPatches::WriteProtected(0x53E928, jmp, backup, 2));
  EXPECT_EQ(std::vector<uint8_t>(backup, backup + 2), std::vector<uint8_t>(stock, stock + 2));
  EXPECT_FALSE(fixes::GtaPatches::VerifyBytes(0x53E928, stock, 2));
  EXPECT_TRUE(fixes::GtaPatches::VerifyBytes(0x53E928, jmp, 2));

  // With the second byte unreadable, both routines must answer false instead of faulting, even
  // though the first byte still matches.
  sim.InjectFault(0x53E929);
  EXPECT_FALSE(fixes::GtaPatches::VerifyBytes(0x53E928, jmp, 2));
  EXPECT_FALSE(fixes::GtaPatches::ProbeReadable(0x53E928, 2));
  EXPECT_TRUE(fixes::GtaPatches::ProbeReadable(0x53E99F, 1));
  // Refused in turn: the null address, a zero length, an address in the lowest 64 KiB, and a range
  // that wraps, as 0xFFFFFFF0 + 0x20 goes past 32 bits.
  for (auto [addr, len] : {std::pair<uint32_t, size_t>{0, 4}, {0x53E99F, 0}, {0xFFFF, 1}, {0xFFFFFFF0u, 0x20}}) {
    EXPECT_FALSE(fixes::GtaPatches::ProbeReadable(addr, len)) << std::hex << addr << " " << len;
  }
}

}  // namespace
}  // namespace qv::test
