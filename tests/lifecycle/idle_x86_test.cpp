// The Idle detour on real 32-bit code at the game's addresses: a simulated
// game loop calls a stock Idle whose entry jumps into FrameDispatch, which runs
// the stages and the game's Idle through a trampoline.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/frame/frame_dispatch.h"
#include "core/lifecycle/game_version.h"
#include "core/hooks/hook_manager.h"
#include "core/frame/idle_entry.h"
#include "core/frame/idle_guard.h"
#include "plugin/plugin_state.h"
#include "plugin/startup_steps.h"
#include "support/log_capture.h"
#include "support/sim_game_image.h"

namespace qv::core {
namespace {

using qv::test::SimGameImage;

// These addresses are written into the generated instructions as they stand, so the image has to
// sit exactly there and pointers have to be 32 bits wide.
constexpr uint32_t kGameLoop = 0x500000;
constexpr uint32_t kStockCallee = 0x600000;
constexpr uint32_t kForeignCallee = 0x610000;
constexpr uint32_t kCounters = 0x700000;  // [0] stock callee, [1] foreign callee

// Displacement for a five-byte E8 call or E9 jump at `from`, which the CPU counts from the
// following instruction. The call at 0x53E923 to 0x600000 needs 0x600000 - 0x53E928 = 0xC16D8. For
// a target below `from` the unsigned subtraction wraps, which gives the right two's-complement
// value.
uint32_t Rel(uint32_t from, uint32_t to) { return to - (from + 5); }
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// Global because the stage callbacks are plain function pointers that ignore their argument and so
// can't reach the fixture. SetUp empties it for each test.
std::vector<std::string> gStages;
void Before(void*) { gStages.push_back("before"); }
void After(void*) { gStages.push_back("after"); }

// Volatile because the increments come from machine code the compiler can't see, so every call
// must read memory again.
uint32_t Counter(int i) { return reinterpret_cast<volatile uint32_t*>(SimGameImage::At(kCounters))[i]; }

class IdleX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    std::memset(SimGameImage::At(kCounters), 0, 8);
    // inc dword [counter] ; ret
    SimGameImage::Write(kStockCallee, {0xFF, 0x05});
    // FF 05 takes an absolute address, so the counter goes in directly, without Rel. Opcode and
    // address fill six bytes, which puts the ret at offset 6.
    Put32(SimGameImage::At(kStockCallee + 2), kCounters);
    SimGameImage::Write(kStockCallee + 6, {0xC3});
    SimGameImage::Write(kForeignCallee, {0xFF, 0x05});
    Put32(SimGameImage::At(kForeignCallee + 2), kCounters + 4);
    SimGameImage::Write(kForeignCallee + 6, {0xC3});
    // Stock Idle: sub esp,8 ; call callee ; add esp,8 ; ret
    SimGameImage::Write(kIdleAddress, {0x83, 0xEC, 0x08, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0xC3});
    // The three-byte sub puts the call at entry + 3. Its five bytes end at entry + 8, so a
    // five-byte jump at the entry cuts the call in two.
    Put32(SimGameImage::At(kIdleCallAddress + 1), Rel(kIdleCallAddress, kStockCallee));
    // Game loop: sub esp,8 ; push 0x1234 ; call Idle ; add esp,12 ; ret (keeps the stack 16-aligned)
    SimGameImage::Write(kGameLoop, {0x83, 0xEC, 0x08, 0x68, 0x34, 0x12, 0, 0, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x0C, 0xC3});
    // The call opcode is at offset 8, after a three-byte sub and a five-byte push, so its
    // displacement starts at 9. The add of 12 drops both the 8 reserved bytes and the pushed
    // argument, as Idle returns with a plain ret.
    Put32(SimGameImage::At(kGameLoop + 9), Rel(kGameLoop + 8, kIdleAddress));

    stages_[0] = {1, "before", "Before", "Before", true, &Before};
    // Placed between the two recorders, so a frame runs before, the game's Idle, then after. This
    // stage is what makes the stock callee's counter move.
    stages_[1] = FrameStages()[3];  // the game's own Idle
    stages_[2] = {3, "after", "After", "After", true, &After};
    // The dispatcher is a singleton that outlives the test, and the new binding points into this
    // fixture. TearDown must put the old one back before the fixture is destroyed.
    saved_ = FrameDispatch::Instance().Bound();
    FrameDispatch::Instance().Bind({stages_, &GuardStage, &stats_});
    gStages.clear();

    // Installed by start-up's own Idle-hook row over the production hook
    // dependency, so HookManager and our engine lay out the entry jump, the
    // trampoline and the Idle-entry records.
    ForgetIdleEntry();
    const OrderRow<StartupRun>* row = IdleHookRow();
    ASSERT_NE(row, nullptr);
    StartupRun run{plugin_, ProductionStartupDeps(), {}};
    ASSERT_TRUE(row->run(run));
    ASSERT_TRUE(GetIdleEntry().hooked.load());
    ASSERT_EQ(log_.Count("[INF]Plugin: per-frame hook installed on Idle (0x0053E920)"), 1u);
  }
  void TearDown() override {
    FrameDispatch::Instance().Bind(saved_);
    // Through HookManager, so the next test hooks a fresh entry. An entry
    // another module has written over is left alone and the hook stays in;
    // with our jump written back it comes out.
    const bool ours = std::memcmp(SimGameImage::At(kIdleAddress), GetIdleEntry().jumpBytes, 5) == 0;
    const bool hooked = !HookManager::Instance().Records().empty();  // a case may have unhooked
    // Success is expected when our jump is intact or when nothing is hooked any more. Only a live
    // hook under foreign bytes has to be refused.
    EXPECT_EQ(HookManager::Instance().Unhook(GetIdleEntry().trampoline), ours || !hooked);
    if (hooked && !ours) {
      SimGameImage::Write(kIdleAddress, GetIdleEntry().jumpBytes, 5);
      EXPECT_TRUE(HookManager::Instance().Unhook(GetIdleEntry().trampoline));
    }
    EXPECT_TRUE(HookManager::Instance().Records().empty());
    ForgetIdleEntry();
  }
  static const OrderRow<StartupRun>* IdleHookRow() {
    for (const OrderRow<StartupRun>& s : StartupSteps())
      if (std::strcmp(s.label, "Idle hook") == 0) return &s;
    return nullptr;
  }
  // The Idle entry is shared by the whole process, so state from one test would otherwise reach
  // the next. Call it only while no hook is installed, since it drops the trampoline pointer that
  // Unhook needs.
  static void ForgetIdleEntry() {
    IdleEntry& idle = GetIdleEntry();
    idle.hooked = false;
    idle.stockSaved = false;
    idle.trampoline = nullptr;
  }
  static void GameFrame() { reinterpret_cast<void (*)()>(static_cast<uintptr_t>(kGameLoop))(); }
  // Writes a whole call at entry + 3, so it also replaces the last two bytes of our entry jump. E9
  // and two displacement bytes survive, and the jump no longer leads to the detour until it is
  // repaired.
  void ForeignRewrite() {
    SimGameImage::Write(kIdleCallAddress, {0xE8});
    Put32(SimGameImage::At(kIdleCallAddress + 1), Rel(kIdleCallAddress, kForeignCallee));
  }

  PluginState plugin_;
  FrameStage stages_[3];
  FrameStats stats_;
  FrameDispatch::Binding saved_;
  test::LogCapture log_;
  IdleGuard guard_;
};

TEST_F(IdleX86, GameLoopRunsStagesAndTheGameIdleThroughTheTrampoline) {
  GameFrame();
  GameFrame();
  EXPECT_EQ(gStages, (std::vector<std::string>{"before", "after", "before", "after"}));
  EXPECT_EQ(Counter(0), 2u);
  EXPECT_EQ(stats_.frameCounter.load(), 2u);
  // The value pushed by the game loop, which shows that the detour receives Idle's stack argument.
  EXPECT_EQ(stats_.lastIdleArgument.load(), 0x1234u);
  EXPECT_NE(stats_.mainThreadId.load(), 0u);
}

// Code bytes: an opcode followed by a 32-bit displacement.
std::vector<uint8_t> Op32(std::initializer_list<uint8_t> op, uint32_t v) {
  std::vector<uint8_t> out(op);
  // Lowest byte first, as x86 stores it: 0x1234 becomes 34 12 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(IdleX86, StartupRowLaysOutTheEntryJumpTrampolineAndRecords) {
  const IdleEntry& idle = GetIdleEntry();
  const std::vector<uint8_t> stock = Op32({0x83, 0xEC, 0x08, 0xE8}, Rel(kIdleCallAddress, kStockCallee));
  const uint32_t detour = Addr(reinterpret_cast<void*>(&FrameDispatch::Detour));
  const std::vector<uint8_t> jump = Op32({0xE9}, Rel(kIdleAddress, detour));
  EXPECT_TRUE(idle.stockSaved.load());
  EXPECT_EQ(std::vector<uint8_t>(idle.stockBytes, idle.stockBytes + 8), stock);
  EXPECT_EQ(std::vector<uint8_t>(idle.jumpBytes, idle.jumpBytes + 5), jump);
  // The jump covers five of the eight prologue bytes. The other three are the tail of the old
  // call's displacement and must stay as they were.
  EXPECT_EQ(SimGameImage::Read(kIdleAddress, 8), Join(jump, std::vector<uint8_t>(stock.begin() + 5, stock.end())));

  // The relocated prologue (the CALL re-aimed from its new place), then the jump back.
  const uint32_t t = Addr(idle.trampoline);
  ASSERT_NE(t, 0u);
  // In the trampoline the call sits at t + 3 and ends at t + 8, hence the new displacement. The
  // jump at t + 8 returns to entry + 8, the add esp,8, so the stack adjustment made by the copied
  // sub is undone.
  EXPECT_EQ(SimGameImage::Read(t, 13), Join(Op32({0x83, 0xEC, 0x08, 0xE8}, kStockCallee - (t + 8)),
                                            Op32({0xE9}, Rel(t + 8, kIdleAddress + 8))));

  const std::vector<HookRecord> records = HookManager::Instance().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Addr(records[0].target), kIdleAddress);
  EXPECT_EQ(records[0].trampoline, idle.trampoline);
}

TEST_F(IdleX86, UnhookThroughHookManagerPutsTheStockEntryBack) {
  HookManager::Instance().Unhook(GetIdleEntry().trampoline);
  EXPECT_TRUE(HookManager::Instance().Records().empty());
  EXPECT_EQ(SimGameImage::Read(kIdleAddress, 8), Op32({0x83, 0xEC, 0x08, 0xE8}, Rel(kIdleCallAddress, kStockCallee)));
  GameFrame();
  EXPECT_EQ(Counter(0), 1u);
  EXPECT_TRUE(gStages.empty());
  EXPECT_EQ(stats_.frameCounter.load(), 0u);
}

TEST_F(IdleX86, ForeignCallRewriteIsMovedIntoTheTrampoline) {
  ForeignRewrite();
  guard_.CheckNow();
  EXPECT_EQ(std::memcmp(SimGameImage::At(kIdleAddress), GetIdleEntry().jumpBytes, 5), 0);
  // The foreign call also changed these three bytes, so the repair has to restore the stock tail
  // as well as the jump.
  EXPECT_EQ(std::memcmp(SimGameImage::At(kIdleAddress + 5), GetIdleEntry().stockBytes + 5, 3), 0);
  int32_t disp = 0;
  // Offset 4 is the displacement of the relocated call, just after its E8 at offset 3.
  std::memcpy(&disp, static_cast<uint8_t*>(GetIdleEntry().trampoline) + 4, 4);
  EXPECT_EQ(static_cast<uint32_t>(disp), kForeignCallee - (Addr(GetIdleEntry().trampoline) + 8));
  GameFrame();
  EXPECT_EQ(Counter(0), 0u);
  EXPECT_EQ(Counter(1), 1u);  // the foreign call stays alive, through our trampoline
  EXPECT_EQ(gStages, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(log_.Count("nekdo prepsal volani na 0x0053E923 az PO nas"), 1u);
}

TEST_F(IdleX86, RepairsLogOneTwoThreeThreeHundredAndGiveUpAfter4000) {
  for (int i = 0; i < 4005; ++i) {
    ForeignRewrite();
    guard_.CheckNow();
  }
  // Of 4005 rewrites the last four are not counted, so the final one is still in place when the
  // loop ends.
  EXPECT_EQ(guard_.RepairCount(), 4001u);
  EXPECT_EQ(log_.Count("(#1)"), 1u);
  EXPECT_EQ(log_.Count("(#2)"), 1u);
  // The closing bracket matters: without it, "(#3" would also match "(#300)".
  EXPECT_EQ(log_.Count("(#3)"), 1u);
  EXPECT_EQ(log_.Count("(#4)"), 0u);
  EXPECT_EQ(log_.Count("(#300)"), 1u);
  EXPECT_EQ(log_.Count("[ERR]IdleGuard: ten zapis se opakuje porad dokola, prestavam ho opravovat"), 1u);
  EXPECT_EQ(SimGameImage::At(kIdleCallAddress)[0], 0xE8);  // no longer repaired
}

TEST_F(IdleX86, UnrecognisedChangeLogsOnce) {
  // EB FE is a short jump to itself, so running a frame here would never return. This test only
  // calls the guard, and TearDown writes our jump back before unhooking.
  SimGameImage::Write(kIdleAddress, {0xEB, 0xFE});
  guard_.CheckNow();
  guard_.CheckNow();
  EXPECT_EQ(log_.Count("ale ne tou kolizi, kterou umim spravit - je tam EB FE"), 1u);
  EXPECT_EQ(SimGameImage::At(kIdleAddress)[0], 0xEB);
}

struct VersionCase {
  uint8_t b0, b1;
  bool ok;
  const char* line;
};
class GameVersionX86 : public ::testing::TestWithParam<VersionCase> {};

TEST_P(GameVersionX86, ReadsTheVersionBytes) {
  ASSERT_TRUE(SimGameImage::Map());
  test::LogCapture log;
  SimGameImage::Write(kGameVersionAddress, {GetParam().b0, GetParam().b1});
  EXPECT_EQ(GameVersionCheck(), GetParam().ok);
  EXPECT_EQ(log.Count(GetParam().line), 1u);
}
INSTANTIATE_TEST_SUITE_P(
    Builds, GameVersionX86,
    ::testing::Values(VersionCase{0xFF, 0x53, true, "[INF]Plugin: GTA:SA 1.0 US detected - OK"},
                      VersionCase{0x0F, 0x84, false, "[ERR]Plugin: GTA:SA 1.0 EU detected - unsupported version"},
                      VersionCase{0xFE, 0x10, false, "[ERR]Plugin: GTA:SA 1.1 detected - unsupported version"},
                      VersionCase{0x12, 0xAB, false, "[ERR]Plugin: Unknown GTA version (0x12 0xAB) - unsupported"}),
    [](const auto& info) {
      char name[16];
      // gtest accepts only letters, digits and underscores in these names, and they must be
      // unique. 0x0F, 0x84 gives bytes0F84, ten bytes with the terminator.
      std::snprintf(name, sizeof name, "bytes%02X%02X", info.param.b0, info.param.b1);
      return std::string(name);
    });

TEST(GameVersionX86Page, UnreadablePageIsAFailedRead) {
  ASSERT_TRUE(SimGameImage::Map());
  test::LogCapture log;
  // mprotect needs a page-aligned address, so the low 12 bits are cleared.
  void* page = SimGameImage::At(kGameVersionAddress & ~0xFFFu);
  ASSERT_EQ(mprotect(page, 0x1000, PROT_NONE), 0);
  // The result is kept and access restored before anything is checked, so that later tests can use
  // the page again.
  const bool ok = GameVersionCheck();
  mprotect(page, 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC);
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.Count("[ERR]Plugin: Failed to read GTA version bytes (access violation)"), 1u);
}

}  // namespace
}  // namespace qv::core
