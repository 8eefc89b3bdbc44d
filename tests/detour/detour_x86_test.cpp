// Real detours on real 32-bit code placed in the simulated game image: each
// function is called before, during and after its hook, through the detour and
// through the trampoline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/minhook/minhook.h"
#include "platform/suspend_lock.h"
#include "support/sim_game_image.h"

namespace {

// The kit's operation names, as the engine offers them.
using namespace qv::platform;

using qv::test::SimGameImage;

#define FASTCALL __attribute__((fastcall))
#define STDCALL __attribute__((stdcall))

// cdecl int f(int a) = a + 7, with the classic frame prologue.
constexpr uint32_t kFrame = 0x401000;
// cdecl int f() = helper(); the game's Idle shape: sub esp,8 / call rel32.
constexpr uint32_t kIdle = 0x53E920;
constexpr uint32_t kHelper42 = 0x402000;  // mov eax,42 / ret
constexpr uint32_t kHelper7 = 0x402010;   // mov eax,7 / ret
// fastcall int f(int x) = x ? 2x : 100, with a short jz among the stolen bytes.
constexpr uint32_t kJccShort = 0x403000;
// the same with a near jz.
constexpr uint32_t kJccNear = 0x403100;
// fastcall int f(int x) = 2x, entered through a short jmp over padding.
constexpr uint32_t kShortJmp = 0x403200;
// fastcall int f(int x) = x + 3: push imm8 / pop eax / add eax,ecx.
constexpr uint32_t kPushImm = 0x403300;
// stdcall void f(int, int): nothing but ret 8.
constexpr uint32_t kRet8 = 0x403400;
// cdecl jump stub (E9) and import thunk (FF 25) in front of kFrame.
constexpr uint32_t kStub = 0x404000;
constexpr uint32_t kThunk = 0x404100;
constexpr uint32_t kThunkSlot = 0x404200;

using Cdecl1 = int (*)(int);
using Cdecl0 = int (*)();
using Fast1 = int(FASTCALL*)(int);
using Std2 = void(STDCALL*)(int, int);

template <class F>
F Fn(uint32_t address) {
  return reinterpret_cast<F>(static_cast<uintptr_t>(address));
}

void* Ptr(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

void WriteRel32(uint32_t at, uint32_t target) {  // E8/E9 at `at`
  const int32_t rel = static_cast<int32_t>(target - (at + 5));
  std::memcpy(SimGameImage::At(at + 1), &rel, 4);
}

uint32_t JumpTarget(uint32_t at) {  // where the E9 at `at` goes
  int32_t rel;
  std::memcpy(&rel, SimGameImage::At(at + 1), 4);
  return at + 5 + static_cast<uint32_t>(rel);
}

std::vector<uint8_t> Snapshot(uint32_t at, size_t n) { return {SimGameImage::At(at), SimGameImage::At(at) + n}; }

void* g_origFrame;
int DetourFrame(int a) { return reinterpret_cast<Cdecl1>(g_origFrame)(a) * 10; }
void* g_origIdle;
int DetourIdle() { return reinterpret_cast<Cdecl0>(g_origIdle)() + 1; }
void* g_origJcc;
int FASTCALL DetourJcc(int x) { return reinterpret_cast<Fast1>(g_origJcc)(x) + 1000; }
void* g_origJccNear;
int FASTCALL DetourJccNear(int x) { return reinterpret_cast<Fast1>(g_origJccNear)(x) + 2000; }
void* g_origShortJmp;
int FASTCALL DetourShortJmp(int x) { return -reinterpret_cast<Fast1>(g_origShortJmp)(x); }
void* g_origPushImm;
int FASTCALL DetourPushImm(int x) { return reinterpret_cast<Fast1>(g_origPushImm)(x) * 3; }
void* g_origRet8;
int g_ret8Sum;
void STDCALL DetourRet8(int a, int b) {
  g_ret8Sum += a + b;
  reinterpret_cast<Std2>(g_origRet8)(a, b);
}

class Detour : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    ASSERT_EQ(MH_Initialize(), MH_OK);
    // push ebp; mov ebp,esp; mov eax,[ebp+8]; add eax,7; pop ebp; ret
    SimGameImage::Write(kFrame, {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x83, 0xC0, 0x07, 0x5D, 0xC3});
    // sub esp,8; call helper; add esp,8; ret
    SimGameImage::Write(kIdle, {0x83, 0xEC, 0x08, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0xC3});
    WriteRel32(kIdle + 3, kHelper42);
    SimGameImage::Write(kHelper42, {0xB8, 42, 0, 0, 0, 0xC3});
    SimGameImage::Write(kHelper7, {0xB8, 7, 0, 0, 0, 0xC3});
    // test ecx,ecx; jz +4; lea eax,[ecx+ecx]; ret; mov eax,100; ret
    SimGameImage::Write(kJccShort, {0x85, 0xC9, 0x74, 0x04, 0x8D, 0x04, 0x09, 0xC3, 0xB8, 100, 0, 0, 0, 0xC3});
    // test ecx,ecx; jz near +4; lea eax,[ecx+ecx]; ret; mov eax,100; ret
    SimGameImage::Write(kJccNear, {0x85, 0xC9, 0x0F, 0x84, 0x04, 0, 0, 0, 0x8D, 0x04, 0x09, 0xC3, 0xB8, 100, 0, 0,
                                   0, 0xC3});
    // jmp +3 over int3 padding; lea eax,[ecx+ecx]; ret
    SimGameImage::Write(kShortJmp, {0xEB, 0x03, 0xCC, 0xCC, 0xCC, 0x8D, 0x04, 0x09, 0xC3});
    // push 3; pop eax; add eax,ecx; ret
    SimGameImage::Write(kPushImm, {0x6A, 0x03, 0x58, 0x01, 0xC8, 0xC3});
    // ret 8, then padding
    SimGameImage::Write(kRet8, {0xC2, 0x08, 0x00, 0xCC, 0xCC});
    SimGameImage::Write(kStub, {0xE9, 0, 0, 0, 0});
    WriteRel32(kStub, kFrame);
    SimGameImage::Write(kThunk, {0xFF, 0x25, 0, 0, 0, 0});
    const uint32_t slot = kThunkSlot, frame = kStub;  // thunk -> stub -> frame
    std::memcpy(SimGameImage::At(kThunk + 2), &slot, 4);
    std::memcpy(SimGameImage::At(kThunkSlot), &frame, 4);
  }
  void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }

  static void Install(uint32_t target, void* detour, void** orig) {
    ASSERT_EQ(MH_CreateHook(Ptr(target), detour, orig), MH_OK);
    ASSERT_EQ(MH_EnableHook(Ptr(target)), MH_OK);
  }
};

TEST_F(Detour, EachPrologueKindResultsBeforeDuringAndAfter) {
  struct Case {
    const char* name;
    uint32_t target;
    void* detour;
    void** orig;
    int (*call)(uint32_t at, int x);
    int x;
    int stock;
    int hooked;
  };
  auto cdecl1 = [](uint32_t at, int x) { return Fn<Cdecl1>(at)(x); };
  auto cdecl0 = [](uint32_t at, int) { return Fn<Cdecl0>(at)(); };
  auto fast1 = [](uint32_t at, int x) { return Fn<Fast1>(at)(x); };
  const Case cases[] = {
      {"55 8B EC", kFrame, reinterpret_cast<void*>(&DetourFrame), &g_origFrame, cdecl1, 5, 12, 120},
      {"83 EC 08 E8", kIdle, reinterpret_cast<void*>(&DetourIdle), &g_origIdle, cdecl0, 0, 42, 43},
      {"jz short, taken", kJccShort, reinterpret_cast<void*>(&DetourJcc), &g_origJcc, fast1, 0, 100, 1100},
      {"jz near, not taken", kJccNear, reinterpret_cast<void*>(&DetourJccNear), &g_origJccNear, fast1, 4, 8, 2008},
      {"EB over padding", kShortJmp, reinterpret_cast<void*>(&DetourShortJmp), &g_origShortJmp, fast1, 6, 12, -12},
      {"6A xx", kPushImm, reinterpret_cast<void*>(&DetourPushImm), &g_origPushImm, fast1, 4, 7, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stock = Snapshot(c.target, 16);
    EXPECT_EQ(c.call(c.target, c.x), c.stock);
    *c.orig = nullptr;
    ASSERT_EQ(MH_CreateHook(Ptr(c.target), c.detour, c.orig), MH_OK);
    ASSERT_NE(*c.orig, nullptr) << "the trampoline is known before the hook is enabled";
    EXPECT_EQ(Snapshot(c.target, 16), stock) << "creating writes nothing at the target";
    ASSERT_EQ(MH_EnableHook(Ptr(c.target)), MH_OK);
    EXPECT_EQ(*SimGameImage::At(c.target), 0xE9);
    EXPECT_EQ(JumpTarget(c.target), reinterpret_cast<uintptr_t>(c.detour)) << "the entry jumps straight to the detour";
    EXPECT_EQ(c.call(c.target, c.x), c.hooked);
    EXPECT_EQ(c.call(reinterpret_cast<uintptr_t>(*c.orig), c.x), c.stock) << "the trampoline runs the stock code";
    ASSERT_EQ(MH_DisableHook(Ptr(c.target)), MH_OK);
    EXPECT_EQ(Snapshot(c.target, 16), stock);
    EXPECT_EQ(c.call(c.target, c.x), c.stock);
    ASSERT_EQ(MH_EnableHook(Ptr(c.target)), MH_OK);
    EXPECT_EQ(c.call(c.target, c.x), c.hooked) << "enabled again";
    ASSERT_EQ(MH_RemoveHook(Ptr(c.target)), MH_OK);
    EXPECT_EQ(Snapshot(c.target, 16), stock);
    EXPECT_EQ(c.call(c.target, c.x), c.stock);
  }
}

TEST_F(Detour, RetImmediateEntryKeepsTheStackBalanced) {
  Install(kRet8, reinterpret_cast<void*>(&DetourRet8), &g_origRet8);
  g_ret8Sum = 0;
  for (int i = 0; i < 100; ++i) Fn<Std2>(kRet8)(i, 1);  // an unbalanced trampoline would walk esp away
  EXPECT_EQ(g_ret8Sum, 4950 + 100);
}

TEST_F(Detour, IdleShapeSurvivesAtTheTrampolineStartAndItsCallCanBeRedirected) {
  Install(kIdle, reinterpret_cast<void*>(&DetourIdle), &g_origIdle);
  const auto* t = static_cast<const uint8_t*>(g_origIdle);
  const uint32_t tramp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t));
  ASSERT_EQ(std::vector<uint8_t>(t, t + 4), (std::vector<uint8_t>{0x83, 0xEC, 0x08, 0xE8}));
  int32_t rel;
  std::memcpy(&rel, t + 4, 4);
  EXPECT_EQ(tramp + 8 + static_cast<uint32_t>(rel), kHelper42) << "the stolen call keeps its target";
  // What a guard does when another module moved that call: write a new displacement at +4.
  const int32_t moved = static_cast<int32_t>(kHelper7 - (tramp + 8));
  std::memcpy(const_cast<uint8_t*>(t) + 4, &moved, 4);
  EXPECT_EQ(Fn<Cdecl0>(kIdle)(), 8);
}

TEST_F(Detour, TwoTargetsHookedAndUnhookedInEitherOrder) {
  for (bool frameFirst : {true, false}) {
    SCOPED_TRACE(frameFirst ? "frame removed first" : "idle removed first");
    Install(kFrame, reinterpret_cast<void*>(&DetourFrame), &g_origFrame);
    Install(kIdle, reinterpret_cast<void*>(&DetourIdle), &g_origIdle);
    EXPECT_EQ(Fn<Cdecl1>(kFrame)(1), 80);
    EXPECT_EQ(Fn<Cdecl0>(kIdle)(), 43);
    const uint32_t first = frameFirst ? kFrame : kIdle;
    const uint32_t second = frameFirst ? kIdle : kFrame;
    ASSERT_EQ(MH_RemoveHook(Ptr(first)), MH_OK);
    EXPECT_EQ(Fn<Cdecl1>(kFrame)(1), frameFirst ? 8 : 80);
    EXPECT_EQ(Fn<Cdecl0>(kIdle)(), frameFirst ? 43 : 42);
    ASSERT_EQ(MH_RemoveHook(Ptr(second)), MH_OK);
    EXPECT_EQ(Fn<Cdecl1>(kFrame)(1), 8);
    EXPECT_EQ(Fn<Cdecl0>(kIdle)(), 42);
  }
}

TEST_F(Detour, SecondHookOnTheSameTargetFailsAndLeavesTheFirst) {
  Install(kFrame, reinterpret_cast<void*>(&DetourFrame), &g_origFrame);
  void* first = g_origFrame;
  void* other = nullptr;
  EXPECT_EQ(MH_CreateHook(Ptr(kFrame), reinterpret_cast<void*>(&DetourIdle), &other), MH_ERROR_ALREADY_CREATED);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(MH_EnableHook(Ptr(kFrame)), MH_ERROR_ENABLED);
  EXPECT_EQ(g_origFrame, first);
  EXPECT_EQ(JumpTarget(kFrame), reinterpret_cast<uintptr_t>(&DetourFrame));
  EXPECT_EQ(Fn<Cdecl1>(kFrame)(2), 90);
  // A hook inside another hook's stolen bytes would tear its jump.
  EXPECT_EQ(MH_CreateHook(Ptr(kFrame + 1), reinterpret_cast<void*>(&DetourIdle), &other),
            MH_ERROR_UNSUPPORTED_FUNCTION);
}

TEST_F(Detour, UnrelocatablePrologueFailsWithNoByteChanged) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    MH_STATUS status;
  } cases[] = {
      {"jump back into the stolen bytes", {0xEB, 0x01, 0xCC, 0xCC, 0xCC, 0xC3}, MH_ERROR_BRANCH_INTO_STOLEN},
      {"loop", {0xE2, 0x04, 0x90, 0x90, 0x90, 0xC3}, MH_ERROR_UNSUPPORTED_FUNCTION},
      {"unknown opcode", {0x55, 0x0F, 0x0F, 0xC1, 0x9E, 0xC3}, MH_ERROR_UNKNOWN_INSTRUCTION},
      {"ret before another function", {0xC3, 0x55, 0x8B, 0xEC, 0xC3}, MH_ERROR_UNSUPPORTED_FUNCTION},
  };
  constexpr uint32_t kAt = 0x405000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimGameImage::Write(kAt, c.code.data(), c.code.size());
    const std::vector<uint8_t> before = Snapshot(kAt, 32);
    void* orig = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(MH_CreateHook(Ptr(kAt), reinterpret_cast<void*>(&DetourFrame), &orig), c.status);
    EXPECT_EQ(orig, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(MH_EnableHook(Ptr(kAt)), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(Snapshot(kAt, 32), before);
  }
}

TEST_F(Detour, EnableRefusesAnEntryChangedSinceCreate) {
  ASSERT_EQ(MH_CreateHook(Ptr(kFrame), reinterpret_cast<void*>(&DetourFrame), &g_origFrame), MH_OK);
  SimGameImage::Write(kFrame + 1, {0x89, 0xE5});  // mov ebp,esp in its other encoding
  const std::vector<uint8_t> changed = Snapshot(kFrame, 16);
  EXPECT_EQ(MH_EnableHook(Ptr(kFrame)), MH_ERROR_CODE_CHANGED);
  EXPECT_EQ(Snapshot(kFrame, 16), changed);
  EXPECT_EQ(MH_RemoveHook(Ptr(kFrame)), MH_OK);
}

// Another module hooked the entry on top of ours: its trampoline still jumps
// into our detour, so ours stays enabled and the disable says why.
TEST_F(Detour, DisableLeavesAForeignPatchOverOurJumpAloneAndReportsItsDetourLive) {
  Install(kFrame, reinterpret_cast<void*>(&DetourFrame), &g_origFrame);
  const std::vector<uint8_t> ourJump = Snapshot(kFrame, 5);
  SimGameImage::Write(kFrame, {0xE9, 0, 0, 0, 0});
  WriteRel32(kFrame, kHelper7);  // another module took the entry
  EXPECT_EQ(MH_DisableHook(Ptr(kFrame)), MH_ERROR_CODE_CHANGED);
  EXPECT_EQ(MH_RemoveHook(Ptr(kFrame)), MH_ERROR_CODE_CHANGED);
  EXPECT_EQ(JumpTarget(kFrame), kHelper7);
  EXPECT_EQ(MH_EnableHook(Ptr(kFrame)), MH_ERROR_ENABLED) << "still ours, still on";
  EXPECT_EQ(Fn<Cdecl1>(reinterpret_cast<uintptr_t>(g_origFrame))(1), 8) << "the trampoline still runs the game";

  // The other module unhooks: ours comes out as usual.
  SimGameImage::Write(kFrame, ourJump.data(), ourJump.size());
  EXPECT_EQ(MH_RemoveHook(Ptr(kFrame)), MH_OK);
  EXPECT_EQ(Fn<Cdecl1>(kFrame)(1), 8);
}

// Enable and disable suspend the other threads: neither starts while another
// suspender holds the lock.
TEST_F(Detour, EnableAndDisableWaitForAnotherSuspender) {
  ASSERT_EQ(MH_CreateHook(Ptr(kFrame), reinterpret_cast<void*>(&DetourFrame), &g_origFrame), MH_OK);
  for (bool enable : {true, false}) {
    SCOPED_TRACE(enable ? "enable" : "disable");
    std::atomic<bool> done{false};
    ThreadSuspendMutex().lock();
    std::thread t([&] {
      EXPECT_EQ(enable ? MH_EnableHook(Ptr(kFrame)) : MH_DisableHook(Ptr(kFrame)), MH_OK);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(Fn<Cdecl1>(kFrame)(1), enable ? 8 : 80) << "nothing written yet";
    ThreadSuspendMutex().unlock();
    t.join();
    EXPECT_EQ(Fn<Cdecl1>(kFrame)(1), enable ? 80 : 8);
  }
  EXPECT_EQ(MH_RemoveHook(Ptr(kFrame)), MH_OK);
}

TEST_F(Detour, CreateThroughAnImportThunkAndJumpStubHooksTheCodeBehindThem) {
  void* target = nullptr;
  ASSERT_EQ(qv::platform::CreateHookFollowingThunks(Ptr(kThunk), reinterpret_cast<void*>(&DetourFrame),
                                                    &g_origFrame, &target),
            MH_OK);
  EXPECT_EQ(target, Ptr(kFrame));
  ASSERT_EQ(MH_EnableHook(target), MH_OK);
  EXPECT_EQ(Fn<Cdecl1>(kThunk)(3), 100);
  EXPECT_EQ(Fn<Cdecl1>(kStub)(3), 100);
  EXPECT_EQ(*SimGameImage::At(kStub), 0xE9);
  EXPECT_EQ(JumpTarget(kStub), kFrame) << "the stub itself is untouched";
  EXPECT_EQ(MH_CreateHookApi(L"kernel32", "ExitProcess", reinterpret_cast<void*>(&DetourFrame), &g_origFrame),
            MH_ERROR_MODULE_NOT_FOUND)
      << "no modules on this tier";
}

TEST_F(Detour, StubEntryIsRelocatedAsItsJump) {
  Install(kStub, reinterpret_cast<void*>(&DetourFrame), &g_origFrame);
  EXPECT_EQ(Fn<Cdecl1>(kStub)(1), 80);
  EXPECT_EQ(Fn<Cdecl1>(reinterpret_cast<uintptr_t>(g_origFrame))(1), 8);
}

TEST_F(Detour, RemovedTrampolineThatRanIsNeitherFreedNorReused) {
  // A thread may still be inside a call made from a trampoline (a stalled Idle)
  // and return into it after the hook is gone.
  Install(kIdle, reinterpret_cast<void*>(&DetourIdle), &g_origIdle);
  void* oldTrampoline = g_origIdle;
  ASSERT_EQ(MH_RemoveHook(Ptr(kIdle)), MH_OK);
  Install(kFrame, reinterpret_cast<void*>(&DetourFrame), &g_origFrame);
  EXPECT_NE(g_origFrame, oldTrampoline);
  EXPECT_EQ(reinterpret_cast<Cdecl0>(oldTrampoline)(), 42);
}

TEST_F(Detour, FunctionAtTheVeryEndOfMappedCodeCanBeHooked) {
  // push ebp; mov ebp,esp; pop ebp; ret -- and nothing mapped after it.
  constexpr uint32_t kLast = SimGameImage::kEnd - 5;
  SimGameImage::Write(kLast, {0x55, 0x8B, 0xEC, 0x5D, 0xC3});
  void* orig = nullptr;
  ASSERT_EQ(MH_CreateHook(Ptr(kLast), reinterpret_cast<void*>(&DetourFrame), &orig), MH_OK);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(orig), static_cast<uint8_t*>(orig) + 5),
            (std::vector<uint8_t>{0x55, 0x8B, 0xEC, 0x5D, 0xC3}));
}

TEST(DetourLifecycle, OperationsNeedInitialisationAndItIsReportedTwice) {
  EXPECT_EQ(MH_EnableHook(reinterpret_cast<void*>(0x401000)), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_Uninitialize(), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_Initialize(), MH_OK);
  EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(MH_RemoveHook(reinterpret_cast<void*>(0x401000)), MH_ERROR_NOT_CREATED);
  EXPECT_STREQ(MH_StatusToString(MH_ERROR_ALREADY_CREATED), "MH_ERROR_ALREADY_CREATED");
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

}  // namespace
