// Start-up row 20's part for the SA:MP fixes: the F5 cave, then the DXUT cave,
// each only when its setting is on; the frame-limiter unlock gets the image;
// the dialog fix's row answers for the handshake and the watchdog.
#include <gtest/gtest.h>

#include "core/settings/config.h"
#include "fixes/samp_caves/cave_bytes.h"
#include "fixes/samp_caves/samp_cave_fixes.h"
#include "fixes/samp_fps/samp_fps_unlock.h"
#include "network/owner_rows/samp_dialog_ops.h"
#include "plugin/wiring/samp_fixes_wiring.h"
#include "sampfix/samp_image_rig.h"
#include "support/fake_code_pages.h"
#include "support/log_capture.h"

namespace qv::test {
namespace {

constexpr uint32_t kDxutSite = SampImageRig::kText + 0x2345;
constexpr uint32_t kF5Site = SampImageRig::kText + 0x8100;

TEST(SampFixesStartup, InstallsF5ThenDxutAsTheSettingsSay) {
  SampImageRig rig;
  FakeCodePages pages{rig.sim, SampImageRig::kCavePages};
  LogCapture log;
  rig.Plant(kDxutSite, fixes::kDxutSignature.data(), fixes::kDxutSignature.size());
  rig.Plant(kF5Site, fixes::kF5Signature.data(), fixes::kF5Signature.size());
  core::Config::Instance().Set("samp_f5_vehmodel_fix", "1");
  core::Config::Instance().Set("samp_dxut_stateblock_fix", "0");
  core::InstallSampFixes(SampImageRig::kBase, SampImageRig::kSize);
  EXPECT_TRUE(fixes::SampF5Fix::Instance().IsInstalled());
  EXPECT_FALSE(fixes::SampDxutFix::Instance().IsInstalled());
  EXPECT_EQ(rig.At(kDxutSite, 3), (std::vector<uint8_t>{0x8B, 0x70, 0x20}));
  ASSERT_EQ(pages.live.size(), 1u);

  // The unlock patches the image it was handed.
  EXPECT_TRUE(fixes::SampFpsUnlock::Instance().Install());
  EXPECT_EQ(log.Count("SampFpsUnlock: samp.dll not resolved yet"), 0u);

  // The dialog fix's row is the one the handshake and the watchdog read.
  EXPECT_FALSE(fixes::CurrentSampDialogOps().isAvailable());
  EXPECT_FALSE(fixes::CurrentSampDialogOps().isDialogActive());
  fixes::BindSampDialogOps(nullptr);
}

TEST(SampFixesStartup, BothOnGoInF5First) {
  SampImageRig rig;
  FakeCodePages pages{rig.sim, SampImageRig::kCavePages};
  LogCapture log;
  rig.Plant(kDxutSite, fixes::kDxutSignature.data(), fixes::kDxutSignature.size());
  rig.Plant(kF5Site, fixes::kF5Signature.data(), fixes::kF5Signature.size());
  core::Config::Instance().Set("samp_f5_vehmodel_fix", "1");
  core::Config::Instance().Set("samp_dxut_stateblock_fix", "1");
  core::InstallSampFixes(SampImageRig::kBase, SampImageRig::kSize);
  ASSERT_EQ(pages.live.size(), 2u);
  EXPECT_EQ(rig.At(kF5Site, 1)[0], 0xE9);
  EXPECT_EQ(rig.At(kDxutSite, 1)[0], 0xE9);
  // The first cave handed out went to F5.
  const fixes::SiteBytes f5Jump = fixes::BuildSiteJump(kF5Site, pages.live[0]);
  EXPECT_EQ(rig.At(kF5Site, 11), std::vector<uint8_t>(f5Jump.begin(), f5Jump.end()));
  fixes::BindSampDialogOps(nullptr);
}

}  // namespace
}  // namespace qv::test
