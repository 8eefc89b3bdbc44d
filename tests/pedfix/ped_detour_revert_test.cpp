// Switching a ped-body detour fix off while one of its detours is still
// reached from the game (the kit refused to disable it, or another module
// hooked the function on top of ours): the fix stays on and that detour keeps
// its trampoline, so it goes on calling the game (every entity still gets its
// object, the clothes piece is still built). A later switch-off finishes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixes/ped_body/clothes_fixes.h"
#include "fixes/ped_body/ped_nobody_fix.h"
#include "pedfix/pedfix_fixture.h"

namespace qv::test {
namespace {

namespace p = fixes::pedbody;
using p::PedDetour;

struct PedDetourFix {
  const char* id;
  bool (*install)();
  bool (*uninstall)();
  std::vector<uintptr_t> targets;
  std::vector<PedDetour> detours;  // one per target
};

const PedDetourFix kPedFixes[] = {
    {"pednobody_crash", &p::InstallPedNoBodyFix, &p::UninstallPedNoBodyFix, {0x533D30}, {PedDetour::kCreateRwObject}},
    {"clothes_build_giveup", &p::InstallClothesGiveUpFix, &p::UninstallClothesGiveUpFix, {0x5A6040, 0x5A5F70},
     {PedDetour::kBuildClothesPiece, PedDetour::kClothesTxdLookup}},
};

class PedDetourRevert : public PedFixFixture, public ::testing::WithParamInterface<size_t> {
 protected:
  const PedDetourFix& Fix() const { return kPedFixes[GetParam()]; }
  std::vector<uintptr_t> Targets() const {
    std::vector<uintptr_t> out;
    for (const auto& r : hooks.Records()) out.push_back(reinterpret_cast<uintptr_t>(r.target));
    return out;
  }
};

TEST_P(PedDetourRevert, ADetourLeftInKeepsItsTrampolineAndTheFixOn) {
  for (platform::MH_STATUS why : {platform::MH_ERROR_MEMORY_PROTECT, platform::MH_ERROR_CODE_CHANGED}) {
    for (size_t stuck = 0; stuck < Fix().targets.size(); ++stuck) {
      SCOPED_TRACE(std::to_string(why) + " target " + std::to_string(stuck));
      ASSERT_TRUE(Fix().install());
      ASSERT_EQ(Targets().size(), Fix().targets.size());
      PedHookKit().disable[Fix().targets[stuck]] = why;
      EXPECT_FALSE(Fix().uninstall());
      EXPECT_EQ(Targets(), std::vector<uintptr_t>{Fix().targets[stuck]});
      for (size_t i = 0; i < Fix().detours.size(); ++i) {
        EXPECT_EQ(p::PedTrampoline(Fix().detours[i]), i == stuck ? Fix().targets[i] + kPedTrampolineBias : 0u) << i;
      }
      EXPECT_FALSE(Fix().uninstall()) << "tried again, still in";
      EXPECT_EQ(p::PedTrampoline(Fix().detours[stuck]), Fix().targets[stuck] + kPedTrampolineBias);

      PedHookKit().disable.clear();
      EXPECT_TRUE(Fix().uninstall());
      EXPECT_TRUE(hooks.Records().empty());
      for (PedDetour d : Fix().detours) EXPECT_EQ(p::PedTrampoline(d), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachFix, PedDetourRevert, ::testing::Range<size_t>(0, std::size(kPedFixes)),
                         [](const auto& info) { return std::string(kPedFixes[info.param].id); });

}  // namespace
}  // namespace qv::test
