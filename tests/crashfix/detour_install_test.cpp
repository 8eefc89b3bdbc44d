// Installing and removing the detour fixes through a private hook manager
// over a scripted kit: the bytes checked first, both-or-neither, the optional
// second detour, and one record per function after a switch off and on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crashfix/crashfix_fixture.h"
#include "fixes/crash/detour_fixes.h"

namespace qv::test {
namespace {

namespace c = fixes::crash;
using c::Detour;

// Zero-pads to eight upper-case digits because the kit's call log spells addresses that way:
// 0x70FAE0 becomes "0070FAE0". Anything shorter or in lower case would fail the string comparisons
// below.
std::string HexTarget(uintptr_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(v));
  return b;
}

// Keeps the order of the records, so comparing the result with a fix's target list checks the
// order of hooking as well as the set.
std::vector<uintptr_t> Targets(const std::vector<core::HookRecord>& records) {
  std::vector<uintptr_t> out;
  for (const auto& r : records) out.push_back(reinterpret_cast<uintptr_t>(r.target));
  return out;
}

// One row of the table that drives the parameterized tests. The two vectors run in parallel:
// detours[i] is the detour placed on targets[i], and targets are listed in the order the hook
// records are expected.
struct DetourFix {
  const char* id;
  bool (*install)();
  bool (*uninstall)();
  std::vector<uintptr_t> targets;
  std::vector<Detour> detours;  // one per target
  uint32_t verified;       // a site whose bytes must match (the radar fix checks none)
  const char* mismatch;    // nullptr: refused silently
};

// The position of a row is the test parameter, and its id becomes part of the test name, so ids
// must be unique and hold only letters, digits and underscores. The verified address need not be a
// hooked function: for colshadow 0x535300 is only compared, yet a wrong byte there must still stop
// both hooks.
const DetourFix kFixes[] = {
    {"radar_camtarget_crash", &c::InstallRadarFix, &c::UninstallRadarFix, {0x583670}, {Detour::kRadar}, 0x583670, nullptr},
    {"colshadow_stale_crash", &c::InstallColShadowFix, &c::UninstallColShadowFix, {0x710310, 0x70FAE0}, {Detour::kColShadowRegister, Detour::kColShadowUse}, 0x535300,
     "GtaPatches: colshadow_stale_crash - game bytes do not match 1.0 US at 0x710310 / 0x70FAE0 / 0x535300, patch not "
     "installed"},
    {"envmap_null_raster", &c::InstallEnvMapFix, &c::UninstallEnvMapFix, {0x705D20, 0x706870}, {Detour::kEnvMapUse, Detour::kEnvMapRebuild}, 0x70694A,
     "GtaPatches: envmap_null_raster - bajty hry nesedi s 1.0 US na 0x705D20 / 0x705D45 / 0x70694A, patch "
     "nenainstalovan"},
    {"animassoc_noclump_crash", &c::InstallAnimAssocFix, &c::UninstallAnimAssocFix, {0x4D6C00}, {Detour::kAnimAssoc}, 0x4D6C00,
     "GtaPatches: animassoc_noclump_crash - bajty hry nesedi s 1.0 US na 0x4D6C00, patch nenainstalovan"},
    {"vehicle_noclump_alpha", &c::InstallVehicleFadeFix, &c::UninstallVehicleFadeFix, {0x6D2980}, {Detour::kVehicleFade}, 0x6D2980, nullptr},
    {"texfind_nulldict_crash", &c::InstallTexFindFix, &c::UninstallTexFindFix, {0x7F39F0}, {Detour::kTexFind}, 0x7F39F0,
     "GtaPatches: texfind_nulldict_crash - bajty hry nesedi s 1.0 US na 0x7F39F0, patch nenainstalovan"},
    {"rwdynvb_nullbuffer_crash", &c::InstallDynVbFix, &c::UninstallDynVbFix, {0x7F5A00}, {Detour::kDynVb}, 0x7F5A00,
     "GtaPatches: rwdynvb_nullbuffer_crash - bajty hry nesedi s 1.0 US na 0x7F5A00, patch nenainstalovan"},
};

// The parameter is an index into kFixes, which lets one test body run against each row.
class DetourInstall : public CrashFixFixture, public ::testing::WithParamInterface<size_t> {
 protected:
  const DetourFix& Fix() const { return kFixes[GetParam()]; }
};

// Install and uninstall report whether the wanted state holds, so repeating either one returns
// true and changes nothing. The second install after a removal shows that no stale record survives
// to make a duplicate.
TEST_P(DetourInstall, SwitchedOffAndOnLeavesOneNamedDetourPerFunction) {
  ASSERT_TRUE(Fix().install());
  EXPECT_TRUE(Fix().install());  // already in
  EXPECT_EQ(Targets(Records()), Fix().targets);
  ASSERT_TRUE(Fix().uninstall());
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(Fix().uninstall());  // already out
  ASSERT_TRUE(Fix().install());
  const auto records = Records();
  EXPECT_EQ(Targets(records), Fix().targets);
  for (const auto& r : records) {
    EXPECT_STREQ(r.name, Fix().id);
    // The scripted kit places each trampoline at a fixed distance from its target, so the expected
    // address can be computed instead of looked up.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.trampoline), reinterpret_cast<uintptr_t>(r.target) + kTrampolineBias);
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST_P(DetourInstall, ABytesMismatchHooksNothing) {
  // The mask rounds down to the start of the 4 KiB page, so 0x70694A maps 0x706000 to 0x706FFF.
  // The page has to be readable as code for the byte check to reach the altered byte.
  sim.Map(Fix().verified & ~0xFFFu, 0x1000, SimMemory::kReadCode);
  sim.Poke(Fix().verified, {0xCC});
  if (std::string(Fix().id) == "radar_camtarget_crash") {
    EXPECT_TRUE(Fix().install());  // nothing to verify
    return;
  }
  EXPECT_FALSE(Fix().install());
  EXPECT_TRUE(Records().empty());
  // No kit call at all means the bytes are compared before the first hook is created, so there is
  // nothing to roll back.
  EXPECT_TRUE(Kit().calls.empty());
  if (Fix().mismatch != nullptr) {
    EXPECT_TRUE(log.Has(core::kLogWrn, Fix().mismatch));
  } else {
    EXPECT_TRUE(log.lines.empty());
  }
}

// Refusing the first target must also keep a two-target fix from hooking its second one. The later
// success shows that a refused attempt leaves no state behind that would block a retry.
TEST_P(DetourInstall, ARefusedHookLeavesTheFixOff) {
  Kit().refuse.insert(Fix().targets[0]);
  EXPECT_FALSE(Fix().install());
  EXPECT_TRUE(Records().empty());
  Kit().refuse.clear();
  EXPECT_TRUE(Fix().install());
}

// Switching off while a detour is still reached from the game (the kit refused
// to disable it, or another module hooked the function on top of ours): the fix
// stays on and that detour keeps its trampoline, so it still calls the game.
// The others come out; a later switch-off finishes once the kit lets go.
TEST_P(DetourInstall, ADetourLeftInKeepsItsTrampolineAndTheFixOn) {
  // Each status is tried with each target as the stuck one. A round ends with everything removed,
  // which the next round's install relies on.
  for (platform::MH_STATUS why : {platform::MH_ERROR_MEMORY_PROTECT, platform::MH_ERROR_CODE_CHANGED}) {
    for (size_t stuck = 0; stuck < Fix().targets.size(); ++stuck) {
      SCOPED_TRACE(std::to_string(why) + " target " + std::to_string(stuck));
      ASSERT_TRUE(Fix().install());
      Kit().disable[Fix().targets[stuck]] = why;
      EXPECT_FALSE(Fix().uninstall());
      EXPECT_EQ(Targets(Records()), std::vector<uintptr_t>{Fix().targets[stuck]});
      for (size_t i = 0; i < Fix().detours.size(); ++i) {
        // A zero trampoline means the detour is out. With colshadow and stuck = 1, the entry for
        // 0x710310 must read 0 while the one for 0x70FAE0 still reads its target plus the bias.
        EXPECT_EQ(c::Trampoline(Fix().detours[i]), i == stuck ? Fix().targets[i] + kTrampolineBias : 0u) << i;
      }
      EXPECT_FALSE(Fix().uninstall()) << "tried again, still in";
      EXPECT_EQ(c::Trampoline(Fix().detours[stuck]), Fix().targets[stuck] + kTrampolineBias);

      Kit().disable.clear();
      // Dropping the earlier calls leaves just the last switch-off in the list. It must touch the
      // stuck target alone, since a detour that already came out must not be disabled or removed
      // twice.
      Kit().calls.clear();
      EXPECT_TRUE(Fix().uninstall());
      EXPECT_EQ(Kit().calls, (std::vector<std::string>{"disable " + HexTarget(Fix().targets[stuck]),
                                                        "remove " + HexTarget(Fix().targets[stuck])}));
      EXPECT_TRUE(Records().empty());
      for (Detour d : Fix().detours) EXPECT_EQ(c::Trampoline(d), 0u);
    }
  }
}

// Range excludes its upper end, so the seven rows give indexes 0 to 6. A new row in kFixes is
// picked up here without further change.
INSTANTIATE_TEST_SUITE_P(EachFix, DetourInstall, ::testing::Range<size_t>(0, std::size(kFixes)),
                         [](const auto& info) { return std::string(kFixes[info.param].id); });

// Both colshadow hooks go in or neither does. The call list shows the rollback: the second create
// is refused, so it has nothing to undo, and the first hook is disabled before it is removed.
TEST_F(CrashFixFixture, ColshadowSecondHookFailingLeavesNeitherHooked) {
  Kit().refuse.insert(0x70FAE0);
  EXPECT_FALSE(c::InstallColShadowFix());
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(c::Trampoline(Detour::kColShadowRegister), 0u);
  EXPECT_EQ(c::Trampoline(Detour::kColShadowUse), 0u);
  EXPECT_EQ(Kit().calls, (std::vector<std::string>{"create 00710310", "enable 00710310", "create 0070FAE0",
                                                   "disable 00710310", "remove 00710310"}));
}

// Unlike colshadow, this fix counts as installed with only its first detour, and a warning tells
// that the rebuild is not covered. Two separate causes are tried: a byte that differs, then a hook
// the kit refuses.
TEST_F(CrashFixFixture, EnvmapWithAnUnverifiedRebuildIsInstalledWithTheUseDetourAlone) {
  const std::string warning =
      "GtaPatches: envmap_null_raster - obnovu odrazovych textur (0x706870) se zahakovat nepodarilo, hlidan je jen "
      "jejich pouziti";
  sim.Poke(0x706890, {0x90});
  EXPECT_TRUE(c::InstallEnvMapFix());
  EXPECT_EQ(Targets(Records()), (std::vector<uintptr_t>{0x705D20}));
  EXPECT_TRUE(log.Has(core::kLogWrn, warning));
  EXPECT_TRUE(c::UninstallEnvMapFix());
  EXPECT_TRUE(Records().empty());

  // The same when the rebuild's hook is refused.
  sim.Poke(0x706890, {0x8B});
  // The expected byte is back at 0x706890, so the check passes this time and the failure comes
  // from the kit.
  Kit().refuse.insert(0x706870);
  EXPECT_TRUE(c::InstallEnvMapFix());
  EXPECT_EQ(Targets(Records()), (std::vector<uintptr_t>{0x705D20}));
  // The log still holds the line from the first half, hence two.
  EXPECT_EQ(log.Count("hlidan je jen jejich pouziti"), 2);
}

TEST_F(CrashFixFixture, DynVbUninstallReleasesOnlyOurReference) {
  ASSERT_TRUE(c::InstallDynVbFix());
  constexpr uint32_t kDevice = 0x03000000;
  sim.Map(c::kRwD3d9Device & ~0xFFFu, 0x1000);
  sim.Map(c::kDynVbList & ~0xFFFu, 0x1000);
  sim.PokeValue<uint32_t>(c::kRwD3d9Device, kDevice);
  c::CreateDynamicVertexBuffer(64, 0, [] { return 1; }, true);
  const uintptr_t spare = c::SpareVertexBuffer();
  ASSERT_NE(spare, 0u);
  // Adding instead of assigning keeps the reference the fix already holds. Uninstall must then
  // drop that one and leave exactly the game's two; releasing more would free a buffer the game
  // still uses.
  device.refs[spare] += 2;  // the game's own references from two hand-outs
  ASSERT_TRUE(c::UninstallDynVbFix());
  EXPECT_EQ(device.refs[spare], 2);
  // Both the buffer and the device it belonged to are forgotten, so a later install cannot hand
  // out a released buffer.
  EXPECT_EQ(c::SpareVertexBuffer(), 0u);
  EXPECT_EQ(c::SpareVertexBufferDevice(), 0u);
}

}  // namespace
}  // namespace qv::test
