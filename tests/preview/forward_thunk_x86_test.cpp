// The forwarding thunk and the Idle call splice on real 32-bit code: the
// original runs first with the caller's stack untouched (cdecl and stdcall
// stay balanced), its EAX survives our call, and a spliced Idle runs the
// remembered target, then ours.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "render/model_preview/forward_thunk.h"
#include "render/model_preview/idle_call_splice.h"
#include "support/log_capture.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::test;
using qv::render::ForwardSlot;
using qv::render::ForwardThunkAddress;
using qv::render::SetForwardTarget;

// Jumps planted at the game's addresses lead to stubs in this test, and g_order records the order
// in which stubs and After run. CallRaw then enters the code and reports EAX and how far the stack
// pointer moved. Two tests call the thunk directly, and the last goes through an Idle whose call
// site the splice has changed.
constexpr uint32_t kSplashSite = 0x58FF60;  // DisplaySplashScreen
constexpr uint32_t kIdle = 0x53E920, kCallSite = 0x53EAD3, kRenderEffects = 0x53E170, kOtherMod = 0x600000;

std::vector<std::string> g_order;
uint32_t g_arg = 0;

uint32_t __attribute__((cdecl)) NoArgOriginal() {
  g_order.push_back("original");
  return 0x11223344;
}
// With stdcall the callee removes its own four-byte argument, so the thunk must let it return with
// the stack laid out just as the caller left it.
uint32_t __attribute__((stdcall)) OneArgOriginal(uint32_t a) {
  g_order.push_back("original");
  g_arg = a;
  return 0x55667788;
}
void __attribute__((cdecl)) RenderEffectsStub() { g_order.push_back("RenderEffects"); }
void __attribute__((cdecl)) OtherModStub() { g_order.push_back("other mod"); }
void After() {
  g_order.push_back("ours");
  volatile uint32_t clobber = 0xDEADBEEF;  // a C++ routine may leave anything in EAX
  (void)clobber;
}

class ForwardThunkX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mapped image and the order list are shared by the tests, so each starts by clearing
    // them. Mapping comes first because the clearing works on that memory.
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    g_order.clear();
    g_arg = 0;
  }
};

TEST_F(ForwardThunkX86, CdeclWithoutArgumentsOriginalFirstResultKept) {
  SimGameImage::PlantJump(kSplashSite, reinterpret_cast<const void*>(&NoArgOriginal));
  SetForwardTarget(ForwardSlot::kSplash, kSplashSite, &After);
  const RawCallResult r = CallRaw({ForwardThunkAddress(ForwardSlot::kSplash), 0, 0, 0, {}});
  EXPECT_EQ(r.espDelta, 0);
  // After ran later than the original, yet the caller must still get the original's value.
  EXPECT_EQ(r.eax, 0x11223344u);
  EXPECT_EQ(g_order, (std::vector<std::string>{"original", "ours"}));
}

TEST_F(ForwardThunkX86, StdcallWithOneArgumentStaysBalanced) {
  SimGameImage::PlantJump(kSplashSite, reinterpret_cast<const void*>(&OneArgOriginal));
  SetForwardTarget(ForwardSlot::kSplash, kSplashSite, &After);
  const RawCallResult r = CallRaw({ForwardThunkAddress(ForwardSlot::kSplash), 0, 0, 1, {0xABCD}});
  EXPECT_EQ(r.espDelta, 0) << "the original popped its argument, as its callers expect";
  EXPECT_EQ(r.eax, 0x55667788u);
  EXPECT_EQ(g_arg, 0xABCDu);
  EXPECT_EQ(g_order, (std::vector<std::string>{"original", "ours"}));
}

TEST_F(ForwardThunkX86, SplicedIdleRunsTheRememberedTargetThenOurDraw) {
  LogCapture log;
  for (const auto& [target, stub, name] :
       {std::tuple{kRenderEffects, reinterpret_cast<const void*>(&RenderEffectsStub), "RenderEffects"},
        std::tuple{kOtherMod, reinterpret_cast<const void*>(&OtherModStub), "other mod"}}) {
    SimGameImage::Clear();
    g_order.clear();
    // Idle: jump to the call site, call the target, return.
    const uint32_t toSite = kCallSite - (kIdle + 5);
    SimGameImage::Write(kIdle, {0xE9, static_cast<uint8_t>(toSite), static_cast<uint8_t>(toSite >> 8),
                                static_cast<uint8_t>(toSite >> 16), static_cast<uint8_t>(toSite >> 24)});
    // A target below the site wraps round to the right negative offset: 0x53E170 - 0x53EAD8 gives
    // 0xFFFFF698.
    const uint32_t rel = target - (kCallSite + 5);
    // The 0xC3 after the call is a RET, which ends this short Idle and takes control back to
    // CallRaw.
    SimGameImage::Write(kCallSite, {0xE8, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8),
                                    static_cast<uint8_t>(rel >> 16), static_cast<uint8_t>(rel >> 24), 0xC3});
    SimGameImage::PlantJump(target, stub);
    // Protected before Install, so the splice has to make the code writable itself. The 0x200
    // bytes from Idle include the call site at offset 0x1B3.
    ASSERT_TRUE(SimGameImage::WriteProtect(kIdle, 0x200));

    qv::render::IdleCallSplice splice;
    ASSERT_TRUE(splice.Install(ForwardSlot::kPreview, &After));
    EXPECT_EQ(splice.OriginalTarget(), target);
    const RawCallResult r = CallRaw({kIdle, 0, 0, 0, {}});
    EXPECT_EQ(r.espDelta, 0);
    EXPECT_EQ(g_order, (std::vector<std::string>{name, "ours"}));
    ASSERT_TRUE(splice.Revert());
    // The lowest offset byte is the stock one again, 0x98 for the RenderEffects target.
    EXPECT_EQ(SimGameImage::Read(kCallSite, 5)[1], static_cast<uint8_t>(rel));
    // The next round clears and rewrites this code, so it must be writable again.
    ASSERT_TRUE(SimGameImage::Unprotect(kIdle, 0x200));
  }
}

}  // namespace
