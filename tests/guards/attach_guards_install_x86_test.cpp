// The attach-time guards installed through HookManager on stand-ins of the
// game's functions at their real addresses, then reached the way the game
// reaches them: by calling those addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/guards/attach_guards.h"
#include "core/hooks/hook_manager.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::core;
using qv::test::SimGameImage;

constexpr uint32_t kStubCalls = 0x700100;
constexpr uint32_t kLineSeen = 0x700108;

// Calls target with self in ecx and reports how far it left the stack from balance. The old esp is
// kept in esi, which a callee preserves, and esp is reloaded from it after the call, so even an
// unbalanced callee cannot damage the test's own frame. The return value is eax.
uint32_t CallThis0(uint32_t target, uint32_t self, int32_t* espDelta) {
  uint32_t eax, before, after;
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "call *%%ebx\n\t"
      "mov %%esp, %%edi\n\t"
      "mov %%esi, %%esp\n\t"
      : "=a"(eax), "=S"(before), "=D"(after), "+c"(self)
      : "b"(target)
      : "edx", "memory", "cc");
  *espDelta = static_cast<int32_t>(after - before);
  return eax;
}

// As CallThis0, with four stack arguments. They are pushed from a[3] down to a[0], so a[0] is the
// first argument the callee sees. A callee that pops its 16 bytes gives a delta of 0; one that
// leaves them gives -16.
uint32_t CallThis4(uint32_t target, uint32_t self, const uint32_t (&a)[4], int32_t* espDelta) {
  uint32_t eax, before, after;
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "push 12(%%edx)\n\t"
      "push 8(%%edx)\n\t"
      "push 4(%%edx)\n\t"
      "push (%%edx)\n\t"
      "call *%%ebx\n\t"
      "mov %%esp, %%edi\n\t"
      "mov %%esi, %%esp\n\t"
      : "=a"(eax), "=S"(before), "=D"(after), "+c"(self)
      : "b"(target), "d"(a)
      : "memory", "cc");
  *espDelta = static_cast<int32_t>(after - before);
  return eax;
}

// Reads a word of the simulated image. The access is volatile because the stubs change these words
// from machine code the compiler does not see.
uint32_t Word(uint32_t at) { return *reinterpret_cast<volatile uint32_t*>(SimGameImage::At(at)); }

class AttachInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    // thiscall, no arguments: push ebp; mov ebp,esp; inc [calls]; mov eax,ecx; pop ebp; ret
    const uint8_t thisStub[] = {0x55, 0x8B, 0xEC, 0xFF, 0x05, 0x00, 0x01, 0x70, 0x00, 0x89, 0xC8, 0x5D, 0xC3};
    // A five-byte jump over this start covers push (1 byte), mov (2) and the first 2 bytes of the
    // 6-byte inc. A trampoline has to carry all 9 bytes to hold whole instructions.
    SimGameImage::Write(kVehicleStructDummy.Address(), thisStub, sizeof thisStub);
    SimGameImage::Write(kVehicleStructHier.Address(), thisStub, sizeof thisStub);
    // thiscall, four arguments: inc [calls]; eax = a+b+c+d+this; ret 16
    SimGameImage::Write(kNullObjectGuardTarget.Address(),
                        {0x55, 0x8B, 0xEC, 0xFF, 0x05, 0x00, 0x01, 0x70, 0x00, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C,
                         0x03, 0x45, 0x10, 0x03, 0x45, 0x14, 0x01, 0xC8, 0x5D, 0xC2, 0x10, 0x00});
    // cdecl, one argument: [lineSeen] = line; ret
    SimGameImage::Write(kLoadVehicleObject.Address(),
                        {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0xA3, 0x08, 0x01, 0x70, 0x00, 0x5D, 0xC3});
    // Twelve zero bytes from 0x700100 reset both the call counter and the word at 0x700108 where
    // the line stub leaves its argument.
    SimGameImage::Write(kStubCalls, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  // The hook manager is a singleton, so hooks left in place would carry over into the next test,
  // whose SetUp writes new stubs at the same addresses.
  void TearDown() override { HookManager::Instance().RemoveAll(); }

  AttachGuards guards_{{&HookManager::Instance(), nullptr}};
};

TEST_F(AttachInstall, GuardsRunInFrontOfTheGameFunctions) {
  ASSERT_TRUE(guards_.InstallVehicleStructGuards());
  ASSERT_TRUE(guards_.InstallNullObjectGuard());
  // Two hooks come from the vehicle-structure guards and one from the null-object guard.
  EXPECT_EQ(HookManager::Instance().Records().size(), 3u);
  // 0xE9 is the opcode of a near relative jump, which shows that the entry of each function was
  // really patched.
  for (uint32_t target : {kVehicleStructDummy.Address(), kVehicleStructHier.Address(), kNullObjectGuardTarget.Address()})
    EXPECT_EQ(*SimGameImage::At(target), 0xE9) << std::hex << target;

  alignas(4) uint8_t modelInfo[0x100] = {};
  // Any nonzero value will do: the guard asks only whether the pointer is there, and the stub
  // never follows it.
  const uint32_t vehicleStruct = 0x01234568;
  std::memcpy(modelInfo + kModelInfoVehicleStruct, &vehicleStruct, 4);
  const uint32_t mi = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(modelInfo));

  // Starts at 1 so that a delta nobody wrote cannot pass for a balanced stack.
  int32_t delta = 1;
  EXPECT_EQ(CallThis0(kVehicleStructDummy.Address(), mi, &delta), mi);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(Word(kStubCalls), 1u);
  CallThis0(kVehicleStructHier.Address(), 0, &delta);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(Word(kStubCalls), 1u) << "null model info never reaches the game";

  // The stub adds the arguments to this: 0x100 + 1 + 2 + 3 + 4 = 0x10A. A lost argument or a
  // changed ecx would show in the sum.
  EXPECT_EQ(CallThis4(kNullObjectGuardTarget.Address(), 0x100, {1, 2, 3, 4}, &delta), 0x10Au);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(Word(kStubCalls), 2u);
  // With a null object the game's ret 16 is not reached, so the detour itself has to remove the 16
  // bytes of arguments.
  CallThis4(kNullObjectGuardTarget.Address(), 0, {1, 2, 3, 4}, &delta);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(Word(kStubCalls), 2u);

  HookManager::Instance().RemoveAll();
  EXPECT_EQ(*SimGameImage::At(kVehicleStructDummy.Address()), 0x55) << "the game's bytes come back";
}

TEST_F(AttachInstall, LineFixStatusFollowsTheHook) {
  EXPECT_EQ(guards_.LineFixStatus(), kLineFixNotAttempted);
  ASSERT_TRUE(guards_.InstallLineFix());
  EXPECT_EQ(guards_.LineFixStatus(), kLineFixHooked);

  const char* line = "a,b,c,d,e,f,g,h,i,j";
  using LoadFn = int(__attribute__((cdecl))*)(const char*);
  reinterpret_cast<LoadFn>(static_cast<uintptr_t>(kLoadVehicleObject.Address()))(line);
  // The stub stores the pointer it was given, so a value other than the address of line proves the
  // call went through the detour and its buffer.
  EXPECT_NE(Word(kLineSeen), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line)))
      << "a 10-field line reaches the game completed, from our buffer";

  // A second hook of the same function fails and is reported as such.
  EXPECT_FALSE(guards_.InstallLineFix());
  // The status follows the latest attempt, so a failed second install replaces the earlier
  // "hooked" although the first hook was not removed.
  EXPECT_EQ(guards_.LineFixStatus(), kLineFixHookFailed);
}

}  // namespace
