// HookManager over the real engine on code in the simulated game image.
#include <gtest/gtest.h>

#include <cstring>

#include "core/hooks/hook_manager.h"
#include "support/sim_game_image.h"

namespace qv::core {
namespace {

using test::SimGameImage;

constexpr uint32_t kAdd7 = 0x6B89B0;    // cdecl int f(int a) = a + 7
constexpr uint32_t kLooping = 0x6E3D10;  // begins with a loop instruction: cannot be relocated

using Fn = int (*)(int);
Fn g_orig;
int Detour(int a) { return g_orig(a) * 10; }

void* At(uint32_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

TEST(HookManagerX86, HookUnhookAndDoubleHookOnRealCode) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Write(kAdd7, {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x83, 0xC0, 0x07, 0x5D, 0xC3});
  SimGameImage::Write(kLooping, {0xE2, 0x04, 0x90, 0x90, 0x90, 0xC3});
  const Fn add7 = reinterpret_cast<Fn>(At(kAdd7));
  HookManager manager;
  ASSERT_TRUE(manager.Init());

  EXPECT_EQ(add7(1), 8);
  ASSERT_TRUE(manager.Hook(At(kAdd7), reinterpret_cast<void*>(&Detour), reinterpret_cast<void**>(&g_orig)));
  EXPECT_EQ(add7(1), 80);

  void* second = nullptr;
  EXPECT_FALSE(manager.Hook(At(kAdd7), reinterpret_cast<void*>(&Detour), &second));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(manager.Records().size(), 1u);
  EXPECT_EQ(add7(1), 80) << "the first hook stays";

  void* failed = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(manager.Hook(At(kLooping), reinterpret_cast<void*>(&Detour), &failed));
  EXPECT_EQ(manager.Records().size(), 1u);

  EXPECT_TRUE(manager.Unhook(reinterpret_cast<void*>(g_orig)));
  EXPECT_TRUE(manager.Records().empty());
  EXPECT_EQ(add7(1), 8);

  ASSERT_TRUE(manager.Hook(At(kAdd7), reinterpret_cast<void*>(&Detour), reinterpret_cast<void**>(&g_orig)));
  manager.RemoveAll();
  EXPECT_TRUE(manager.Records().empty());
  EXPECT_EQ(add7(2), 9);
}

// Another module hooked the function on top of ours: its trampoline jumps into
// our detour, so Unhook leaves ours in, keeps the record and says so.
TEST(HookManagerX86, UnhookUnderAnotherModulesHookLeavesOursIn) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Write(kAdd7, {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x83, 0xC0, 0x07, 0x5D, 0xC3});
  const Fn add7 = reinterpret_cast<Fn>(At(kAdd7));
  HookManager manager;
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Hook(At(kAdd7), reinterpret_cast<void*>(&Detour), reinterpret_cast<void**>(&g_orig)));
  // The other module: its trampoline is a copy of our jump, relocated.
  constexpr uint32_t kOtherTrampoline = 0x6B9000;
  constexpr uint32_t kOtherDetour = 0x6B9100;  // jmp to its trampoline: passes everything on
  uint8_t ourJump[5];
  std::memcpy(ourJump, At(kAdd7), 5);
  int32_t rel;
  std::memcpy(&rel, ourJump + 1, 4);
  const uint32_t ourDetour = kAdd7 + 5 + static_cast<uint32_t>(rel);
  const auto jumpFrom = [](uint32_t at, uint32_t to) {
    const int32_t r = static_cast<int32_t>(to - (at + 5));
    uint8_t j[5] = {0xE9};
    std::memcpy(j + 1, &r, 4);
    SimGameImage::Write(at, j, 5);
  };
  jumpFrom(kOtherTrampoline, ourDetour);
  jumpFrom(kOtherDetour, kOtherTrampoline);
  jumpFrom(kAdd7, kOtherDetour);
  EXPECT_EQ(add7(1), 80);

  EXPECT_FALSE(manager.Unhook(reinterpret_cast<void*>(g_orig)));
  EXPECT_EQ(manager.Records().size(), 1u);
  EXPECT_EQ(add7(1), 80) << "our detour still runs, with its trampoline";

  // The other module unhooks (our jump back): now ours comes out.
  SimGameImage::Write(kAdd7, ourJump, 5);
  EXPECT_TRUE(manager.Unhook(reinterpret_cast<void*>(g_orig)));
  EXPECT_TRUE(manager.Records().empty());
  EXPECT_EQ(add7(1), 8);
}

}  // namespace
}  // namespace qv::core
