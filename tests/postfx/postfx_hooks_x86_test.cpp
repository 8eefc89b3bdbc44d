// The game hooks on real 32-bit code at the game's addresses: each detour is
// made through the hook manager on a planted function holding its verified
// bytes and reached as the game reaches it; the two game routines the sun
// asks are called through their rows with their arguments in order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/hooks/hook_manager.h"
#include "core/settings/config.h"
#include "game/game_types.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_game_layout.h"
#include "render/postfx/postfx_hook_env.h"
#include "support/fake_os.h"
#include "support/fake_postfx_device.h"
#include "support/fake_postfx_hook_device.h"
#include "support/raw_call_x86.h"
#include "support/recording_sink.h"
#include "support/sim_game_image.h"

namespace qv::test {
namespace {

namespace L = render::postfx_layout;
using gta::GameVector;

// The environment's fx callback captures nothing, so it reaches the running case's object through
// this pointer.
render::PostFX* g_fx = nullptr;
std::vector<uint32_t> g_materials;
// Sampled inside GameHud, which lets the test tell whether the grade was drawn before or after the
// game's HUD.
size_t g_quadsWhenTheHudRan = 0;
int g_hudCalls = 0;
FakePostFxDevice* g_device = nullptr;

float __attribute__((cdecl)) GameShininess(uint32_t material) {
  g_materials.push_back(material);
  return 0.5f;
}
void __attribute__((cdecl)) GameHud() {
  ++g_hudCalls;
  g_quadsWhenTheHudRan = g_device->quads.size();
}

// The flags start at 9 so that the zeros expected later can only come from the call itself.
struct Projection {
  GameVector point;
  uintptr_t screen = 0, scaleX = 0, scaleY = 0;
  uint32_t flags[2] = {9, 9};
  int calls = 0;
} g_projection;
std::vector<int32_t> g_pedAsked;
uint8_t g_ped[0x100];
float g_matrix[16];

uint8_t __attribute__((cdecl)) Project(const GameVector* p, GameVector* s, float* sx, float* sy, uint8_t a, uint8_t b) {
  // The braced value is built in full before it is assigned, so calls + 1 still reads the old
  // count.
  g_projection = {*p, reinterpret_cast<uintptr_t>(s), reinterpret_cast<uintptr_t>(sx), reinterpret_cast<uintptr_t>(sy),
                  {a, b}, g_projection.calls + 1};
  *s = {320.f, 120.f, 80.f};
  *sx = *sy = 1.f;
  return 1;
}
uint32_t __attribute__((cdecl)) FindPed(int32_t player) {
  g_pedAsked.push_back(player);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_ped));
}

void Lay(const L::SiteBytes& site) { SimGameImage::Write(site.address, site.bytes, site.length); }

// Unlike the scripted fixture, this one works on the shared hook manager and patches code in the
// mapped image. SetUp saves the environment before replacing it, then takes the default one and
// swaps in just the recording device and this case's fx.
class PostFxHooksX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    saved_ = render::HookEnv();
    g_fx = &fx;
    g_device = &device;
    render::HookEnv() = render::DefaultPostFxHookEnv();
    render::HookEnv().device = &hookDevice;
    render::HookEnv().fx = [] { return g_fx; };
    fx.lastDevice = 0xD3D0;
  }
  void TearDown() override {
    // The shared manager outlives the case, so its hooks come out first, while g_fx still points
    // at a live object. Left in place, a detour would outlive the fx it works on.
    core::HookManager::Instance().RemoveAll();
    render::HookEnv() = saved_;
    g_fx = nullptr;
  }

  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  RecordingSink sink;
  FakePostFxDevice device;
  FakePostFxHookDevice hookDevice;
  core::Config config;
  render::PostFX fx{render::PostFxDeps{&sink, &device, nullptr, nullptr, &render::GamePostFxHooks()}};
  render::PostFxHookEnv saved_{};
};

TEST_F(PostFxHooksX86, TheShininessDetourIsCdeclAndScalesTheGamesValueOnTheX87Stack) {
  Lay(L::kGetFxEnvShininessSite);  // reads [0x8D12C4] + material, then goes on to the game's value
  // The bytes are little-endian and give the base 0x00C00000, so material 0x40 leads to address
  // 0x00C00040.
  SimGameImage::Write(0x8D12C4, {0x00, 0x00, 0xC0, 0x00});
  // The verified bytes are 13 long, so the jump sits right behind them and the unhooked remainder
  // of the function becomes GameShininess.
  SimGameImage::PlantJump(L::kGetFxEnvShininessSite.address + 13, reinterpret_cast<const void*>(&GameShininess));
  fx.InstallShininessHook();
  ASSERT_TRUE(fx.shininessDetourInstalled) << (sink.lines.empty() ? "" : sink.lines.back().text);
  fx.reflectionMultiplier = 1.6f;
  g_materials.clear();
  const RawFloatResult r = CallRawFloat({L::kGetFxEnvShininessSite.address, 0, 0, 1, {0x40}});
  // GameShininess returns 0.5, and 0.5 * 1.6 = 0.8.
  EXPECT_FLOAT_EQ(r.st0, 0.8f);
  // The one 4-byte argument is still on the stack after the return; a callee that popped it would
  // give 0.
  EXPECT_EQ(r.espDelta, -4) << "the caller drops its own argument";
  EXPECT_EQ(g_materials, std::vector<uint32_t>{0x40});
  // A multiplier of 1 passes the game's 0.5 through with the detour still installed.
  fx.reflectionMultiplier = 1.f;
  EXPECT_FLOAT_EQ(CallRawFloat({L::kGetFxEnvShininessSite.address, 0, 0, 1, {0x44}}).st0, 0.5f);
}

TEST_F(PostFxHooksX86, TheHudDetourGradesAndThenRunsTheGame) {
  Lay(L::kRender2dStuffSite);
  Lay(L::kRenderSceneSite);
  const uint32_t after = L::kRender2dStuffSite.address + 8;
  SimGameImage::Write(after, {0x83, 0xC4, 0x18});  // undoes the prologue's sub esp, 0x18
  // The three bytes before this jump rebalance the stack, so GameHud's own return finds the
  // original caller's address on top.
  SimGameImage::PlantJump(after + 3, reinterpret_cast<const void*>(&GameHud));
  config.Set("postfx_scene_hook", "1");
  fx.InstallSceneHooks(config);
  ASSERT_TRUE(fx.sceneHookInstalled);
  fx.serverEnabled = true;
  fx.tint[2] = 0.5f;
  g_hudCalls = 0;
  const RawCallResult r = CallRaw({L::kRender2dStuffSite.address, 0, 0, 0, {}});
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_EQ(g_hudCalls, 1);
  EXPECT_EQ(g_quadsWhenTheHudRan, 1u) << "the grade went in before the HUD";
  EXPECT_TRUE(fx.drawnAtSceneEnd);
}

TEST_F(PostFxHooksX86, TheSunAsksThePlayerAndTheProjectionThroughTheirRows) {
  SimGameImage::PlantJump(gta::routines::kCalcScreenCoors.Address(), reinterpret_cast<const void*>(&Project));
  SimGameImage::PlantJump(gta::routines::kFindPlayerPed.Address(), reinterpret_cast<const void*>(&FindPed));
  // A unit vector, as 0.36 + 0.64 = 1. At a distance of 600 it moves the point by 360 in y and 480
  // in z.
  const GameVector up{0.f, 0.6f, 0.8f};
  for (uint32_t i = 0; i < 16; ++i) {
    SimGameImage::Write(L::kSunDirections + 12 * i, reinterpret_cast<const uint8_t*>(&up), sizeof up);
  }
  const uint32_t index = 5;
  SimGameImage::Write(L::kSunIndex, reinterpret_cast<const uint8_t*>(&index), 4);
  std::memset(g_ped, 0, sizeof g_ped);
  const uint32_t matrix = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_matrix));
  // The ped holds a 32-bit pointer to its matrix at offset 0x14, and elements 12 to 14 of that
  // matrix are the position the sun point starts from. The expected point is therefore (100, 560,
  // 490).
  std::memcpy(g_ped + 0x14, &matrix, 4);
  g_matrix[12] = 100.f;
  g_matrix[13] = 200.f;
  g_matrix[14] = 10.f;
  g_pedAsked.clear();
  float u = 0, v = 0, vis = 0;
  ASSERT_TRUE(fx.GetSunScreenPosition(640, 480, &u, &v, &vis));
  EXPECT_EQ(g_pedAsked, std::vector<int32_t>{-1});
  EXPECT_EQ(g_projection.calls, 1);
  EXPECT_FLOAT_EQ(g_projection.point.x, 100.f);
  EXPECT_FLOAT_EQ(g_projection.point.y, 200.f + 0.6f * 600.f);
  EXPECT_FLOAT_EQ(g_projection.point.z, 10.f + 0.8f * 600.f);
  EXPECT_NE(g_projection.screen, 0u);
  // Two different addresses show that the scale outputs do not share one variable.
  EXPECT_NE(g_projection.scaleX, g_projection.scaleY);
  EXPECT_EQ(g_projection.flags[0], 0u);
  EXPECT_EQ(g_projection.flags[1], 0u);
  // Project answers pixel (320, 120), and the result is a fraction of the screen: 320 / 640 = 0.5
  // and 120 / 480 = 0.25.
  EXPECT_FLOAT_EQ(u, 0.5f);
  EXPECT_FLOAT_EQ(v, 0.25f);
  EXPECT_FLOAT_EQ(vis, 1.f);
}

}  // namespace
}  // namespace qv::test
