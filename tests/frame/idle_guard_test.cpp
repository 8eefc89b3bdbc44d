/*
 * Lays out a hooked function entry and its trampoline in simulated memory, damages the bytes as
 * another module would, and checks how two repairers react. IdleGuard deals with a rewritten CALL
 * that overlaps our jump, while CheckIdleDetour deals with a jump that was replaced as a whole.
 * Both depend on the process-wide IdleEntry record, so the fixture must fill it before each test
 * and reset it afterwards. Pokes by the tests are not included in CodeWriteCount, which makes zero
 * mean that the code under test wrote nothing.
 */
#include "core/frame/idle_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frame/idle_detour_check.h"
#include "core/frame/idle_entry.h"
#include "plugin/plugin_state.h"
#include "plugin/shutdown_steps.h"
#include "support/log_capture.h"
#include "support/recording_sink.h"
#include "support/sim_memory.h"

namespace qv::core {
namespace {

constexpr uint32_t kTramp = 0x01000000;
constexpr uint32_t kDetour = 0x02000000;
constexpr uint32_t kForeign = 0x06000010;
// A five-byte CALL (E8) starts at offset 3. A five-byte jump at the entry covers offsets 0 to 4
// and so shares two bytes with that CALL, which is the collision these tests are about.
constexpr uint8_t kStock[8] = {0x83, 0xEC, 0x08, 0xE8, 0x78, 0x56, 0x34, 0x12};

// Encodes a near jump, whose distance counts from the end of the five-byte instruction. From
// 0x53E920 to 0x02000000 it is 0x02000000 - 0x53E925 = 0x01AC16DB, stored low byte first as E9 DB
// 16 AC 01.
std::vector<uint8_t> Jump(uint32_t from, uint32_t to) {
  const int32_t d = static_cast<int32_t>(to - (from + 5));
  std::vector<uint8_t> b{0xE9, 0, 0, 0, 0};
  std::memcpy(&b[1], &d, 4);
  return b;
}

class IdleGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.Map(0x53E000, 0x1000, test::SimMemory::kReadCode);
    mem_.Map(kTramp, 0x1000, test::SimMemory::kReadCode);
    const auto jump = Jump(kIdleAddress, kDetour);
    mem_.Poke(kIdleAddress, jump.data(), 5);
    // The jump replaces five of the eight stock bytes; the last three stay stock, as behind a
    // freshly placed hook.
    mem_.Poke(kIdleAddress + 5, kStock + 5, 3);
    // The trampoline holds the eight displaced bytes with their CALL at offset 3, then a jump at
    // offset 8. The distances can stay zero because the tests only compare bytes.
    mem_.Poke(kTramp, {0x83, 0xEC, 0x08, 0xE8, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0});
    IdleEntry& idle = GetIdleEntry();
    std::memcpy(idle.stockBytes, kStock, 8);
    std::memcpy(idle.jumpBytes, jump.data(), 5);
    idle.stockSaved = true;
    idle.hooked = true;
    idle.trampoline = reinterpret_cast<void*>(static_cast<uintptr_t>(kTramp));
    GetIdleDetourCheckState() = {};
    // The detour lies inside this range, while kForeign and 0x07000000 lie outside it and count as
    // someone else's code.
    SetOwnModuleRange(kDetour - 0x1000, kDetour + 0x10000);
  }
  void TearDown() override {
    GetIdleEntry().hooked = false;
    // SetUp does not reset this flag, so a value left here would carry over into the next test.
    GetIdleEntry().retired = false;
    GetIdleEntry().trampoline = nullptr;
    SetOwnModuleRange(0, 0);
  }
  // Another module redirects the stock CALL at 0x53E923 to `target`.
  void ForeignCallRewrite(uint32_t target) {
    // The write covers entry offsets 3 to 7, so it spoils the last two bytes of our jump and the
    // stock tail. For kForeign the entry becomes E9 DB 16 E8 E8 16 AC 05.
    const int32_t d = static_cast<int32_t>(target - (kIdleCallAddress + 5));
    uint8_t b[5] = {0xE8};
    std::memcpy(b + 1, &d, 4);
    mem_.Poke(kIdleCallAddress, b, 5);
  }
  test::SimMemory mem_;
  test::ScopedMemBinding bind_{mem_};
  test::LogCapture log_;
  IdleGuard guard_;
};

TEST_F(IdleGuardTest, IntactEntryIsLeftAlone) {
  guard_.CheckNow();
  EXPECT_EQ(mem_.CodeWriteCount(), 0u);
  EXPECT_EQ(guard_.RepairCount(), 0u);
}

TEST_F(IdleGuardTest, CollisionMovesTheForeignCallIntoTheTrampolineAndRestoresTheJump) {
  ForeignCallRewrite(kForeign);
  guard_.CheckNow();
  const auto entry = mem_.Peek(kIdleAddress, 8);
  EXPECT_EQ(std::vector<uint8_t>(entry.begin(), entry.begin() + 5), Jump(kIdleAddress, kDetour));
  EXPECT_EQ(std::vector<uint8_t>(entry.begin() + 5, entry.end()), std::vector<uint8_t>(kStock + 5, kStock + 8));
  // The trampoline's CALL has its operand at offset 4 and ends at offset 8, so the distance is
  // 0x06000010 - 0x01000008 = 0x05000008. The other module's redirect stays in effect this way.
  EXPECT_EQ(mem_.PeekValue<int32_t>(kTramp + 4), static_cast<int32_t>(kForeign - (kTramp + 8)));
  EXPECT_EQ(log_.Count("Cil toho volani je 0x06000010 (?), presunul jsem ho do trampoliny (ok) a skok vratil. (#1)"), 1u);
}

TEST_F(IdleGuardTest, RepeatedRewriteLogsOneTwoThreeThenEvery300thAndGivesUpAfter4000) {
  for (int i = 0; i < 4100; ++i) {
    ForeignCallRewrite(kForeign);
    guard_.CheckNow();
  }
  // Rewrite 4001 is still counted but is the one that makes the guard give up; the remaining 99
  // checks add nothing.
  EXPECT_EQ(guard_.RepairCount(), 4001u);
  EXPECT_TRUE(guard_.GaveUp());
  std::vector<std::string> counts;
  for (const auto& m : log_.Messages()) {
    const size_t p = m.find("(#");
    // Keeps only the warnings, so the final error line does not enter the list.
    if (m.rfind("[WRN]IdleGuard:", 0) == 0 && p != std::string::npos) counts.push_back(m.substr(p));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"(#1)", "(#2)", "(#3)", "(#300)", "(#600)", "(#900)", "(#1200)",
                                              "(#1500)", "(#1800)", "(#2100)", "(#2400)", "(#2700)", "(#3000)",
                                              "(#3300)", "(#3600)", "(#3900)"}));
  EXPECT_EQ(log_.Count("[ERR]IdleGuard: ten zapis se opakuje porad dokola, prestavam ho opravovat"), 1u);
  // Given up: the last rewrite stays.
  EXPECT_EQ(mem_.Peek(kIdleCallAddress, 1)[0], 0xE8);
}

TEST_F(IdleGuardTest, TrampolineOfAnotherShapeStillRestoresTheJump) {
  // These bytes have no CALL at offset 3, so there is nothing to point at the foreign target. The
  // log text says that the redirect was lost, yet the jump must come back all the same.
  mem_.Poke(kTramp, {0x55, 0x8B, 0xEC, 0x90});
  ForeignCallRewrite(kForeign);
  guard_.CheckNow();
  EXPECT_EQ(mem_.Peek(kIdleAddress, 5), Jump(kIdleAddress, kDetour));
  EXPECT_EQ(log_.Count("(NEPOVEDLO SE, to presmerovani se ztratilo) a skok vratil. (#1)"), 1u);
}

TEST_F(IdleGuardTest, UnrecognisedChangeLogsOnceAndIsLeftAlone) {
  // This replaces the whole jump and leaves no E8 at offset 3, so it does not match the collision
  // pattern.
  const auto other = Jump(kIdleAddress, 0x07000000);
  mem_.Poke(kIdleAddress, other.data(), 5);
  guard_.CheckNow();
  guard_.CheckNow();
  EXPECT_EQ(mem_.Peek(kIdleAddress, 5), other);
  EXPECT_EQ(log_.Count("[ERR]IdleGuard: zacatek Idle @0x0053E920 se zmenil, ale ne tou kolizi"), 1u);
  EXPECT_EQ(log_.Count("je tam E9 DB 16 AC 06, cekal jsem E9 DB 16 AC 01. Nechavam to byt."), 1u);
}

TEST_F(IdleGuardTest, WatchdogSeesIntactDetourOnce) {
  qv::test::RecordingSink report;
  CheckIdleDetour(report);
  // The second call must add no line. That memory lives in the check state, which is why SetUp
  // resets it.
  CheckIdleDetour(report);
  EXPECT_EQ(report.Count("is INTACT (entry jumps into qv-plugin.asi)"), 1);
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_EQ(mem_.CodeWriteCount(), 0u);
}

TEST_F(IdleGuardTest, WatchdogPutsALostJumpBackWithoutTouchingTrampolineOrTail) {
  // A foreign hook replaced our jump and the tail behind it.
  const auto foreign = Jump(kIdleAddress, 0x07000000);
  mem_.Poke(kIdleAddress, foreign.data(), 5);
  mem_.Poke(kIdleAddress + 5, {0x90, 0x90, 0x90});
  const auto trampBefore = mem_.Peek(kTramp, 13);
  CheckIdleDetour(ProcessLog());
  EXPECT_EQ(mem_.Peek(kIdleAddress, 5), Jump(kIdleAddress, kDetour));
  // Only the five jump bytes are put back. The foreign tail stays, and the trampoline keeps its
  // contents and address.
  EXPECT_EQ(mem_.Peek(kIdleAddress + 5, 3), (std::vector<uint8_t>{0x90, 0x90, 0x90}));
  EXPECT_EQ(mem_.Peek(kTramp, 13), trampBefore);
  EXPECT_EQ(GetIdleEntry().trampoline, reinterpret_cast<void*>(static_cast<uintptr_t>(kTramp)));
  EXPECT_EQ(log_.Count("is GONE - the entry now jumps into ? (bytes E9 DB 16 AC 06). Re-installing (attempt 1/3)"), 1u);
  EXPECT_EQ(log_.Count("[INF]Watchdog: Idle hook re-installed - the per-frame stages should resume"), 1u);
}

TEST_F(IdleGuardTest, WatchdogWithNoRecordedJumpWritesNothingAndSaysItFailed) {
  // The hook was never laid out here (no jump bytes recorded): there is
  // nothing of ours to put back, so the foreign entry stays as it is.
  std::memset(GetIdleEntry().jumpBytes, 0, sizeof GetIdleEntry().jumpBytes);
  GetIdleEntry().hooked = false;
  const auto foreign = Jump(kIdleAddress, 0x07000000);
  mem_.Poke(kIdleAddress, foreign.data(), 5);
  CheckIdleDetour(ProcessLog());
  // Without this refusal, five zero bytes would be written over the entry.
  EXPECT_EQ(mem_.CodeWriteCount(), 0u);
  EXPECT_EQ(mem_.Peek(kIdleAddress, 5), foreign);
  EXPECT_FALSE(GetIdleEntry().hooked.load());
  EXPECT_EQ(log_.Count("re-installing the Idle hook FAILED"), 1u);
  EXPECT_EQ(log_.Count("Idle hook re-installed"), 0u);
}

TEST_F(IdleGuardTest, WatchdogTriesAtMostThreeReinstalls) {
  const auto foreign = Jump(kIdleAddress, 0x07000000);
  // The jump is lost five times but put back only three times, so the pokes of rounds four and
  // five stay in place.
  for (int i = 0; i < 5; ++i) {
    mem_.Poke(kIdleAddress, foreign.data(), 5);
    CheckIdleDetour(ProcessLog());
  }
  EXPECT_EQ(GetIdleDetourCheckState().reinstallAttempts, 3);
  EXPECT_EQ(log_.Count("Re-installing (attempt"), 3u);
  EXPECT_EQ(mem_.Peek(kIdleAddress, 5), foreign);
}

TEST_F(IdleGuardTest, AfterShutdownRemovedTheHookTheStockEntryIsNotTakenForALostHook) {
  mem_.Poke(kIdleAddress, kStock, 8);  // what removing the hook puts back
  // Static so that the lambda can set it without a capture. It keeps its value if the test is
  // repeated in one process, hence the separate reset below.
  static bool removed = false;
  removed = false;
  const ShutdownDeps deps{[] { removed = true; }, [] {}, [] {}};
  PluginState plugin;
  bool ran = false;
  ShutdownRun run{plugin, deps};
  for (const OrderRow<ShutdownRun>& step : ShutdownSteps()) {
    // Runs this one step alone. If its label changes, ran stays false and the ASSERT stops the
    // test before the later checks could mislead.
    if (std::string(step.label) == "hooks removed") {
      step.run(run);
      ran = true;
    }
  }
  ASSERT_TRUE(ran && removed);
  guard_.CheckNow();
  CheckIdleDetour(ProcessLog());
  EXPECT_EQ(mem_.Peek(kIdleAddress, 8), std::vector<uint8_t>(kStock, kStock + 8));
  EXPECT_EQ(mem_.CodeWriteCount(), 0u);
  EXPECT_EQ(log_.Count("is GONE"), 0u);
  EXPECT_EQ(log_.Count("IdleGuard:"), 0u);
}

}  // namespace
}  // namespace qv::core
