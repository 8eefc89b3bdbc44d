// The scene-end hooks: off by default, each refusal with its reason and the
// fallback to Present, the own scene target and the draw before the HUD.
#include "platform/game_call.h"
#include "postfx/postfx_hooks_fixture.h"
#include "support/fake_game_calls.h"

namespace qv::test {
namespace {

// Installs detours on the game's Render2dStuff and RenderScene through a scripted hook kit, then
// calls the detours by hand with a fake routine standing at the trampoline address. The install
// tests lay the site bytes and set the options before InstallSceneHooks, and read the outcome from
// the fields of fx, the log sink and the hook records. The last two tests skip the install and
// fill in the trampoline field themselves, so only the detour's own behaviour counts there.
constexpr uint32_t kHud = 0x53E230, kScene = 0x53DF40;
using VoidCall = platform::GameRoutine<platform::CallConv::kCdecl, void()>;
// A fake routine must stand exactly where the detour jumps for the original code, which is the
// hooked address plus kTrampolineBias. The last two tests write the same sum into the trampoline
// fields.
constexpr VoidCall kHudTrampoline{kHud + kTrampolineBias, "hud"};
constexpr VoidCall kSceneTrampoline{kScene + kTrampolineBias, "scene"};

constexpr const char* kDrawingAtPresent =
    "drawing at Present (the scene-end hook is disabled: capturing the frame there needs StretchRect, which D3D9 "
    "forbids inside a scene and which produced flicker)";

TEST_F(PostFxHooksFixture, ByDefaultTheGradeDrawsAtPresentAndNothingIsHooked) {
  LayAllSites();
  fx.InstallSceneHooks(config);
  EXPECT_STREQ(fx.sceneHookReason, kDrawingAtPresent);
  EXPECT_TRUE(sink.Has(core::kLogInf, "PostFX: scene-end hook off (postfx_scene_hook=0) - the grade draws at Present "
                                      "and will also cover the HUD"));
  EXPECT_FALSE(fx.sceneHookInstalled);
  EXPECT_TRUE(Records().empty());
  // No record and no call into the hook kit: with the option off, the decision falls before any
  // install is tried.
  EXPECT_TRUE(HookKit().calls.empty());
}

TEST_F(PostFxHooksFixture, ARefusedRender2dStuffFallsBackToPresent) {
  LayAllSites();
  // Only the fourth byte changes, so the site still begins with A1 and counts as a different
  // build. The dump expected below shows the poked CA in fourth place.
  sim.Poke(kHud + 3, {0xCA});
  SetOption("postfx_scene_hook", "1");
  fx.InstallSceneHooks(config);
  EXPECT_FALSE(fx.sceneHookInstalled);
  EXPECT_STREQ(fx.sceneHookReason, "byte signature mismatch (not the gta_sa.exe 1.0 US build this was built against)");
  EXPECT_EQ(sink.Count("PostFX: postfx_scene_hook=1 - EXPERIMENTAL."), 1);
  EXPECT_EQ(sink.Count("PostFX: not hooking Render2dStuff - byte signature mismatch"), 1);
  EXPECT_EQ(sink.Count("PostFX: Render2dStuff @ 0x0053E230 found: A1 24 7B CA 00 83 EC 18 "), 1);
  EXPECT_TRUE(Records().empty());

  // A new instance over freshly laid sites passes the signature check, so this refusal can come
  // only from the kit. Both instances log to the same sink, so the counts cover the two of them.
  PostFX other{render::PostFxDeps{&sink, &device, nullptr, nullptr, &render::GamePostFxHooks()}};
  LayAllSites();
  HookKit().refuse.insert(kHud);
  other.InstallSceneHooks(config);
  EXPECT_FALSE(other.sceneHookInstalled);
  EXPECT_STREQ(other.sceneHookReason, "MinHook refused to install the detour");
  EXPECT_EQ(sink.Count("PostFX: Render2dStuff detour failed to install - drawing at Present instead"), 1);
}

TEST_F(PostFxHooksFixture, ARefusedRenderSceneSwitchesTheOwnTargetOffWithItsReason) {
  SetOption("postfx_scene_hook", "1");
  SetOption("postfx_own_rt", "1");
  LayAllSites();
  // EB is the x86 short jump. On the first byte of the routine it reads as another mod's detour,
  // not as a wrong build, and gets its own reason.
  sim.Poke(kScene, {0xEB});
  fx.InstallSceneHooks(config);
  // The two hooks stand or fall separately: Render2dStuff stays hooked with no refusal reason,
  // while the refused RenderScene clears the ownTargetEnabled option.
  EXPECT_TRUE(fx.sceneHookInstalled);
  EXPECT_EQ(fx.sceneHookReason, nullptr);
  EXPECT_FALSE(fx.options.ownTargetEnabled);
  EXPECT_EQ(fx.ownTargetReason, "another mod has already hooked this function - standing down");
  EXPECT_EQ(sink.Count("PostFX: not hooking RenderScene - another mod has already hooked this function - standing "
                       "down; scene render-target ownership disabled"),
            1);
  EXPECT_EQ(sink.Count("PostFX: RenderScene @ 0x0053DF40 found: EB "), 1);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_STREQ(Records()[0].name, "Render2dStuff");

  PostFX other{render::PostFxDeps{&sink, &device, nullptr, nullptr, &render::GamePostFxHooks()}};
  // The first manager already holds the Render2dStuff record from fx, so the second instance gets
  // its own. It has to be in HookEnv before InstallSceneHooks runs.
  core::HookManager otherHooks(kScriptedHookKit);
  render::HookEnv().hooks = &otherHooks;
  LayAllSites();
  HookKit().refuse.insert(kScene);
  other.InstallSceneHooks(config);
  EXPECT_TRUE(other.sceneHookInstalled);
  EXPECT_FALSE(other.options.ownTargetEnabled);
  EXPECT_EQ(other.ownTargetReason, "MinHook refused the RenderScene detour");
  EXPECT_TRUE(sink.Has(core::kLogWrn, "PostFX: RenderScene detour failed - scene render-target ownership disabled"));
}

TEST_F(PostFxHooksFixture, BothHooksInstalledAndTheWorldGoesIntoOurTargetBeforeTheGameDrawsIt) {
  SetOption("postfx_scene_hook", "1");
  SetOption("postfx_own_rt", "1");
  LayAllSites();
  fx.InstallSceneHooks(config);
  ASSERT_TRUE(fx.sceneHookInstalled);
  EXPECT_TRUE(fx.options.ownTargetEnabled);
  // Render2dStuff is hooked first and RenderScene second, so index 1 is the scene's record.
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].trampoline, fx.renderSceneTrampoline);
  EXPECT_TRUE(sink.Has(core::kLogInf,
                       "PostFX: RenderScene detour installed - the world renders into our own target (postfx_own_rt=1)"));
  EXPECT_TRUE(sink.Has(core::kLogInf, "PostFX: Render2dStuff detour installed - the grade now draws under the HUD"));

  FakeGameRoutine game(kSceneTrampoline);
  size_t targetsWhenTheGameRan = 0;
  // The count is taken while the original routine runs. Checked only afterwards, it could not tell
  // whether the target was bound before or after the world was drawn.
  game.Does([&] { targetsWhenTheGameRan = hookDevice.targets.size(); });
  fx.RenderSceneDetour();
  EXPECT_EQ(game.CallCount(), 1u);
  EXPECT_EQ(targetsWhenTheGameRan, 1u);
  ASSERT_NE(fx.ownTargetSurface, 0u);
  // One entry in the list means the detour binds our surface once and does not switch back before
  // it returns.
  EXPECT_EQ(hookDevice.targets, std::vector<render::GpuObject>{fx.ownTargetSurface});
  // Opaque black in D3D's ARGB order.
  EXPECT_EQ(hookDevice.clears, std::vector<uint32_t>{0xFF000000u});
  EXPECT_EQ(fx.ownTargetWidth, 1280u);
  EXPECT_TRUE(fx.worldInOwnTarget);
  EXPECT_TRUE(fx.ownTargetInUse);
}

TEST_F(PostFxHooksFixture, AMultisampledBackBufferKeepsTheWorldOnItGivingTheReasonOnce) {
  fx.options.ownTargetEnabled = true;
  fx.renderSceneTrampoline = reinterpret_cast<void*>(uintptr_t{kScene + kTrampolineBias});
  hookDevice.backBuffer.multiSampleType = 4;
  FakeGameRoutine game(kSceneTrampoline);
  // Three frames show that the original runs each time, while the refusal is logged once and
  // leaves no texture behind.
  for (int frame = 0; frame < 3; ++frame) fx.RenderSceneDetour();
  EXPECT_EQ(game.CallCount(), 3u);
  EXPECT_TRUE(hookDevice.targets.empty());
  EXPECT_FALSE(fx.worldInOwnTarget);
  EXPECT_EQ(fx.ownTargetReason,
            "the backbuffer is multisampled (AA is on) and a D3D9 texture cannot be; the grade draws at Present instead");
  EXPECT_EQ(sink.Count("PostFX: scene RT ownership unavailable - MSAA backbuffer"), 1);
  EXPECT_EQ(device.LiveTextures(), 0);
}

TEST_F(PostFxHooksFixture, TheHudDetourGradesFirstThenRunsTheGameEvenAfterAFault) {
  fx.render2dStuffTrampoline = reinterpret_cast<void*>(uintptr_t{kHud + kTrampolineBias});
  fx.serverEnabled = true;
  fx.tint[1] = 0.5f;
  FakeGameRoutine game(kHudTrampoline);
  // 99 is a value no expected outcome gives, so a callback that never ran cannot pass for a count
  // of 0 or 1.
  size_t quadsWhenTheGameRan = 99;
  game.Does([&] { quadsWhenTheGameRan = device.quads.size(); });
  fx.Render2dStuffDetour();
  EXPECT_EQ(game.CallCount(), 1u);
  EXPECT_EQ(quadsWhenTheGameRan, 1u) << "the tint was drawn before the HUD";
  EXPECT_TRUE(fx.drawnAtSceneEnd);
  // drawnAtSceneEnd, set by the detour, is what makes Present skip its own grade: the quad count
  // stays at 1.
  fx.RenderAtPresent(kHookDevice);
  EXPECT_EQ(device.quads.size(), 1u) << "Present does not grade the frame twice";

  // Cleared by hand, so that the false expected below shows this call did not set it again.
  fx.drawnAtSceneEnd = false;
  device.target = 1;  // the game drew somewhere else: nothing to grade here
  fx.Render2dStuffDetour();
  EXPECT_EQ(device.quads.size(), 1u);
  EXPECT_FALSE(fx.drawnAtSceneEnd);

  device.target = FakePostFxDevice::kBackBuffer;
  device.healthThrows = true;
  fx.Render2dStuffDetour();
  // The original ran on all three detour calls: graded, skipped for a foreign target, and faulted.
  // If a fault kept it from running, the HUD would vanish for that frame.
  EXPECT_EQ(game.CallCount(), 3u);
  EXPECT_EQ(sink.Count("PostFX: SEH-caught fault in the scene-end draw (#1) - frame skipped"), 1);
}

}  // namespace
}  // namespace qv::test
