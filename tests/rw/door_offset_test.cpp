// The door-offset guard: indexes outside 0..8192 reach the game as the
// driver's door, the first one logged once; the game's result comes back.
#include <gtest/gtest.h>

#include <vector>

#include "assets/rw/door_offset_guard.h"
#include "assets/rw/rw_routines.h"
#include "support/fake_game_calls.h"
#include "support/log_capture.h"

namespace {

using namespace qv::assets::rw;
using qv::test::FakeGameRoutine;

constexpr uint32_t kTrampoline = 0x00B00000;

std::vector<qv::core::HookSite> g_sites;
qv::core::HookResult FakeHook(const qv::core::HookSite& site) {
  g_sites.push_back(site);
  *site.trampoline = reinterpret_cast<void*>(static_cast<uintptr_t>(kTrampoline));
  return {};
}

TEST(DoorOffsetGuard, BogusIndexesBecomeTheDriversDoorWithOneWarning) {
  ResetDoorOffsetGuardForTest();
  qv::test::LogCapture log;
  ASSERT_TRUE(InstallDoorOffsetGuard(&FakeHook));
  ASSERT_EQ(g_sites.size(), 1u);
  EXPECT_EQ(g_sites[0].target, 0x6E3D10u);
  EXPECT_EQ(g_sites[0].detour, DoorOffsetDetour());
  EXPECT_TRUE(InstallDoorOffsetGuard(&FakeHook));
  EXPECT_EQ(g_sites.size(), 1u) << "installed once";

  FakeGameRoutine game{routines::DoorOffsetRoutine(kTrampoline, "trampoline")};
  game.Does([](uint32_t, int32_t, int32_t index) -> uint32_t { return 0x1000u + static_cast<uint32_t>(index); });
  const std::pair<int32_t, int32_t> cases[] = {{-1, 0}, {0, 0}, {8192, 8192}, {8193, 0}, {9000, 0}};
  for (const auto& [given, passed] : cases) {
    EXPECT_EQ(DoorOffsetBody(0x0C000000, 7, given), 0x1000u + static_cast<uint32_t>(passed)) << given;
    EXPECT_EQ(game.Calls().back(), std::make_tuple(0x0C000000u, 7, passed)) << given;
  }
  EXPECT_EQ(log.Count("[WRN]RenderWare: CCarEnterExit handed the door-offset table a bogus index 0xFFFFFFFF (group "),
            1u);
  EXPECT_EQ(log.Count("bogus index"), 1u) << "later bogus indexes are clamped silently";
  ResetDoorOffsetGuardForTest();
}

}  // namespace
