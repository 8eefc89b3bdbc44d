// The attach-time detours as real 32-bit code, in front of stubs placed in the
// simulated game image: the stack stays balanced and the game's function runs
// exactly when its object is valid.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/guards/attach_guards.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::core;
using qv::test::SimGameImage;

constexpr uint32_t kThisStub = 0x700000;
constexpr uint32_t kFourArgStub = 0x700040;
constexpr uint32_t kCalls = 0x700100;  // call counter the stubs bump

using qv::test::CallRaw;
using CallResult = qv::test::RawCallResult;

// Volatile, because only the stubs' machine code changes the counter and the compiler must read it
// again after each call.
uint32_t Calls() { return *reinterpret_cast<volatile uint32_t*>(SimGameImage::At(kCalls)); }

// Keeps the pointer itself, which tells the caller's own line from the detour's buffer.
const char* g_lineSeen = nullptr;
// The text is copied while the call is still running, so the check does not depend on how long the
// detour's buffer stays valid. strncpy writes at most 699 bytes, and the last byte of this static
// array stays zero as the terminator.
char g_lineCopy[700];
int __attribute__((cdecl)) LoadVehicleObjectStub(const char* line) {
  g_lineSeen = line;
  std::strncpy(g_lineCopy, line ? line : "", sizeof g_lineCopy - 1);
  return 77;
}

// Runs the detours without installing any hook. SetUp points each site's trampoline at a stub in
// place of the game's function, and the tests then call the detour address directly, so only the
// detour's own code is under test.
class AttachDetours : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    // thiscall, no stack arguments: ++calls; return this
    SimGameImage::Write(kThisStub, {0xFF, 0x05, 0x00, 0x01, 0x70, 0x00,  // inc dword [0x700100]
                                    0x89, 0xC8,                          // mov eax, ecx
                                    0xC3});                              // ret
    // thiscall, four stack arguments: ++calls; return a+b+c+d+this; pops 16
    SimGameImage::Write(kFourArgStub, {0xFF, 0x05, 0x00, 0x01, 0x70, 0x00,  // inc dword [0x700100]
                                       0x8B, 0x44, 0x24, 0x04,              // mov eax, [esp+4]
                                       0x03, 0x44, 0x24, 0x08,              // add eax, [esp+8]
                                       0x03, 0x44, 0x24, 0x0C,              // add eax, [esp+12]
                                       0x03, 0x44, 0x24, 0x10,              // add eax, [esp+16]
                                       0x01, 0xC8,                          // add eax, ecx
                                       0xC2, 0x10, 0x00});                  // ret 16
    // The counter lives in the shared image, so it is reset before each test; otherwise a test
    // expecting exactly one call would see those of the test before.
    SimGameImage::Write(kCalls, {0, 0, 0, 0});
    size_t count = 0;
    sites_ = AttachHookSites(&count);
    // Checked before the table is indexed by the site constants, so a missing entry stops the test
    // instead of being read past the end.
    ASSERT_EQ(count, static_cast<size_t>(kAttachSiteCount));
    *sites_[kSiteStructDummy].trampoline = reinterpret_cast<void*>(kThisStub);
    *sites_[kSiteStructHier].trampoline = reinterpret_cast<void*>(kThisStub);
    *sites_[kSiteNullObject].trampoline = reinterpret_cast<void*>(kFourArgStub);
    *sites_[kSiteLineFix].trampoline = reinterpret_cast<void*>(&LoadVehicleObjectStub);
  }
  uint32_t Detour(AttachSite s) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sites_[s].detour)); }

  const HookSite* sites_ = nullptr;
};

// Pins the target addresses as plain numbers, so a change to the constants in the guards cannot
// pass unnoticed through tests that use the same constants.
TEST_F(AttachDetours, SitesNameTheGameFunctions) {
  EXPECT_EQ(sites_[kSiteLineFix].target, 0x5B6F30u);
  EXPECT_EQ(sites_[kSiteStructDummy].target, 0x4C8E60u);
  EXPECT_EQ(sites_[kSiteStructHier].target, 0x4C8BD0u);
  EXPECT_EQ(sites_[kSiteNullObject].target, 0x691230u);
}

TEST_F(AttachDetours, VehicleStructGuardsCallTheGameOnlyWithAStructure) {
  alignas(4) uint8_t withStruct[0x100] = {};
  alignas(4) uint8_t withoutStruct[0x100] = {};
  const uint32_t structPtr = 0x01234568;
  std::memcpy(withStruct + kModelInfoVehicleStruct, &structPtr, 4);
  const uint32_t good = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(withStruct));
  const uint32_t bad = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(withoutStruct));

  for (AttachSite site : {kSiteStructDummy, kSiteStructHier}) {
    // The counter runs on across both sites, so each round compares with its own starting value.
    const uint32_t before = Calls();
    // The second value goes into ecx as this, and no stack arguments are passed. The stub returns
    // ecx, so eax equal to good shows that the detour kept this for the game's function.
    CallResult r = CallRaw({Detour(site), good, 0, 0, {}});
    EXPECT_EQ(r.espDelta, 0);
    EXPECT_EQ(r.eax, good) << "the game's function ran on the model info";
    EXPECT_EQ(Calls(), before + 1);

    r = CallRaw({Detour(site), bad, 0, 0, {}});
    EXPECT_EQ(r.espDelta, 0);
    EXPECT_EQ(Calls(), before + 1) << "skipped: no vehicle structure";

    // A null model info must be caught before its structure field is read; otherwise the detour
    // would fault on an address close to zero.
    r = CallRaw({Detour(site), 0, 0, 0, {}});
    EXPECT_EQ(r.espDelta, 0);
    EXPECT_EQ(Calls(), before + 1) << "skipped: null model info";
  }
}

TEST_F(AttachDetours, NullObjectGuardPopsFourArgumentsEitherWay) {
  // Each argument fills a decimal digit of its own (1 + 20 + 300 + 4000 = 4321), so a lost or
  // doubled one can be told from the sum.
  CallResult r = CallRaw({Detour(kSiteNullObject), 0x1000, 0, 4, {1, 20, 300, 4000}});
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_EQ(r.eax, 0x1000u + 4321u) << "arguments and this reach the game's function intact";
  EXPECT_EQ(Calls(), 1u);

  // On the skipped path only the stack and the counter are checked. The stub's ret 16 does not run
  // here, so the detour has to pop the arguments.
  r = CallRaw({Detour(kSiteNullObject), 0, 0, 4, {1, 20, 300, 4000}});
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_EQ(Calls(), 1u) << "null object: the game's function is not entered";
}

TEST_F(AttachDetours, LineFixHandsTheGameTheCompletedLine) {
  // Twelve fields followed by a comma and a line end. The line end and the comma are dropped
  // first, and then fields 13 and 14 are added as 0.7 and -1.
  const char* line = "a, b, c, d, e, f, g, h, i, j, k, l,\r\n";
  CallResult r = CallRaw({Detour(kSiteLineFix), 0, 0, 1, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line))}});
  EXPECT_EQ(r.espDelta, -4) << "cdecl: the caller removes the argument";
  // The stub's 77 has to come back through the detour, since the game's caller uses the same
  // return register.
  EXPECT_EQ(r.eax, 77u);
  EXPECT_NE(g_lineSeen, line);
  EXPECT_STREQ(g_lineCopy, "a, b, c, d, e, f, g, h, i, j, k, l, 0.7, -1");

  const char* complete = "a, b, c, d, e, f, g, h, i, j, k, l, m, n";
  CallRaw({Detour(kSiteLineFix), 0, 0, 1, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(complete))}});
  // A line that already has 14 fields is handed on by the same pointer, without a copy.
  EXPECT_EQ(g_lineSeen, complete);
}

}  // namespace
