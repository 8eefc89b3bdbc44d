// The game-call layer on real 32-bit code planted at the game's addresses:
// one routine of each convention class with the stack pointer checked, the
// script runner over a faulting interpreter, and a SetTask that overruns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "game/combat_orders.h"
#include "game/fault_report.h"
#include "game/game_services.h"
#include "game/game_routines.h"
#include "game/game_types.h"
#include "game/script_command.h"
#include "game/task_pool.h"
#include "support/log_capture.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::gta;
using qv::test::SimGameImage;

// Slot 0 belongs to RequestModel, 1 to SetTask, 2 to the deleting destructor, 3 to the gun-aim
// constructor and 4 to the secondary setter.
constexpr uint32_t kEspSlots = 0x500000;  // one 32-bit slot per planted routine
// Volatile because planted machine code writes these words where the compiler can't see it; a
// cached read would hide a change.
uint32_t EspAt(int slot) { return *reinterpret_cast<volatile uint32_t*>(kEspSlots + 4 * slot); }
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Game globals of the task pool, inside the mapped image.
void SetTaskPool(uint32_t base, int32_t count) {
  *reinterpret_cast<volatile uint32_t*>(0xB744A8) = base;
  *reinterpret_cast<volatile int32_t*>(0xB744B0) = count;
}

// Holds the arguments of the latest call only, so checks after a loop see its last round.
struct Seen {
  int calls = 0;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  GameVector point;
};
Seen g_request, g_setTask, g_dtor, g_ctor, g_secondary;

// With cdecl the caller removes the arguments. The thiscall fakes below get their first parameter
// in ecx and remove the others themselves, so a binding that mixes the two up shifts esp.
void __attribute__((cdecl)) FakeRequestModel(int32_t model, int32_t flags) {
  ++g_request.calls;
  g_request.a = static_cast<uint32_t>(model);
  g_request.b = static_cast<uint32_t>(flags);
}
void __attribute__((thiscall)) FakeSetTask(uint32_t manager, uint32_t task, int32_t slot, int32_t force) {
  ++g_setTask.calls;
  g_setTask.a = manager;
  g_setTask.b = task;
  g_setTask.c = static_cast<uint32_t>(slot);
  g_setTask.d = static_cast<uint32_t>(force);
}
// A SetTask that runs over its caller's frames: it finds the first canary
// above its own frame and overwrites it.
void __attribute__((thiscall, noinline)) OverrunningSetTask(uint32_t, uint32_t, int32_t, int32_t) {
  // The stack grows downwards, so walking up from this frame reaches the callers. The function
  // must not be inlined, or it would have no frame of its own to start from. The search ends after
  // 2048 words, or 8 KB, and damages just one canary.
  volatile uint32_t* p = reinterpret_cast<volatile uint32_t*>(__builtin_frame_address(0));
  for (int i = 0; i < 2048; ++i) {
    if (p[i] == 0xC0DEFEEDu) {
      p[i] = 0x41414141u;
      return;
    }
  }
}
void __attribute__((thiscall)) FakeDeletingDtor(uint32_t task, int32_t flag) {
  ++g_dtor.calls;
  g_dtor.a = task;
  g_dtor.b = static_cast<uint32_t>(flag);
}
// The point is passed by value, so its floats lie on the stack between the entity and the three
// integers. The return value is the task itself, as from a real constructor.
uint32_t __attribute__((thiscall)) FakeGunAimCtor(uint32_t task, uint32_t entity, GameVector point, int32_t a,
                                                  int32_t b, int32_t c) {
  ++g_ctor.calls;
  g_ctor.a = entity;
  g_ctor.b = static_cast<uint32_t>(a);
  g_ctor.c = static_cast<uint32_t>(b);
  g_ctor.d = static_cast<uint32_t>(c);
  g_ctor.point = point;
  return task;
}
void __attribute__((thiscall)) FakeSetSecondary(uint32_t manager, uint32_t task, int32_t slot) {
  ++g_secondary.calls;
  g_secondary.a = manager;
  g_secondary.b = task;
  g_secondary.c = static_cast<uint32_t>(slot);
}
std::vector<uint8_t> g_code;
// Copies the command while the call is running, because the test looks at it only after the runner
// has returned. Offset 0x14 of the script holds the address of the code; 13 bytes cover a two-byte
// opcode, two five-byte arguments and the terminator.
uint8_t __attribute__((thiscall)) FakeInterpreter(uint32_t script) {
  const uint32_t ip = *reinterpret_cast<uint32_t*>(script + 0x14);
  g_code.assign(reinterpret_cast<uint8_t*>(ip), reinterpret_cast<uint8_t*>(ip) + 13);
  return 0;
}

// A fake ped in our own memory: intelligence at +0x47C, task manager at intelligence + 4.
struct FakePed {
  alignas(16) uint8_t ped[0x800] = {};
  alignas(16) uint8_t intelligence[0x100] = {};
  // Stores the address of its own member in the ped, so a copied FakePed would still point at the
  // intelligence of the original.
  FakePed() {
    const uint32_t brain = Addr(intelligence);
    std::memcpy(ped + 0x47C, &brain, 4);
    const uint32_t vtable = 0x86D168;
    std::memcpy(ped, &vtable, 4);
  }
  uint32_t Address() const { return Addr(ped); }
  uint32_t Manager() const { return Addr(intelligence) + 4; }
  // Counts 32-bit words from the start of the task manager: Slot(5) is at manager + 20.
  uint32_t& Slot(int i) { return *reinterpret_cast<uint32_t*>(intelligence + 4 + 4 * i); }
};

// Eight task slots of 256 bytes. The gun-aim test uses slot 1 for the displaced task and slot 2
// for the new one.
alignas(256) uint8_t g_pool[8 * 256];

class GameCallX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    std::memset(g_pool, 0, sizeof g_pool);
    // The pool globals are in the mapped image, so a pool set by one test is withdrawn before the
    // next.
    SetTaskPool(0, 0);
    g_request = g_setTask = g_dtor = g_ctor = g_secondary = Seen{};
  }
  void TearDown() override { SimGameImage::Clear(); }
  qv::test::LogCapture log_;
};

// The bindings called straight from a loop: a binding whose convention
// differs from the routine's leaves esp off on every call, so the entry esp
// walks away (wrappers with frame pointers would hide that).
TEST_F(GameCallX86, OneRoutineOfEachClassKeepsTheStackBalanced) {
  SimGameImage::PlantEspRecorder(0x4087E0, kEspSlots, reinterpret_cast<const void*>(&FakeRequestModel));
  SimGameImage::PlantEspRecorder(0x681AF0, kEspSlots + 4, reinterpret_cast<const void*>(&FakeSetTask));
  SimGameImage::PlantEspRecorder(0x61A900, kEspSlots + 8, reinterpret_cast<const void*>(&FakeDeletingDtor));
  const routines::TaskDeletingDtor dtor(0x61A900, "deleting destructor");
  uint32_t first[3] = {};
  for (int i = 0; i < 500; ++i) {
    routines::kRequestModel(i, 26);
    routines::kSetTask(0x1000u + i, 0x2000, 3, 1);
    dtor(0x3000u + i, 1);
    for (int s = 0; s < 3; ++s) {
      // The first round gives the reference value, and every later call must enter at the same
      // esp. If the RequestModel binding were wrong about who removes its two arguments, the
      // second round would already be 8 bytes off.
      if (i == 0) first[s] = EspAt(s);
      ASSERT_EQ(EspAt(s), first[s]) << "routine " << s << " call " << i;
    }
  }
  EXPECT_EQ(g_request.a, 499u);
  EXPECT_EQ(g_setTask.a, 0x1000u + 499);
  EXPECT_EQ(g_setTask.b, 0x2000u);
  EXPECT_EQ(g_dtor.a, 0x3000u + 499);
  EXPECT_EQ(g_dtor.b, 1u);
}

TEST_F(GameCallX86, StaticRequestModelIsCallerCleaned) {
  SimGameImage::PlantEspRecorder(0x4087E0, kEspSlots, reinterpret_cast<const void*>(&FakeRequestModel));
  uint32_t first = 0;
  for (int i = 0; i < 200; ++i) {
    RequestModelGuarded(400 + i);
    if (i == 0) first = EspAt(0);
    ASSERT_EQ(EspAt(0), first) << "call " << i;
  }
  EXPECT_EQ(g_request.calls, 200);
  // The last model is 400 + 199 = 599. The 26 comes from the wrapper, since the test passes only
  // the model.
  EXPECT_EQ(g_request.a, 599u);
  EXPECT_EQ(g_request.b, 26u);
  // A fault inside the game's routine is counted and skipped.
  SimGameImage::Write(0x4087E0, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3});  // mov eax, [0] ; ret
  // Both calls read address 0 inside the planted routine. Reaching the second one shows that the
  // first fault was caught, and the log must then carry the number 2.
  RequestModelGuarded(1);
  RequestModelGuarded(2);
  EXPECT_EQ(log_.Count("GTA: SEH fault in RequestModelGuarded (#2) - the call was skipped"), 1u);
}

TEST_F(GameCallX86, MemberSetTaskThroughTheGuardedSetter) {
  SimGameImage::PlantEspRecorder(0x681AF0, kEspSlots + 4, reinterpret_cast<const void*>(&FakeSetTask));
  FakePed ped;
  const uint32_t task = Addr(g_pool);
  uint32_t first = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(SetTaskGuarded(ped.Address(), task, 3, "x86"));
    if (i == 0) first = EspAt(1);
    ASSERT_EQ(EspAt(1), first) << "call " << i;
  }
  // The setter is given the ped and has to find the manager itself, through the pointer at +0x47C
  // plus 4. It also supplies the force value of 1.
  EXPECT_EQ(g_setTask.a, ped.Manager());
  EXPECT_EQ(g_setTask.b, task);
  EXPECT_EQ(g_setTask.c, 3u);
  EXPECT_EQ(g_setTask.d, 1u);
}

TEST_F(GameCallX86, ASetTaskThatOverrunsTheCushionIsCaughtAndReported) {
  SimGameImage::PlantJump(0x681AF0, reinterpret_cast<const void*>(&OverrunningSetTask));
  FakePed ped;
  // The fake returns normally here, so the failure can come only from checking the canaries after
  // the call.
  EXPECT_FALSE(SetTaskGuarded(ped.Address(), Addr(g_pool), 2, "ApplyCarDriveTask"));
  const auto lines = log_.Messages();
  ASSERT_EQ(lines.size(), 1u);
  // The Czech words say that SetTask overwrote the stack. The canary index is left out of the
  // comparison because it depends on the frame layout.
  EXPECT_EQ(lines[0].rfind("[ERR]GTA: !!! SetTask PREPSAL ZASOBNIK - ApplyCarDriveTask canary[", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("]=0x41414141 (mgr="), std::string::npos) << lines[0];
  // The next SetTask runs normally.
  SimGameImage::PlantJump(0x681AF0, reinterpret_cast<const void*>(&FakeSetTask));
  EXPECT_TRUE(SetTaskGuarded(ped.Address(), Addr(g_pool), 2, "ApplyCarDriveTask"));
}

TEST_F(GameCallX86, GunAimDeletesTheDisplacedTaskThroughItsVirtualDestructor) {
  SetTaskPool(Addr(g_pool), 8);
  const uint32_t displaced = Addr(g_pool) + 256, fresh = Addr(g_pool) + 512;
  // An address in the mapped image. The displaced task's first word leads here and entry 0 leads
  // to the planted destructor, so the call has to go through the table as with a real object.
  const uint32_t vtable = 0x85F100;
  *reinterpret_cast<uint32_t*>(displaced) = vtable;
  *reinterpret_cast<uint32_t*>(vtable) = 0x61A900;  // entry 0: the deleting destructor
  SimGameImage::PlantEspRecorder(0x61A900, kEspSlots + 8, reinterpret_cast<const void*>(&FakeDeletingDtor));
  SimGameImage::PlantEspRecorder(0x61DE60, kEspSlots + 12, reinterpret_cast<const void*>(&FakeGunAimCtor));
  SimGameImage::PlantEspRecorder(0x681B60, kEspSlots + 16, reinterpret_cast<const void*>(&FakeSetSecondary));
  // Hands out the same slot in each round, which is enough because the test checks only where the
  // task goes.
  SimGameImage::PlantReturn(0x61A5A0, fresh);  // the task allocator (caller-cleaned)
  FakePed ped;
  uint32_t esp[3] = {};
  for (int i = 0; i < 50; ++i) {
    // Put back in each round so that there is something to displace; the 50 destructor calls
    // expected below are one per round.
    ped.Slot(5) = displaced;
    ASSERT_TRUE(ApplyGunAimTask(ped.Address(), 1.f, 2.f, 3.f));
    for (int s = 0; s < 3; ++s) {
      // The recorders of this test use slots 2 to 4, hence the offset.
      if (i == 0) esp[s] = EspAt(2 + s);
      ASSERT_EQ(EspAt(2 + s), esp[s]) << "routine " << s << " call " << i;
    }
  }
  EXPECT_EQ(g_dtor.calls, 50);
  EXPECT_EQ(g_dtor.a, displaced);
  EXPECT_EQ(g_dtor.b, 1u);
  EXPECT_EQ(g_ctor.point, (GameVector{1.f, 2.f, 3.f})) << "the point goes by value";
  EXPECT_EQ(g_ctor.a, 0u);
  EXPECT_EQ(g_ctor.b, 1u);
  EXPECT_EQ(g_ctor.c, 0xFFFFu);
  EXPECT_EQ(g_ctor.d, 1u);
  EXPECT_EQ(g_secondary.a, ped.Manager());
  EXPECT_EQ(g_secondary.b, fresh);
  EXPECT_EQ(g_secondary.c, 0u);
}

TEST_F(GameCallX86, ScriptRunnerSurvivesAFaultingInterpreter) {
  SimGameImage::PlantReturn(0x4648E0, 0);                               // script init
  SimGameImage::Write(0x469EB0, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3});  // interpreter: mov eax, [0]
  const int32_t values[2] = {7, 9};
  // The interpreter reads address 0 and faults. The runner must return false and name the opcode,
  // the argument count and the caller in the log.
  EXPECT_FALSE(RunScriptCommand(0x05E2, values, 2, nullptr, "x86"));
  EXPECT_EQ(log_.Count("[ERR]GTA: RunScriptCommand(0x05E2) FAULTED with 2 arg(s) from x86 - command skipped"), 1u);
  SimGameImage::PlantJump(0x469EB0, reinterpret_cast<const void*>(&FakeInterpreter));
  // Repeats the same command to show that the fault left nothing behind that blocks the runner.
  EXPECT_TRUE(RunScriptCommand(0x05E2, values, 2, nullptr, "x86"));
  // The opcode 0x05E2 is stored low byte first as E2 05. Each argument is a type byte 1 and a
  // four-byte value, here 7 and 9, and a zero byte ends the list: 2 + 5 + 5 + 1 = 13 bytes.
  EXPECT_EQ(g_code, (std::vector<uint8_t>{0xE2, 0x05, 1, 7, 0, 0, 0, 1, 9, 0, 0, 0, 0}));
}

}  // namespace
