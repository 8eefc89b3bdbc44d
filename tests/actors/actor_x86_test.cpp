// Real 32-bit code at the game's addresses: the civilian-ped slot on a
// write-protected page taken over and given back, the callback called the
// way the game calls it, and the drive-by task's private table with the
// routine returning 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "game/return_zero_stub.h"
#include "world/actors/actor_game.h"
#include "world/actors/civ_ped_hook.h"
#include "world/actors/drive_by_task.h"
#include "world/actors/plugin_ped_list.h"
#include "game/game_types.h"
#include "support/log_capture.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::gta;
using qv::test::CallRaw;
using qv::test::RawCallFrame;
using qv::test::SimGameImage;

// Runs the civilian-ped hook and the drive-by task as real machine code at fixed addresses inside
// a mapped game image. Each test plants small routines that lead to the fakes below, which count
// their calls and keep their arguments, and some of which also note the stack pointer in a slot.
// The code is then called through the vtable slot or task table as the game would do it, and the
// stack is checked for balance. The image, the hook, the ped list and the private table are shared
// by the whole process, so SetUp resets them before each test.
constexpr uint32_t kEspSlots = 0x500000;
constexpr uint32_t kStubAt = 0x5F0000;      // SA:MP's stub, planted in the image
constexpr uint32_t kForeignAt = 0x5F0100;
constexpr uint32_t kClassTable = 0x85F100;  // the drive-by task class's table
constexpr uint32_t kDtorAt = 0x61A900, kStepAt = 0x61B000;

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// Slot n lies at kEspSlots + 4 * n, so slot 3 is the word the step routine is planted with at
// offset 12.
uint32_t EspAt(int slot) { return *reinterpret_cast<volatile uint32_t*>(kEspSlots + 4 * slot); }
// Volatile because these words are also read and written by code the compiler cannot see.
volatile uint32_t& Word(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

struct Seen {
  int calls = 0;
  uint32_t a = 0, b = 0;
};
Seen g_stub, g_game, g_dtor, g_step, g_ctor;

// With thiscall the first parameter arrives in ecx and the callee removes the others from the
// stack, so a wrong signature would show as a stack imbalance.
void __attribute__((thiscall)) FakeStub(uint32_t ped) { ++g_stub.calls, g_stub.a = ped; }
void __attribute__((thiscall)) FakeGameUpdate(uint32_t ped) { ++g_game.calls, g_game.a = ped; }
void __attribute__((thiscall)) FakeDtor(uint32_t task, int32_t flag) {
  ++g_dtor.calls, g_dtor.a = task, g_dtor.b = static_cast<uint32_t>(flag);
}
uint8_t __attribute__((thiscall)) FakeStep(uint32_t task, uint32_t ped) {
  ++g_step.calls, g_step.a = task, g_step.b = ped;
  return 0;
}
// Like a real constructor it stores the class table in the object's first word; CreateDriveByTask
// has to replace that with the private table afterwards.
uint32_t __attribute__((thiscall)) FakeDriveByCtor(uint32_t task, uint32_t target, const GameVector*, float, int32_t,
                                                   int32_t, int32_t) {
  ++g_ctor.calls, g_ctor.a = target;
  Word(task) = kClassTable;
  return task;
}

alignas(16) uint8_t g_ped[0x800];
alignas(16) uint8_t g_clump[16];
alignas(256) uint8_t g_pool[4 * 256];

class ActorX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    g_stub = g_game = g_dtor = g_step = g_ctor = Seen{};
    CivPedHook::Instance().ResetForTests();
    ForgetDriveByDispatchTableForTests();
    PluginPedList& list = PluginPedList::Instance();
    while (list.Count() > 0) list.Remove(list.At(0));
  }
  // Protection comes off before the image is cleared, since a test that stops early can leave the
  // slot's page read-only.
  void TearDown() override {
    CivPedHook::Instance().ResetForTests();
    SimGameImage::Unprotect(kCivPedUpdateSlot, 4);
    SimGameImage::Clear();
  }
  // A thiscall through the slot, as the game's ped update makes it.
  int32_t CallSlot(uint32_t ped) {
    RawCallFrame f{};
    f.target = Word(kCivPedUpdateSlot);
    f.ecx = ped;
    // Zero means the stack pointer came back where it was before the call.
    return CallRaw(f).espDelta;
  }
  qv::test::LogCapture log_;
};

TEST_F(ActorX86, TheSlotOnAProtectedPageIsTakenRoutedAndGivenBack) {
  SimGameImage::PlantEspRecorder(kStubAt, kEspSlots, reinterpret_cast<const void*>(&FakeStub));
  SimGameImage::PlantEspRecorder(kCivPedGameUpdate, kEspSlots + 4, reinterpret_cast<const void*>(&FakeGameUpdate));
  SimGameImage::PlantReturn(0x4D15E0, 0x1234);  // the clump has an animation
  // The stub goes in before the page is protected; a plain write after that would fault.
  Word(kCivPedUpdateSlot) = kStubAt;
  ASSERT_TRUE(SimGameImage::WriteProtect(kCivPedUpdateSlot, 4));

  CivPedHook::Instance().Install();
  ASSERT_EQ(Word(kCivPedUpdateSlot), CivPedCallbackAddress());
  EXPECT_EQ(CivPedHook::Instance().savedStub(), kStubAt);

  // Not a real ped: an unlisted address has to reach the stub unchanged, without the hook needing
  // its model.
  const uint32_t unlisted = 0x0BADF00D;
  g_clump[0] = 2;
  std::memset(g_ped, 0, sizeof g_ped);
  // Gives the listed ped a model whose first byte marks it as a clump; without a usable model its
  // update would be skipped.
  const uint32_t clump = Addr(g_clump);
  std::memcpy(g_ped + 0x18, &clump, 4);
  PluginPedList::Instance().Add(Addr(g_ped));
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(CallSlot(unlisted), 0);
    ASSERT_EQ(CallSlot(Addr(g_ped)), 0);
  }
  EXPECT_EQ(g_stub.calls, 100);
  EXPECT_EQ(g_stub.a, unlisted);
  EXPECT_EQ(g_game.calls, 100);
  EXPECT_EQ(g_game.a, Addr(g_ped));

  CivPedHook::Instance().Restore();
  EXPECT_EQ(Word(kCivPedUpdateSlot), kStubAt);
  // Taken again, then overwritten by someone else: Restore leaves their value.
  CivPedHook::Instance().Install();
  ASSERT_EQ(Word(kCivPedUpdateSlot), CivPedCallbackAddress());
  // The plain write below needs a writable page, whatever protection Install left behind.
  ASSERT_TRUE(SimGameImage::Unprotect(kCivPedUpdateSlot, 4));
  Word(kCivPedUpdateSlot) = kForeignAt;
  CivPedHook::Instance().Restore();
  EXPECT_EQ(Word(kCivPedUpdateSlot), kForeignAt);
}

TEST_F(ActorX86, TheDriveByTaskRunsThroughItsPrivateTable) {
  Word(0xB744A8) = Addr(g_pool);  // the task pool
  // Matches the four 256-byte entries of g_pool; the allocator hands out the second one.
  Word(0xB744B0) = 4;
  SimGameImage::PlantReturn(0x61A5A0, Addr(g_pool) + 256);  // the task allocator
  SimGameImage::PlantJump(0x6217D0, reinterpret_cast<const void*>(&FakeDriveByCtor));
  SimGameImage::PlantEspRecorder(kDtorAt, kEspSlots + 8, reinterpret_cast<const void*>(&FakeDtor));
  SimGameImage::PlantEspRecorder(kStepAt, kEspSlots + 12, reinterpret_cast<const void*>(&FakeStep));
  // Entry 0 is the destructor and entry 5 the step. The other four are distinct values that are
  // only compared, never called.
  for (uint32_t i = 0; i < 6; ++i) Word(kClassTable + 4 * i) = i == 0 ? kDtorAt : i == 5 ? kStepAt : 0x600000 + i;

  const uint32_t task = CreateDriveByTask(0x1111, GameVector{1.f, 2.f, 3.f});
  ASSERT_EQ(task, Addr(g_pool) + 256);
  EXPECT_EQ(g_ctor.a, 0x1111u);
  const uint32_t table = Word(task);
  ASSERT_NE(table, kClassTable);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Word(table + 4 * i), Word(kClassTable + 4 * i)) << i;
  // Entries past the six copied ones all lead to the stub that returns 0.
  for (uint32_t i = 6; i < kDriveByTableEntries; ++i) EXPECT_EQ(Word(table + 4 * i), qv::fixes::ReturnZeroStub()) << i;

  uint32_t first = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_FALSE(StepDriveByTask(task, 0x2222));
    if (i == 0) first = EspAt(3);
    // The step routine must see the same stack pointer on every call; a call that left even one
    // word behind would shift the next.
    ASSERT_EQ(EspAt(3), first) << "call " << i;
  }
  EXPECT_EQ(g_step.calls, 50);
  EXPECT_EQ(g_step.a, task);
  EXPECT_EQ(g_step.b, 0x2222u);

  // An entry past the sixth: returns 0 and removes its one argument.
  RawCallFrame f{};
  f.target = Word(table + 4 * 17);
  f.ecx = task;
  f.argCount = 1;
  f.args[0] = 0xDEADBEEF;
  const auto r = CallRaw(f);
  EXPECT_EQ(r.eax, 0u);
  // Zero although an argument was pushed, so the stub itself removed those four bytes.
  EXPECT_EQ(r.espDelta, 0);

  // Deleted through entry 0 with 1.
  RawCallFrame d{};
  d.target = Word(table);
  d.ecx = task;
  d.argCount = 1;
  d.args[0] = 1;
  EXPECT_EQ(CallRaw(d).espDelta, 0);
  EXPECT_EQ(g_dtor.calls, 1);
  EXPECT_EQ(g_dtor.a, task);
  EXPECT_EQ(g_dtor.b, 1u);
  // Cleared so that the count of one below belongs to DeleteGameTask alone, which must also pass
  // the flag 1.
  g_dtor = Seen{};
  DeleteGameTask(task);
  EXPECT_EQ(g_dtor.calls, 1);
  EXPECT_EQ(g_dtor.a, task);
  EXPECT_EQ(g_dtor.b, 1u);
}

}  // namespace
