// The layout as typed apart here, the hook-site check over page states and
// jumps already in place, and the shininess detour with its fallback.
#include <cstring>
#include <limits>

#include "platform/game_call.h"
#include "postfx/postfx_hooks_fixture.h"
#include "render/postfx/postfx_game_layout.h"
#include "support/fake_game_calls.h"

namespace qv::test {
namespace {

namespace L = render::postfx_layout;
using render::PostFX;

// The length is asserted before the bytes are compared, so memcmp cannot run past the end of the
// shorter copy.
void ExpectSame(const L::SiteBytes& site, const SiteCopy& copy) {
  SCOPED_TRACE(site.name);
  EXPECT_EQ(site.address, copy.address);
  ASSERT_EQ(site.length, copy.bytes.size());
  EXPECT_EQ(std::memcmp(site.bytes, copy.bytes.data(), site.length), 0);
}

// The numbers are typed out again instead of taken from the layout, because a mistyped address
// there would otherwise agree with itself.
TEST(PostFxLayout, SitesAndDataMatchAnIndependentCopy) {
  ExpectSame(L::kGetFxEnvShininessSite, kShininessCopy);
  ExpectSame(L::kRender2dStuffSite, kRender2dStuffCopy);
  ExpectSame(L::kRenderSceneSite, kRenderSceneCopy);
  EXPECT_EQ(L::kGetFxEnvShininess.Address(), 0x5D8AD0u);
  EXPECT_EQ(L::kRender2dStuff.Address(), 0x53E230u);
  EXPECT_EQ(L::kRenderScene.Address(), 0x53DF40u);
  EXPECT_EQ(L::kSpecIntensity, 0x8D12D0u);
  EXPECT_EQ(L::kRwDepthSurface, 0xC97C2Cu);
  EXPECT_EQ(L::kRwDepthCompanion, 0xC9808Cu);
  EXPECT_EQ(L::kSunDirections, 0xB7CA50u);
  EXPECT_EQ(L::kSunDirectionCount * L::kSunDirectionSize, 192u);
  EXPECT_EQ(L::kSunIndex, 0xB79FD0u);
  EXPECT_EQ(gta::routines::kCalcScreenCoors.Address(), 0x70CE30u);
  EXPECT_EQ(gta::routines::kFindPlayerPed.Address(), 0x56E210u);
}

// One way of spoiling a site and the answer expected for it. Code 1 means the bytes cannot be
// read, 2 that a jump or similar redirection already sits at the start, 3 that the bytes differ in
// another way, and 0 that they match.
struct SiteCase {
  const char* what;
  // Runs after the stock bytes are laid, so a case only describes its difference from a good site.
  void (*arrange)(SimMemory& sim, uint32_t at);
  uint8_t code;
  const char* dump;  // the byte line, or null when the site cannot be read
};

constexpr uint32_t kSite = 0x5D8AD0;

TEST_F(PostFxHooksFixture, HookSiteCheckRefusesWithItsCodeAndDumpsWhatItCanRead) {
  const SiteCase cases[] = {
      {"unmapped", [](SimMemory& s, uint32_t a) { s.Unmap(a & ~0xFFFu, 0x1000); }, 1, nullptr},
      {"guard page", [](SimMemory& s, uint32_t a) { s.SetPageProtection(a & ~0xFFFu, 0x1000, 0x20 | 0x100); }, 1,
       nullptr},
      {"no access", [](SimMemory& s, uint32_t a) { s.SetPageProtection(a & ~0xFFFu, 0x1000, 0x01); }, 1, nullptr},
      {"jmp rel32", [](SimMemory& s, uint32_t a) { s.Poke(a, {0xE9, 0x11, 0x22, 0x33, 0x44}); }, 2,
       "E9 11 22 33 44 0D C4 12 8D 00 8B 04 01 "},
      {"jmp rel8", [](SimMemory& s, uint32_t a) { s.Poke(a, {0xEB, 0x05}); }, 2, "EB 05 "},
      {"push ret", [](SimMemory& s, uint32_t a) { s.Poke(a, {0x68}); }, 2, "68 "},
      {"jmp [mem]", [](SimMemory& s, uint32_t a) { s.Poke(a, {0xFF, 0x25}); }, 2, "FF 25 "},
      {"one byte differs", [](SimMemory& s, uint32_t a) { s.Poke(a + 12, {0x02}); }, 3, "8B 0D C4 12 8D 00 8B 04 02 "},
      {"match", [](SimMemory&, uint32_t) {}, 0, nullptr},
  };
  for (const SiteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh page; otherwise the guard or no-access protection of an
    // earlier case could decide a later one.
    sim.Unmap(kSite & ~0xFFFu, 0x1000);
    LaySite(kShininessCopy);
    c.arrange(sim, kSite);
    const char* reason = "unset";
    // Both outputs start with values the check never gives here, which proves that they are
    // written on success too: code 0 and a null reason.
    uint8_t code = 99;
    EXPECT_EQ(fx.ValidateHookSite(kSite, L::kGetFxEnvShininessSite.bytes, 13, &reason, &code), c.code == 0);
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      EXPECT_STREQ(reason, render::ReflectionStatusText(c.code));
    } else {
      EXPECT_EQ(reason, nullptr);
    }
    sink.lines.clear();
    // The dump shows all 13 bytes as found, not just the changed ones: after a five-byte jump the
    // last eight are still the game's own.
    fx.LogHookSiteBytes("GetFxEnvShininess", kSite, 13);
    if (c.dump != nullptr) {
      ASSERT_EQ(sink.lines.size(), 1u);
      EXPECT_EQ(sink.lines[0].level, core::kLogWrn);
      EXPECT_NE(sink.lines[0].text.find(std::string("PostFX: GetFxEnvShininess @ 0x005D8AD0 found: ")),
                std::string::npos);
      EXPECT_NE(sink.lines[0].text.find(c.dump), std::string::npos) << sink.lines[0].text;
    } else if (c.code != 0) {
      EXPECT_TRUE(sink.lines.empty()) << "an unreadable site has no bytes to show";
    }
  }
  // Page protection has to be examined before the bytes are touched, by the check and by the dump
  // alike. In the game such a read would raise an access violation.
  EXPECT_EQ(sim.FaultCount(), 0u) << "nothing unreadable was read";
}

TEST_F(PostFxHooksFixture, ASiteRunningIntoAnUncommittedPageIsUnreadable) {
  // 0x601FF8 + 8 is 0x602000, the first byte of the page that is reserved but not committed. A
  // check of the first page alone would miss it.
  const uint32_t at = 0x00601FF8;  // 8 bytes on a code page, 5 beyond it
  sim.Map(0x00601000, 0x1000, SimMemory::kReadCode);
  sim.Poke(at, kShininessCopy.bytes.data(), 8);
  sim.ReservePages(0x00602000, 0x1000);
  uint8_t code = 0;
  EXPECT_FALSE(fx.ValidateHookSite(at, L::kGetFxEnvShininessSite.bytes, 13, nullptr, &code));
  EXPECT_EQ(code, 1);
  // The same address passes with a length of 8, so the refusal above came from the five bytes
  // beyond the page. The reason pointer may be null in either case.
  EXPECT_TRUE(fx.ValidateHookSite(at, L::kGetFxEnvShininessSite.bytes, 8, nullptr, &code));
}

// 0.7 * 1.6 is 1.12 and is capped at 1, while 1.3 with a multiplier of exactly 1 stays 1.3: the
// neutral setting must hand the game's value through, even one above the cap.
TEST(PostFxShininess, MultiplierScalesAndCapsUnlessExactlyOne) {
  const struct {
    float r, m, out;
  } rows[] = {{0.7f, 1.6f, 1.f}, {0.5f, 1.6f, 0.8f}, {0.42f, 1.f, 0.42f}, {1.3f, 1.f, 1.3f}, {0.f, 1.6f, 0.f},
              {0.8f, 0.5f, 0.4f}};
  for (const auto& r : rows) EXPECT_FLOAT_EQ(render::ScaledShininess(r.r, r.m), r.out) << r.r << " x " << r.m;
}

TEST_F(PostFxHooksFixture, ShininessDetourScalesTheGamesValueAndAnswersZeroWithoutATrampoline) {
  LayAllSites();
  fx.InstallShininessHook();
  ASSERT_TRUE(fx.shininessDetourInstalled);
  EXPECT_TRUE(sink.Has(core::kLogInf,
                       "PostFX: GetFxEnvShininess detour installed - per-material vehicle reflections available"));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_STREQ(Records()[0].name, "GetFxEnvShininess");
  EXPECT_EQ(Records()[0].target, reinterpret_cast<void*>(uintptr_t{0x5D8AD0}));
  // The fixture's hook kit hands out a trampoline at the target address plus a fixed bias, so the
  // fake routine has to answer there and not at the hooked address.
  const platform::GameRoutine<platform::CallConv::kCdecl, float(uint32_t)> trampoline{0x5D8AD0 + kTrampolineBias, "t"};
  FakeGameRoutine game(trampoline);
  game.Returns(0.5f);
  fx.reflectionMultiplier = 1.6f;
  // 0.5 from the game times 1.6. The argument must reach the original unchanged, as the next lines
  // check.
  EXPECT_FLOAT_EQ(fx.GetFxEnvShininessDetour(0x0BADC0DE), 0.8f);
  ASSERT_EQ(game.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(game.Calls()[0]), 0x0BADC0DEu);
  // With the detour in place the multiplier only travels through the field the detour reads; at 1
  // the game's 0.5 comes back as it is.
  fx.UpdateReflections(1.f);
  EXPECT_FLOAT_EQ(fx.GetFxEnvShininessDetour(1), 0.5f);
  // The detour tests the trampoline before calling it and answers 0 instead of jumping through a
  // null pointer.
  fx.shininessTrampoline = nullptr;
  EXPECT_EQ(fx.GetFxEnvShininessDetour(1), 0.f);
}

TEST_F(PostFxHooksFixture, ShininessFallsBackWhenTheSiteIsTakenOrTheKitRefuses) {
  LayAllSites();
  // A jump in the first byte makes the site check answer 2. The hook kit must then not be asked at
  // all, so the other mod's jump stays in place.
  sim.Poke(kSite, {0xE9, 0, 0, 0, 0});
  fx.InstallShininessHook();
  EXPECT_FALSE(fx.shininessDetourInstalled);
  EXPECT_EQ(fx.reflectionStatusCode, 2);
  EXPECT_EQ(sink.Count("PostFX: not hooking GetFxEnvShininess - another mod has already hooked this function - "
                       "standing down; falling back to the global reflection multiplier"),
            1);
  EXPECT_EQ(sink.Count("PostFX: GetFxEnvShininess @ 0x005D8AD0 found: E9 00 00 00 00 0D"), 1);
  EXPECT_TRUE(Records().empty());

  // Puts the stock bytes back so that the site check passes and the refusal can only come from the
  // kit, which has a status code of its own, 10.
  LayAllSites();
  HookKit().refuse.insert(kSite);
  fx.InstallShininessHook();
  EXPECT_FALSE(fx.shininessDetourInstalled);
  EXPECT_EQ(fx.reflectionStatusCode, 10);
  EXPECT_STREQ(fx.reflectionStatusReason, "MinHook refused to install the reflection detour");
  EXPECT_TRUE(sink.Has(core::kLogWrn,
                       "PostFX: GetFxEnvShininess detour failed - falling back to the global reflection multiplier"));
}

constexpr uint32_t kSpec = 0x8D12D0;

// A value away from 1.0 at the first probe is taken as someone else's. The state goes to -1 and
// stays there, so three frames give one log line, and the later multiplier of 1 does not write a
// "restored" value either.
TEST_F(PostFxHooksFixture, AForeignReflectionSettingIsLeftAloneForTheProcess) {
  sim.Map(kSpec & ~0xFFFu, 0x1000);
  sim.PokeValue(kSpec, 1.3f);
  for (int frame = 0; frame < 3; ++frame) fx.UpdateReflections(1.6f);
  fx.UpdateReflections(1.f);
  EXPECT_EQ(fx.reflectionState, -1);
  EXPECT_EQ(fx.reflectionStatusCode, 9);
  EXPECT_STREQ(fx.reflectionStatusReason,
               "the game's reflection setting is not at its stock value (another mod may already control it)");
  EXPECT_EQ(sink.Count("PostFX: gSpecIntensity is not the expected stock 1.0 - vehicle reflection boost disabled, "
                       "leaving it alone"),
            1);
  EXPECT_EQ(sim.PeekValue<float>(kSpec), 1.3f);
  sim.PokeValue(kSpec, std::numeric_limits<float>::quiet_NaN());
  // A second object is needed because fx has already settled on -1 and would not probe again. NaN
  // is a case of its own: a plain "too far from 1.0" comparison is false for it.
  PostFX other{render::PostFxDeps{&sink, &device, nullptr, nullptr, &render::GamePostFxHooks()}};
  other.ApplyReflectionBoost(1.6f);
  EXPECT_EQ(other.reflectionStatusCode, 9) << "not finite";
}

// The page of the setting is not mapped in this test, so the probe fails on reading, with code 8
// instead of the 9 for a foreign value.
TEST_F(PostFxHooksFixture, AnUnreadableReflectionSettingDisablesTheBoost) {
  fx.ApplyReflectionBoost(1.6f);
  EXPECT_EQ(fx.reflectionState, -1);
  EXPECT_EQ(fx.reflectionStatusCode, 8);
  EXPECT_EQ(sink.Count("PostFX: gSpecIntensity not readable - vehicle reflection boost disabled (unsupported "
                       "gta_sa.exe build?)"),
            1);
}

// The state is 0 before the probe and 1 after a good one. The value found is kept and serves as
// the base for the boost and as the value to put back, so the small offset from 1.0 has to survive
// the round trip.
TEST_F(PostFxHooksFixture, TheBoostIsSetAndSetBackOnlyAfterAGoodProbe) {
  sim.Map(kSpec & ~0xFFFu, 0x1000);
  sim.PokeValue(kSpec, 1.0005f);
  fx.RestoreSpecIntensity();  // nothing probed: nothing written
  EXPECT_EQ(sim.PeekValue<float>(kSpec), 1.0005f);
  fx.UpdateReflections(1.002f);  // within 0.995..1.005: no probe
  EXPECT_EQ(fx.reflectionState, 0);
  fx.UpdateReflections(1.6f);
  EXPECT_EQ(fx.reflectionState, 1);
  EXPECT_TRUE(fx.specIntensityChanged);
  // The boost multiplies what was found, not an assumed 1.0: 1.6 * 1.0005 is 1.6008.
  EXPECT_FLOAT_EQ(sim.PeekValue<float>(kSpec), 1.6f * 1.0005f);
  EXPECT_EQ(sink.Count("PostFX: gSpecIntensity validated - vehicle reflection boost available"), 1);
  fx.UpdateReflections(1.f);
  EXPECT_EQ(sim.PeekValue<float>(kSpec), 1.0005f);
  EXPECT_FALSE(fx.specIntensityChanged);
  // Boosted again so that the switch to the detour has something to undo. Were the global left
  // raised, it and the detour would both scale the reflections.
  fx.UpdateReflections(1.4f);
  fx.shininessDetourInstalled = true;  // the detour takes over: the global goes back
  fx.UpdateReflections(1.4f);
  EXPECT_EQ(sim.PeekValue<float>(kSpec), 1.0005f);
  EXPECT_FLOAT_EQ(fx.reflectionMultiplier, 1.4f);
  EXPECT_EQ(sink.Count("gSpecIntensity validated"), 1) << "probed once";
}

}  // namespace
}  // namespace qv::test
