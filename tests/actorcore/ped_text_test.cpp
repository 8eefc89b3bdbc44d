// The ped description texts: one exact text per builder, and each fallback.
#include "world/actors/ped_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "game/game_routines.h"
#include "support/fake_game_calls.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;
using qv::test::FakeGameRoutine;
namespace R = qv::gta::routines;
namespace S = qv::test::sim_game;

// `decltype(Routine)` is a const reference to the routine constant, so const and the reference are
// stripped to get the plain type that FakeGameRoutine is instantiated with.
template <const auto& Routine>
using FakeOf = FakeGameRoutine<std::remove_cvref_t<decltype(Routine)>>;

// How %p spells an address differs between C libraries, so the expected strings are printed with
// it too instead of being written out. The step through uintptr_t widens the 32-bit game address
// to the host's pointer size.
const void* P(uint32_t a) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(a)); }

class PedText : public ::testing::Test {
 protected:
  // Stays ahead of mem_ and ped_: both are initialised from it, and members are initialised in
  // declaration order.
  qv::test::SimWorld world_;
  qv::test::SimMemory& mem_ = world_.Memory();
  qv::test::SimPed ped_ = world_.AddPed(0, 1.f, 2.f, 3.f);
};

TEST_F(PedText, StateLine) {
  FakeOf<R::kFindGroundZ> ground{R::kFindGroundZ};
  // Ground at 1.25 under a ped at z = 3 gives the expected dz=+1.75.
  ground.Does([](float, float, float, uint8_t* found, uint32_t*) {
    *found = 1;
    return 1.25f;
  });
  const uint32_t car = world_.AddVehicle(0, 0, 0, 0);
  world_.Seat(car, ped_.address, 0);
  mem_.PokeValue<uint32_t>(ped_.address + S::kFlags, 0x0000000D);
  mem_.PokeValue<uint32_t>(ped_.address + S::kPedStateWord, 50);
  mem_.PokeValue<uint32_t>(ped_.address + S::kMoveStateWord, 4);
  // Only the x and z speeds are written. The y speed at offset 4 is left alone and is expected as
  // 0.000.
  mem_.Object(ped_.address + S::kMoveSpeed, 12).F32(0, 0.1f).F32(8, -0.5f);
  char out[kPedStateLineSize];
  FormatPedStateLine(ped_.address, out);
  char want[kPedStateLineSize];
  std::snprintf(want, sizeof want,
                "model=7 entFlags=0x0000000D (coll=1 static=1 contacted=1) groundZ=1.25 dz=+1.75 pedState=50 "
                "moveState=4 inVeh=1 myVeh=%p spd=(0.100 0.000 -0.500)",
                P(car));
  EXPECT_STREQ(out, want);
  // The buffer still holds the full line from the call before, so the short text also shows that
  // old content is replaced.
  FormatPedStateLine(0, out);
  EXPECT_STREQ(out, "no-ped");
  mem_.PokeValue<uint32_t>(ped_.address + S::kMatrix, 0);
  FormatPedStateLine(ped_.address, out);
  EXPECT_STREQ(out, "phys-read-faulted") << "no matrix reads as a fault";
  // There is no result to compare: the check is that the call returns.
  FormatPedStateLine(ped_.address, nullptr);  // nothing to write into
}

TEST_F(PedText, TaskSlots) {
  const uint32_t task = 0x03000300;
  // Slots are four bytes wide, so offset 12 is index 3: the task shows up as the fourth primary
  // pointer and as active=3.
  mem_.PokeValue<uint32_t>(ped_.taskManager + 12, task);
  char out[176];
  FormatTaskSlots(ped_.address, out, sizeof out);
  char want[176];
  std::snprintf(want, sizeof want, "pri=[%p %p %p %p %p] sec0=%p active=3", P(0), P(0), P(0), P(task), P(0), P(0));
  EXPECT_STREQ(out, want);
  // Offset 20 lies just past the five primary slots, where sec0 is read. One unreadable slot
  // replaces the whole line, even though the primary slots could be read.
  mem_.InjectFault(ped_.taskManager + 20, 4);
  FormatTaskSlots(ped_.address, out, sizeof out);
  EXPECT_STREQ(out, "taskmgr-read-faulted");
  // A null intelligence pointer and a zero ped share the text "no-taskmgr". A manager that exists
  // but cannot be read has its own text, so the two cases stay apart in a log.
  mem_.PokeValue<uint32_t>(ped_.address + S::kIntelligence, 0);
  FormatTaskSlots(ped_.address, out, sizeof out);
  EXPECT_STREQ(out, "no-taskmgr");
  FormatTaskSlots(0, out, sizeof out);
  EXPECT_STREQ(out, "no-taskmgr");
}

TEST_F(PedText, AnimsLineDescribesFiveAndCountsSixteen) {
  FakeOf<R::kFirstClumpAnim> first{R::kFirstClumpAnim};
  FakeOf<R::kNextClumpAnim> next{R::kNextClumpAnim};
  constexpr uint32_t kAnims = 0x01300000, kStride = 0x40, kHier = 0x01400000;
  // Twenty animations are four more than the walk takes, so n=16 can only come from the cap and
  // not from the end of the list.
  mem_.Map(kAnims, 20 * kStride);
  mem_.Object(kHier, 4).U32(0, 0xABCD1234);
  for (uint32_t i = 0; i < 20; ++i) {
    // The implausible pointer costs the second entry only its hash, printed as #00000000, and the
    // rest of it is still described. The id -3 is stored as 0xFFFD and must be printed as a signed
    // value.
    mem_.Object(kAnims + i * kStride, kStride)
        .Ptr(0x14, i == 1 ? 0x8000 : kHier)  // the second one's pointer is implausible
        .F32(0x18, 1.f).F32(0x20, 0.25f).F32(0x24, 1.5f)
        .U16(0x2C, static_cast<uint16_t>(i == 2 ? -3 : 100 + i)).U16(0x2E, 0x10);
  }
  first.Does([&](uint32_t) { return kAnims; });
  next.Does([&](uint32_t anim) { return anim + kStride < kAnims + 20 * kStride ? anim + kStride : 0u; });
  mem_.PokeValue<uint32_t>(ped_.address + S::kRwObject, 0x01200000);
  char out[kAnimsLineSize];
  FormatAnimsLine(ped_.address, out);
  EXPECT_STREQ(out,
               "anims: #ABCD1234(100)/0x10 w=1.00 t=0.250 s=1.50 #00000000(101)/0x10 w=1.00 t=0.250 s=1.50"
               " #ABCD1234(-3)/0x10 w=1.00 t=0.250 s=1.50 #ABCD1234(103)/0x10 w=1.00 t=0.250 s=1.50"
               " #ABCD1234(104)/0x10 w=1.00 t=0.250 s=1.50 (n=16)");
  EXPECT_EQ(std::get<0>(first.Calls()[0]), 0x01200000u);
  EXPECT_EQ(next.CallCount(), 15u) << "the walk stops at 16";

  // The fault hits the fourth animation, after three that can be read. No partial list is kept:
  // the line becomes the fault text alone.
  mem_.InjectFault(kAnims + 3 * kStride + 0x18, 4);
  FormatAnimsLine(ped_.address, out);
  EXPECT_STREQ(out, "anim-walk-faulted");
  mem_.PokeValue<uint32_t>(ped_.address + S::kRwObject, 0);
  FormatAnimsLine(ped_.address, out);
  EXPECT_STREQ(out, "anims: no-clump");
  FormatAnimsLine(0, out);
  EXPECT_STREQ(out, "no-ped");
}

TEST_F(PedText, MovePipeLine) {
  FakeOf<R::kSurfaceIsSteep> steep{R::kSurfaceIsSteep};
  steep.Returns(1);
  const uint32_t clump = 0x01200000, animData = 0x01210000, flagsAt = 0x01220000;
  mem_.Object(clump, 0x40).U8(0, 2).Ptr(0x20, animData);
  // The pointer at 0xC leads back to the ped's own root motion field, which is what pedPos=OK
  // reports.
  mem_.Object(animData, 0x20).Ptr(0xC, ped_.address + S::kRootMotion).Ptr(0x10, flagsAt);
  mem_.Object(flagsAt, 4).U8(0, 0x0C);
  mem_.PokeValue<uint32_t>(S::kClumpAnimOffsetVar, 0x20);
  mem_.PokeValue<uint8_t>(S::kReplayByte, 1);
  const uint32_t attached = 0x06000000, standOn = 0x06001000, movingList = 0x01500000;
  // The z speed is written as raw bits because the line prints it in hex: 0xBA83126F is about
  // -0.001 as a float, and the steep slope mark is expected beside it.
  qv::test::SimObjectBuilder(mem_, ped_.address)
      .Ptr(S::kRwObject, clump)
      .F32(S::kRootMotion, 0.5f).F32(S::kRootMotion + 4, -0.25f)
      .F32(0x550, 0.125f).F32(0x554, 0.f)
      .F32(S::kMoveSpeed, 0.01f).F32(S::kMoveSpeed + 4, 0.02f).U32(S::kMoveSpeed + 8, 0xBA83126F)
      .Ptr(S::kAttached, attached).U32(S::kPedFlagsWord, 0x00000001)
      .U32(S::kPedStateWord, 1).U32(S::kMoveStateWord, 4)
      .U32(S::kPhysFlags, 0x2020).U8(S::kCreatedBy, 2).Ptr(0xB4, movingList).U8(S::kSurface, 9)
      .F32(S::kSlope, 0.5f).F32(S::kSlope + 4, 0.f).F32(S::kSlope + 8, 1.f).Ptr(0x568, standOn);
  char out[kMovePipeLineSize];
  FormatMovePipeLine(ped_.address, out);
  char want[kMovePipeLineSize];
  std::snprintf(want, sizeof want,
                "MOVEPIPE local=(0.5000,-0.2500) shift=(0.1250,0.0000) vel=(0.0100,0.0200) pedPos=OK "
                "rootFlags=0C[hasVel=1 ignoreTrans=1] att=%p stand=1 replay=1 ps=1 ms=4 pedFlags@46C=00000001 "
                "physFlags@40=00002020[dontApplySpeed=1 disableMoveForce=1] createdBy=2 movingList=%p vtbl=%p "
                "velZ=BA83126F <-STEEP-SLOPE ARM surf=9 steep=1 n=(0.500,0.000,1.000) standOn=%p",
                P(attached), P(movingList), P(S::kPedVtable), P(standOn));
  EXPECT_STREQ(out, want);

  // Any address other than the ped's root motion must turn the text to pedPos=BAD.
  mem_.PokeValue<uint32_t>(animData + 0xC, 0x1234);
  // With a z speed of zero the mark disappears, so surf= follows the hex value directly.
  mem_.PokeValue<uint32_t>(ped_.address + S::kMoveSpeed + 8, 0);
  FormatMovePipeLine(ped_.address, out);
  EXPECT_NE(std::string(out).find("pedPos=BAD"), std::string::npos);
  EXPECT_NE(std::string(out).find("velZ=00000000 surf=9"), std::string::npos);
  mem_.InjectFault(ped_.address + 0x568, 4);
  FormatMovePipeLine(ped_.address, out);
  EXPECT_STREQ(out, "MOVEPIPE faulted");
  // Unlike the state and animation lines, this one is left empty for a zero ped.
  FormatMovePipeLine(0, out);
  EXPECT_STREQ(out, "");
}

}  // namespace
