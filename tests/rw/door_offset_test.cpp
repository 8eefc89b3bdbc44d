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

// An arbitrary address: the fake hook hands it out as the trampoline, and the fake routine below
// answers there.
constexpr uint32_t kTrampoline = 0x00B00000;

std::vector<qv::core::HookSite> g_sites;
// Records the site and fills in the trampoline through the site's own pointer, as the guard needs
// an address to forward to. The default result counts as success.
qv::core::HookResult FakeHook(const qv::core::HookSite& site) {
  g_sites.push_back(site);
  *site.trampoline = reinterpret_cast<void*>(static_cast<uintptr_t>(kTrampoline));
  return {};
}

TEST(DoorOffsetGuard, BogusIndexesBecomeTheDriversDoorWithOneWarning) {
  // The guard's installed state and its warn-once state outlive a test, so they are reset before
  // and after.
  ResetDoorOffsetGuardForTest();
  qv::test::LogCapture log;
  ASSERT_TRUE(InstallDoorOffsetGuard(&FakeHook));
  ASSERT_EQ(g_sites.size(), 1u);
  EXPECT_EQ(g_sites[0].target, 0x6E3D10u);
  EXPECT_EQ(g_sites[0].detour, DoorOffsetDetour());
  // A repeated install reports success without calling the hook again.
  EXPECT_TRUE(InstallDoorOffsetGuard(&FakeHook));
  EXPECT_EQ(g_sites.size(), 1u) << "installed once";

  FakeGameRoutine game{routines::DoorOffsetRoutine(kTrampoline, "trampoline")};
  // Returns 0x1000 plus the index it was given, so the result alone shows which index got through:
  // 8192 gives 0x3000, while 8193 comes through as 0 and gives 0x1000.
  game.Does([](uint32_t, int32_t, int32_t index) -> uint32_t { return 0x1000u + static_cast<uint32_t>(index); });
  // Pairs of given and forwarded index. Both ends of the range, 0 and 8192, pass unchanged; their
  // outer neighbours become 0.
  const std::pair<int32_t, int32_t> cases[] = {{-1, 0}, {0, 0}, {8192, 8192}, {8193, 0}, {9000, 0}};
  for (const auto& [given, passed] : cases) {
    EXPECT_EQ(DoorOffsetBody(0x0C000000, 7, given), 0x1000u + static_cast<uint32_t>(passed)) << given;
    EXPECT_EQ(game.Calls().back(), std::make_tuple(0x0C000000u, 7, passed)) << given;
  }
  // The first case, -1, is the one logged, printed as unsigned hex. 8193 and 9000 follow in
  // silence.
  EXPECT_EQ(log.Count("[WRN]RenderWare: CCarEnterExit handed the door-offset table a bogus index 0xFFFFFFFF (group "),
            1u);
  EXPECT_EQ(log.Count("bogus index"), 1u) << "later bogus indexes are clamped silently";
  ResetDoorOffsetGuardForTest();
}

// One start-up line says how installing the guard went.
TEST(DoorOffsetGuard, InstallingSaysHowItWent) {
  struct Case {
    qv::core::HookError error;
    const char* line;
  } cases[] = {
      {qv::core::HookError::kNone, "[INF]RenderWare: CCarEnterExit door-offset accessor (0x6E3D10) bounds-guarded"},
      {qv::core::HookError::kBackendDown,
       "[WRN]RenderWare: MinHook unavailable - the CCarEnterExit door-offset table keeps its unchecked index"},
      {qv::core::HookError::kCreateFailed,
       "[WRN]RenderWare: could not hook the CCarEnterExit door-offset accessor (0x6E3D10) - an unrecognised"},
      {qv::core::HookError::kEnableFailed,
       "[WRN]RenderWare: could not hook the CCarEnterExit door-offset accessor (0x6E3D10) - an unrecognised"},
  };
  // The hook lambda below captures nothing, so the error it reports has to come from a static.
  static qv::core::HookError answer = qv::core::HookError::kNone;
  for (const Case& c : cases) {
    // Needed on each turn: after the successful first case the guard would count as installed and
    // not call the hook again.
    ResetDoorOffsetGuardForTest();
    qv::test::LogCapture log;
    answer = c.error;
    const bool ok = InstallDoorOffsetGuard([](const qv::core::HookSite& site) {
      qv::core::HookResult r;
      r.error = answer;
      // A failed hook leaves the trampoline unset.
      if (r.ok()) *site.trampoline = reinterpret_cast<void*>(static_cast<uintptr_t>(kTrampoline));
      return r;
    });
    EXPECT_EQ(ok, c.error == qv::core::HookError::kNone);
    EXPECT_EQ(log.Count(c.line), 1u) << c.line;
    // Matching the bare prefix catches a second line of whatever wording.
    EXPECT_EQ(log.Count("RenderWare:"), 1u) << "one line";
  }
  ResetDoorOffsetGuardForTest();
}

}  // namespace
