// The cutscene module's code patches and render callback on real 32-bit code
// at the game's addresses: the 18-site loader unit, the skip-check patch, the
// scan of CGame::Process for the update call, and the cast draw wrapper
// called as the game calls a render callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "world/cutscene/cutscene_body.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_slots.h"
#include "support/log_capture.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::gta;
using qv::test::SimGameImage;

bool NoBool(const char*, bool def) { return def; }
std::string NoString(const char*) { return {}; }
const CutsceneDeps kDeps{&NoBool, &NoString, nullptr, nullptr, nullptr, nullptr};

uint32_t Word(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, SimGameImage::At(address), 4);
  return v;
}
void PutWord(uint32_t address, uint32_t v) { SimGameImage::Write(address, reinterpret_cast<const uint8_t*>(&v), 4); }

class CutsceneX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
  }
};

TEST_F(CutsceneX86, TheEighteenSiteUnitAppliesRevertsExactlyAndRefusesAForeignSite) {
  static uint8_t collision[960];
  const uint32_t col = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(collision));
  const auto sites = LoaderPatchSites(18700, 20, col);
  ASSERT_EQ(sites.size(), 18u);
  for (const LoaderPatchSite& s : sites) PutWord(s.address, s.expected);
  // The loader's code pages are read and execute only, as in the game.
  ASSERT_TRUE(SimGameImage::WriteProtect(0x5B0000, 0x2000));
  qv::platform::CodePatch unit = LoaderPatchUnit(sites);
  ASSERT_TRUE(unit.Apply().ok());
  for (const LoaderPatchSite& s : sites) EXPECT_EQ(Word(s.address), s.value) << s.name;
  ASSERT_TRUE(unit.Revert().ok());
  for (const LoaderPatchSite& s : sites) EXPECT_EQ(Word(s.address), s.expected) << s.name;

  // One site another build holds differently: nothing is written anywhere.
  SimGameImage::Unprotect(0x5B0000, 0x2000);
  PutWord(sites[12].address, 0x12345678);
  qv::platform::CodePatch foreign = LoaderPatchUnit(sites);
  EXPECT_EQ(foreign.Apply().error, qv::platform::PatchError::kBytesDiffer);
  for (size_t i = 0; i < sites.size(); ++i)
    EXPECT_EQ(Word(sites[i].address), i == 12 ? 0x12345678u : sites[i].expected) << sites[i].name;

  // Changed by someone else after the apply: that revert is refused.
  PutWord(sites[12].address, sites[12].expected);
  qv::platform::CodePatch again = LoaderPatchUnit(sites);
  ASSERT_TRUE(again.Apply().ok());
  PutWord(sites[3].address, 0xCCCCCCCC);
  EXPECT_EQ(again.Revert().error, qv::platform::PatchError::kChangedSinceApply);
  EXPECT_EQ(Word(sites[3].address), 0xCCCCCCCCu);
}

TEST_F(CutsceneX86, TheSkipCheckIsPatchedAndPutBackOnAProtectedPage) {
  qv::test::LogCapture log;
  const uint8_t stock[] = {0xA0, 0x54, 0xF8};
  SimGameImage::Write(0x4D5D10, stock, 3);
  ASSERT_TRUE(SimGameImage::WriteProtect(0x4D5000, 0x1000));
  CutsceneManager mgr(kDeps);
  mgr.ApplySkipCheckPatch();
  EXPECT_TRUE(mgr.SkipCheckPatched());
  EXPECT_EQ(SimGameImage::Read(0x4D5D10, 3), (std::vector<uint8_t>{0x31, 0xC0, 0xC3}));
  // The patched check is real code: it returns 0.
  using Check = uint32_t(__attribute__((cdecl)) *)();
  EXPECT_EQ(reinterpret_cast<Check>(0x4D5D10)(), 0u);
  mgr.RevertSkipCheckPatch();
  EXPECT_FALSE(mgr.SkipCheckPatched());
  EXPECT_EQ(SimGameImage::Read(0x4D5D10, 3), std::vector<uint8_t>(stock, stock + 3));
  // A hooked check is left alone.
  SimGameImage::Unprotect(0x4D5000, 0x1000);
  SimGameImage::Write(0x4D5D10, {0xE9, 0x00, 0x00});
  mgr.ApplySkipCheckPatch();
  EXPECT_FALSE(mgr.SkipCheckPatched());
  EXPECT_EQ(SimGameImage::Read(0x4D5D10, 3), (std::vector<uint8_t>{0xE9, 0, 0}));
}

TEST_F(CutsceneX86, TheUpdateCallIsFoundInPlantedGameProcessCode) {
  EXPECT_FALSE(GameProcessCallsUpdate());
  const uint32_t at = 0x53C4E0 - 5;  // the last call that fits
  SimGameImage::Write(at, {0xE8});
  PutWord(at + 1, 0x4D5D00 - (at + 5));
  EXPECT_TRUE(GameProcessCallsUpdate());
  PutWord(at + 1, 0x4D5D01 - (at + 5));
  EXPECT_FALSE(GameProcessCallsUpdate());
}

// The device's two entries and the saved callback, as the game would call them.
uint32_t g_fog = 1;
std::vector<uint32_t> g_fogAtDraw;
int32_t __attribute__((stdcall)) FakeGetRenderState(uint32_t, uint32_t state, uint32_t* value) {
  if (state != 28) return -1;
  *value = g_fog;
  return 0;
}
int32_t __attribute__((stdcall)) FakeSetRenderState(uint32_t, uint32_t state, uint32_t value) {
  if (state == 28) g_fog = value;
  return 0;
}
uint32_t __attribute__((cdecl)) SavedCallback(uint32_t atomic) {
  g_fogAtDraw.push_back(g_fog);
  return atomic;
}

TEST_F(CutsceneX86, TheWrapperIsARealCdeclRenderCallbackWithABalancedStack) {
  static uint32_t table[64];
  static uint32_t device[4];
  table[57] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FakeSetRenderState));
  table[58] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FakeGetRenderState));
  device[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
  PutWord(0xC97C28, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device)));
  const uint32_t saved = 0x735000;
  SimGameImage::PlantJump(saved, reinterpret_cast<const void*>(&SavedCallback));
  CastDrawTable& t = CastDraw();
  t = CastDrawTable{};
  t.entries[0] = {0x1111, saved, 300, 1};
  t.entries[1] = {0x2222, saved, 301, 0};
  t.count = 2;
  g_fog = 1;
  g_fogAtDraw.clear();
  for (uint32_t atomic : {0x1111u, 0x2222u}) {
    qv::test::RawCallFrame f{CastDrawWrapperAddress(), 0, 0, 1, {atomic}};
    const qv::test::RawCallResult r = qv::test::CallRaw(f);
    EXPECT_EQ(r.eax, atomic);
    EXPECT_EQ(r.espDelta, -4) << "cdecl: the callee leaves its argument for the caller";
  }
  EXPECT_EQ(g_fogAtDraw, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(g_fog, 1u);
  t = CastDrawTable{};
}

}  // namespace
