// Real 32-bit code placed at the game's own addresses and called with each
// calling convention the game uses; the stack pointer is measured around each
// call (CallRaw) so an unbalanced callee cannot go unnoticed.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using qv::test::SimGameImage;

using qv::test::CallRaw;
using CallResult = qv::test::RawCallResult;

class X86Tier : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map()) << "0x400000-0xCFFFFF could not be mapped at its real address";
    // cdecl  int f(a, b, c)      = a - b*2 - c ; caller cleans
    SimGameImage::Write(kCdecl, {0x8B, 0x44, 0x24, 0x04,        // mov eax,[esp+4]
                                 0x8B, 0x4C, 0x24, 0x08,        // mov ecx,[esp+8]
                                 0x01, 0xC9,                    // add ecx,ecx
                                 0x29, 0xC8,                    // sub eax,ecx
                                 0x2B, 0x44, 0x24, 0x0C,        // sub eax,[esp+12]
                                 0xC3});                        // ret
    // stdcall int f(a, b, c)     = a - b*2 - c ; callee cleans 12
    SimGameImage::Write(kStdcall, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x01, 0xC9, 0x29, 0xC8,
                                   0x2B, 0x44, 0x24, 0x0C, 0xC2, 0x0C, 0x00});  // ret 12
    // thiscall int C::f(a, b)    = this->v - a*2 - b ; callee cleans 8
    SimGameImage::Write(kThiscall, {0x8B, 0x01,                  // mov eax,[ecx]
                                    0x8B, 0x54, 0x24, 0x04,      // mov edx,[esp+4]
                                    0x01, 0xD2,                  // add edx,edx
                                    0x29, 0xD0,                  // sub eax,edx
                                    0x2B, 0x44, 0x24, 0x08,      // sub eax,[esp+8]
                                    0xC2, 0x08, 0x00});          // ret 8
    // fastcall int f(a, b, c)    = a - b*2 - c ; a in ecx, b in edx, callee cleans 4
    SimGameImage::Write(kFastcall, {0x89, 0xC8,                  // mov eax,ecx
                                    0x01, 0xD2,                  // add edx,edx
                                    0x29, 0xD0,                  // sub eax,edx
                                    0x2B, 0x44, 0x24, 0x04,      // sub eax,[esp+4]
                                    0xC2, 0x04, 0x00});          // ret 4
  }

  static constexpr uint32_t kCdecl = 0x401000;
  static constexpr uint32_t kStdcall = 0x401100;
  static constexpr uint32_t kThiscall = 0x53E920;  // the game's Idle address: any address in the image works
  static constexpr uint32_t kFastcall = 0xCFFF00;  // near the top of the image
};

TEST_F(X86Tier, EachConventionComputesWithArgumentsInOrderAndLeavesTheStackBalanced) {
  // 1000 - 2*100 - 7 = 793: a swapped pair of arguments would give another value.
  CallResult cdecl = CallRaw({kCdecl, 0, 0, 3, {1000, 100, 7}});
  EXPECT_EQ(cdecl.eax, 793u);
  EXPECT_EQ(cdecl.espDelta, -12) << "cdecl leaves its arguments to the caller";

  CallResult stdcall = CallRaw({kStdcall, 0, 0, 3, {1000, 100, 7}});
  EXPECT_EQ(stdcall.eax, 793u);
  EXPECT_EQ(stdcall.espDelta, 0);

  uint32_t object = 1000;
  CallResult thiscall = CallRaw({kThiscall, reinterpret_cast<uint32_t>(&object), 0, 2, {100, 7}});
  EXPECT_EQ(thiscall.eax, 793u);
  EXPECT_EQ(thiscall.espDelta, 0);

  CallResult fastcall = CallRaw({kFastcall, 1000, 100, 1, {7}});
  EXPECT_EQ(fastcall.eax, 793u);
  EXPECT_EQ(fastcall.espDelta, 0);
}

TEST_F(X86Tier, CompilerCallingConventionAttributesReachTheSameCode) {
  using Cdecl = int(__attribute__((cdecl)) *)(int, int, int);
  using Stdcall = int(__attribute__((stdcall)) *)(int, int, int);
  using Thiscall = int(__attribute__((thiscall)) *)(void*, int, int);
  using Fastcall = int(__attribute__((fastcall)) *)(int, int, int);
  uint32_t object = 50;
  for (int i = 0; i < 1000; ++i) {  // an unbalanced callee would walk the stack away over the loop
    ASSERT_EQ(reinterpret_cast<Cdecl>(kCdecl)(i, 3, 1), i - 7);
    ASSERT_EQ(reinterpret_cast<Stdcall>(kStdcall)(i, 3, 1), i - 7);
    ASSERT_EQ(reinterpret_cast<Thiscall>(kThiscall)(&object, i, 1), 50 - 2 * i - 1);
    ASSERT_EQ(reinterpret_cast<Fastcall>(kFastcall)(i, 3, 1), i - 7);
  }
}

}  // namespace
